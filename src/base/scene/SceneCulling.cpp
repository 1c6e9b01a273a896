#include "base/scene/SceneCulling.h"

SceneCulling& SceneCulling::getInstance() {
    static SceneCulling instance;
    return instance;
}

SceneCulling::SceneCulling() {
    const Vector3 min = {-1025.0f, -100.0f, -1025.0f};
    const Vector3 max = {1025.0f, 400.0f, 1025.0f};
    shapeGrid.build(min, max, 64.0f);
    lightGrid.build(min, max, 16.0f);
    audioGrid.build(min, max, 16.0f);
}
