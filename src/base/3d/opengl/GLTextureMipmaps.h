#pragma once

#include "base/image/PixelFormat.h"

// Box-filters 32-bit float images: for each face, starting from its level 0 in source (the
// faces' top levels one after another), each of levels smaller levels from the one before;
// all levels of all faces are written one after another into destination.
void generateFloatMipMaps(u32 faces, f32* destination, const f32* source, u32 width, u32 height,
                          u32 depth, u32 channels, u32 levels);

// Whether the software filters fit the channels of format: one byte, two-byte integer or
// 32-bit float channels. Half floats, packed 16-bit pixels and 24- or 32-bit depth do not.
bool canGenerateMipMaps(PixelFormat format);

// Writes levels 1 to levels of every face of a format that canGenerateMipMaps accepts,
// with the filter of its channel width.
void generateTextureMipMaps(PixelFormat format, u32 faces, u8* destination, const u8* source,
                            u32 width, u32 height, u32 depth, u32 levels);
