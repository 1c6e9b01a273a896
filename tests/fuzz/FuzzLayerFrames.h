#pragma once

// Runs the terrain detail and foliage layers of loaded scenes as the renderer would, on a
// device that draws nothing: scene loads stream in on it (so the layers lay out their grids
// of cells), and each layer draws frames with the camera at the terrain's centre, far beyond
// its edge (the grid jumps) and back.

#include "base/3d/null/NullRenderDevice.h"
#include "base/core/Streamable.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/scene/Node.h"
#include "base/terrain/TerrainDetailTransformGroup.h"

// Called once before the first load.
inline IRenderDevice& streamScenesOnNullDevice() {
    static NullRenderDevice* const device = [] {
        auto* const made = new NullRenderDevice();
        made->init(false);
        setStreamTargets({made, nullptr, nullptr});
        return made;
    }();
    return *device;
}

inline void drawLayerFrames(Node& node, CameraState& camera) {
    if (!node.hasClassBits(EntityClassTerrainDetailTransformGroup)) {
        for (u32 i = 0; i < node.getNumChildren(); ++i) drawLayerFrames(*node.getChildAt(i), camera);
        return;
    }
    auto& layer = static_cast<TerrainDetailTransformGroup&>(node);
    for (const f32 x : {0.0f, 5000.0f, 0.0f}) {
        camera.position[0] = x;
        camera.position[2] = x * 0.5f;
        layer.updateRendered(16.0f, camera);
    }
}

inline void drawLayerFrames(Node* scene) {
    if (scene == nullptr) return;
    RenderState state{&streamScenesOnNullDevice(), nullptr};
    CameraState camera{state};
    drawLayerFrames(*scene, camera);
}
