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

    // Every row samples the same columns.
    std::vector<Sample> columns(destinationWidth);
    u64 x = xStep / 2 - 1;
    for (u32 column = 0; column < destinationWidth; ++column, x += xStep) {
        columns[column] = sampleAt(x, sourceWidth);
        columns[column].i0 *= channels;
        columns[column].i1 *= channels;
    }
    const u32 endRow = std::min(firstRow + rowCount, destinationHeight);
    u64 y = yStep / 2 - 1 + yStep * firstRow;
    for (u32 row = firstRow; row < endRow; ++row, y += yStep) {
        const Sample sy = sampleAt(y, sourceHeight);
        const u8* const top = source + sy.i0 * sourceRow;
        const u8* const bottom = source + sy.i1 * sourceRow;
        for (const Sample& sx : columns) {
            const u64 w00 = u64{4096 - sx.fraction} * (4096 - sy.fraction);
            const u64 w10 = u64{sx.fraction} * (4096 - sy.fraction);
            const u64 w01 = u64{4096 - sx.fraction} * sy.fraction;
            const u64 w11 = u64{sx.fraction} * sy.fraction;
            for (u32 c = 0; c < channels; ++c) {
                const u64 sum = top[sx.i0 + c] * w00 + top[sx.i1 + c] * w10 +
                                bottom[sx.i0 + c] * w01 + bottom[sx.i1 + c] * w11 +
                                (u64{1} << 23);
                *destination++ = static_cast<u8>(sum >> 24);
            }
        }
        destination += skip;
    }
}

void scaleImage(const u8* source, u32 sourceWidth, u32 sourceHeight, u32 channels, u8* destination,
                u32 destinationWidth, u32 destinationHeight, u32 destinationPitch) {
    scaleImageRows(source, sourceWidth, sourceHeight, channels, destination, destinationWidth,
                   destinationHeight, destinationPitch, 0, destinationHeight);
}
