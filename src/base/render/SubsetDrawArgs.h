#pragma once

#include "base/render/RenderContext.h"
#include "base/util/Types.h"

class CameraState;

// What the renderer hands a geometry to draw one subset of a shape.
struct SubsetDrawArgs {
    f32 viewDistance = 0.0f; // the shape's distance value for the current view
    u32 subsetIndex = 0;
    CameraState* camera = nullptr;

    // The view being drawn, as terrain, foliage, particles and destruction read it.
    RenderContext getContext() const { return RenderContext(*camera); }
};
