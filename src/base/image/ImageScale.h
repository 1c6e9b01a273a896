#pragma once

#include "base/util/Types.h"

// Bilinear resampling of an image with one byte per channel, in fixed point. A destination
// pitch of 0 means packed rows. Images wider or taller than 65535 pixels are beyond the
// 16.16 coordinates and are not scaled (logged).
void scaleImage(const u8* source, u32 sourceWidth, u32 sourceHeight, u32 channels, u8* destination,
                u32 destinationWidth, u32 destinationHeight, u32 destinationPitch);

// Only the destination rows firstRow .. firstRow + rowCount − 1, written from destination on
// (the same bytes scaleImage gives those rows).
void scaleImageRows(const u8* source, u32 sourceWidth, u32 sourceHeight, u32 channels,
                    u8* destination, u32 destinationWidth, u32 destinationHeight,
                    u32 destinationPitch, u32 firstRow, u32 rowCount);
