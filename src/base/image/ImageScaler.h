#pragma once

#include "base/util/Types.h"

#include <memory>
#include <vector>

// Where a destination column samples a source row.
struct ImageScalerColumn {
    std::size_t offset0, offset1; // bytes within a source row
    u32 fraction;                 // the 12-bit weight of offset1
};

// The bilinear resampling of scaleImage (ImageScale.h) from one image size to another, with
// the source columns of every destination column found once, for scaling an image a few rows
// at a time. Each source row is blended across once for all the destination rows that sample
// it, also over several calls for the same source (the blend is exact in integers, so the
// bytes equal those of blending the four source pixels at once). Copies share the column
// table and keep rows of their own, one copy per image; none is shared between threads.
class ImageScaler {
public:
    // Scales nothing when a size is 0 or the source is beyond the 16.16 coordinates (logged).
    ImageScaler(u32 sourceWidth, u32 sourceHeight, u32 channels, u32 destinationWidth,
                u32 destinationHeight);

    // Destination rows firstRow .. firstRow + rowCount − 1 of source, written from destination
    // on; a destination pitch of 0 means packed rows. The rows blended across are kept while
    // the same source is scaled: it must not change in between.
    void scaleRows(const u8* source, u8* destination, u32 destinationPitch, u32 firstRow,
                   u32 rowCount);
    // Drops the rows kept: the next source is blended afresh even at the same address.
    void forgetSource();

private:
    using Column = ImageScalerColumn;
    // One-channel columns in groups of 64 whose source bytes lie within 128 of the group's first,
    // for blending rows across with byte permutes where the processor has them (enlarging).
    struct ByteGroups;
    static std::shared_ptr<const ByteGroups> groupColumns(const std::vector<Column>& table);
    // Rows of several channels in groups of 32 values whose source bytes lie within 128 of the
    // group's first, for blending rows across with byte permutes where the processor has them.
    struct PairGroups;
    static std::shared_ptr<const PairGroups> pairColumns(const std::vector<Column>& table,
                                                         u32 channels);

    // The slot (0 or 1; 2 for none) that holds source row i blended across into the
    // destination columns, blended now unless it is kept already (blendedIndex: i + 1, 0
    // for none); busySlot is not taken.
    u32 blendedSlot(const u8* source, u32 i, u32 busySlot);

    u32 sourceHeight;
    u32 channels;
    u32 destinationHeight;
    std::size_t sourceRowBytes;
    u64 yStep = 0;
    std::shared_ptr<const std::vector<Column>> columns;
    std::shared_ptr<const ByteGroups> byteGroups;
    std::shared_ptr<const PairGroups> pairGroups;
    const u8* blendedSource = nullptr;
    std::vector<u32> blended[2];
    u32 blendedIndex[2] = {0, 0};
};
