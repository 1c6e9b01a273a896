#pragma once

#include "base/util/Types.h"

// A layer that draws from a density map (terrain detail and foliage layers) and must hear
// which pixel rectangle of it changed.
class IDensityMapChangeListener {
public:
    virtual ~IDensityMapChangeListener() = default;
    // The map channels the layer uses: [offset, offset + count).
    virtual u32 getDensityMapChannelOffset() const = 0;
    virtual u32 getNumDensityMapChannels() const = 0;
    virtual void onDensityMapChanged(u32 x, u32 z, u32 width, u32 height) = 0;
};
