#pragma once

#include "base/util/Types.h"

#include <vector>

// The bilinear resampling of scaleImage (ImageScale.h) from one image size to another, with
// the source columns of every destination column found once, for scaling several images of
// the same size or an image a band of rows at a time. Each source row is blended across once
// for all the destination rows that sample it (the blend is exact in integers, so the bytes
// equal those of blending the four source pixels at once). Not shared between threads.
class ImageScaler {
public:
    // Scales nothing when a size is 0 or the source is beyond the 16.16 coordinates (logged).
    ImageScaler(u32 sourceWidth, u32 sourceHeight, u32 channels, u32 destinationWidth,
                u32 destinationHeight);

    // Destination rows firstRow .. firstRow + rowCount − 1 of source, written from destination
    // on; a destination pitch of 0 means packed rows.
    void scaleRows(const u8* source, u8* destination, u32 destinationPitch, u32 firstRow,
                   u32 rowCount);

private:
    struct Column {
        std::size_t offset0, offset1; // bytes within a source row
        u32 fraction;                 // the 12-bit weight of offset1
    };
    // Source row i blended across into the destination columns, kept in one of two slots
    // (blendedIndex: i + 1, 0 for none).
    const u32* blendedRow(const u8* source, u32 i);

    u32 sourceHeight;
    u32 channels;
    u32 destinationHeight;
    std::size_t sourceRowBytes;
    u64 yStep = 0;
    std::vector<Column> columns;
    std::vector<u32> blended[2];
    u32 blendedIndex[2] = {0, 0};
};
