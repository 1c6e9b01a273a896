#pragma once

// Runs terrain detail and foliage layers as the renderer would: streams them in on a
// recording device and draws frames with the camera at the terrain's centre, far beyond its
// edge (the grid of cells jumps) and back.

#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/terrain/TerrainDetailTransformGroup.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

class LayerFrames {
public:
    // Each layer's grid of cells stays within four times the terrain's cells and a margin.
    void run(TerrainDetailTransformGroup& layer) {
        SCOPED_TRACE(layer.getName());
        ASSERT_TRUE(layer.streamIn(&device, nullptr, nullptr));
        const u64 side = 2 * u64{layer.getCellsPerSide()} + 5;
        EXPECT_LE(layer.getNumChildren(), side * side);
        for (const f32 x : {0.0f, 5000.0f, 0.0f, -30.0f}) {
            camera.position[0] = x;
            camera.position[2] = x * 0.5f;
            layer.updateRendered(16.0f, camera);
        }
    }

    RecordingRenderDevice device;
    RenderState state{&device, nullptr};
    CameraState camera{state};
};
