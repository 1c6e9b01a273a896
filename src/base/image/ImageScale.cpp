#include "base/image/ImageScale.h"

#include "base/core/Log.h"

#include <algorithm>
#include <vector>

namespace {

constexpr u32 maxScaleSize = 65535;

struct Sample {
    u32 i0, i1, fraction; // neighbouring indices and the 12-bit weight of i1
};

// A 64-bit position whose upper 32 bits are a 16.16 coordinate, shifted by half a texel.
Sample sampleAt(u64 position, u32 size) {
    u32 s = static_cast<u32>(position >> 32) >> 4;
    s = s > 2048 ? s - 2048 : 0;
    const u32 i0 = std::min(s >> 12, size - 1);
    return {i0, std::min(i0 + 1, size - 1), s & 4095};
}

u64 fixedStep(u32 source, u32 destination) {
    return static_cast<u64>((static_cast<unsigned __int128>(source) << 48) / destination);
}

// The source columns of every destination column, as byte offsets within a row.
struct Column {
    std::size_t offset0, offset1;
    u32 fraction;
};

// The weights are 12-bit fractions whose products sum to 2^24, so that a sum of four
// weighted bytes and the rounding half stays below 2^32. Channels is the channel count
// when fixed at compile time (so that the channel loop unrolls), 0 otherwise.
template <u32 Channels>
void scaleRows(const u8* source, u32 sourceHeight, u64 sourceRow, u32 channels,
               const std::vector<Column>& columns, u8* destination, u32 firstRow, u32 endRow,
               u64 yStep, u64 skip) {
    const u32 n = Channels != 0 ? Channels : channels;
    u64 y = yStep / 2 - 1 + yStep * firstRow;
    for (u32 row = firstRow; row < endRow; ++row, y += yStep) {
        const Sample sy = sampleAt(y, sourceHeight);
        const u8* const top = source + sy.i0 * sourceRow;
        const u8* const bottom = source + sy.i1 * sourceRow;
        const u32 below = sy.fraction, above = 4096 - sy.fraction;
        for (const Column& column : columns) {
            const u32 right = column.fraction, left = 4096 - column.fraction;
            const u32 w00 = left * above, w10 = right * above;
            const u32 w01 = left * below, w11 = right * below;
            const u8* const t0 = top + column.offset0;
            const u8* const t1 = top + column.offset1;
            const u8* const b0 = bottom + column.offset0;
            const u8* const b1 = bottom + column.offset1;
            for (u32 c = 0; c < n; ++c) {
                const u32 sum = t0[c] * w00 + t1[c] * w10 + b0[c] * w01 + b1[c] * w11 + (1u << 23);
                *destination++ = static_cast<u8>(sum >> 24);
            }
        }
        destination += skip;
    }
}

} // namespace

void scaleImageRows(const u8* source, u32 sourceWidth, u32 sourceHeight, u32 channels,
                    u8* destination, u32 destinationWidth, u32 destinationHeight,
                    u32 destinationPitch, u32 firstRow, u32 rowCount) {
    if (sourceWidth == 0 || sourceHeight == 0 || destinationWidth == 0 || destinationHeight == 0)
        return;
    if (sourceWidth > maxScaleSize || sourceHeight > maxScaleSize) {
        Log::getInstance().writeText("Error: scaleImage: source image too large\n");
        return;
    }
    const u64 rowBytes = u64{destinationWidth} * channels;
    const u64 sourceRow = u64{sourceWidth} * channels;
    const u64 xStep = fixedStep(sourceWidth, destinationWidth);
    const u64 yStep = fixedStep(sourceHeight, destinationHeight);
    const u64 skip = destinationPitch == 0 ? 0 : destinationPitch - rowBytes;
    std::vector<Column> columns(destinationWidth);
    u64 x = xStep / 2 - 1;
    for (Column& column : columns) {
        const Sample sx = sampleAt(x, sourceWidth);
        column = {std::size_t{sx.i0} * channels, std::size_t{sx.i1} * channels, sx.fraction};
        x += xStep;
    }
    const u32 endRow = std::min(firstRow + rowCount, destinationHeight);
    auto scale = [&](auto rows) {
        rows(source, sourceHeight, sourceRow, channels, columns, destination, firstRow, endRow,
             yStep, skip);
    };
    switch (channels) {
    case 1: return scale(scaleRows<1>);
    case 2: return scale(scaleRows<2>);
    case 3: return scale(scaleRows<3>);
    case 4: return scale(scaleRows<4>);
    default: return scale(scaleRows<0>);
    }
}

void scaleImage(const u8* source, u32 sourceWidth, u32 sourceHeight, u32 channels, u8* destination,
                u32 destinationWidth, u32 destinationHeight, u32 destinationPitch) {
    scaleImageRows(source, sourceWidth, sourceHeight, channels, destination, destinationWidth,
                   destinationHeight, destinationPitch, 0, destinationHeight);
}
