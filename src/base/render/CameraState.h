#pragma once

#include "base/util/MathTypes.h"

class RenderState;

// One view as the renderer draws it. Geometry reaches the device and the frame's counters
// through renderState; the draw loop points modelMatrix at the world matrix of the object
// being drawn.
class CameraState {
public:
    explicit CameraState(RenderState& state) : renderState(&state) {}

    RenderState* renderState;
    const Matrix4* modelMatrix = nullptr;
};
