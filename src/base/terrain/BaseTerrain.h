#pragma once

#include "base/util/Types.h"

// What the editing code of the terrain detail layers calls on a terrain: rectangles of
// weight-map or heightmap pixels that changed, and the LOD-texture rectangle of a patch.
class BaseTerrain {
public:
    // The weights textures of the patches the rectangle touches are rebuilt.
    virtual void onWeightsChanged(u32 layer, i32 x, i32 z, i32 width, i32 height) = 0;
    // True when every patch the weight-map rectangle touches shows the layer already or has
    // a free layer slot.
    virtual bool canUseLayer(u32 layer, i32 x, i32 z, i32 width, i32 height) = 0;
    // The vertices of the patches the heightmap rectangle touches are rebuilt.
    virtual void onHeightsChanged(i32 x, i32 z, i32 width, i32 height) = 0;
    virtual ~BaseTerrain() = default;
    // The LOD-texture rectangle of the patch that holds heightmap pixel (px, pz).
    virtual void getLodTextureRect(u32 px, u32 pz, u32& x, u32& y, u32& width,
                                   u32& height) const = 0;
};
