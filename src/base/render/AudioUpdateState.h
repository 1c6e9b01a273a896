#pragma once

#include "base/geometry/CullingGrid2D.h"
#include "base/util/Types.h"

#include <vector>

class RenderState;

// What the renderer's audio update keeps between updates: the ids of the sources heard at
// the last one and the query buffer, which bounds how many sources are heard at once.
class AudioUpdateState {
public:
    static constexpr u32 DefaultCapacity = 64;

    explicit AudioUpdateState(RenderState& state)
        : renderState(&state), buffer(DefaultCapacity) {}

    std::vector<u32> audibleIds;
    RenderState* renderState; // the listener is its camera position
    u32 capacity = DefaultCapacity;
    std::vector<CullingGrid2D::CullingEntity*> buffer;
};
