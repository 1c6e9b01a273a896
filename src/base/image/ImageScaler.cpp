#include "base/image/ImageScaler.h"

#include "base/core/Log.h"
#include "base/util/CpuFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>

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

// The weights are 12-bit fractions: a row blended across stays below 2^20, and the two rows
// blended down with the rounding half below 2^32. The 32-bit products vectorise from SSE4.1
// on, which the generic target lacks: an AVX2 instance is taken where the processor runs it.
// (Chosen by a test at the call, not by an ifunc: a resolver runs before the sanitizers'
// runtimes are up.)
__attribute__((always_inline)) inline void blendDownRow(const u32* __restrict top,
                                                        const u32* __restrict bottom, u32 below,
                                                        u8* __restrict out, std::size_t count) {
    const u32 above = 4096 - below;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<u8>((top[i] * above + bottom[i] * below + (1u << 23)) >> 24);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void blendDownAvx2(const u32* __restrict top,
                                                   const u32* __restrict bottom, u32 below,
                                                   u8* __restrict out, std::size_t count) {
    blendDownRow(top, bottom, below, out, count);
}
#endif

void blendDown(const u32* top, const u32* bottom, u32 below, u8* out, std::size_t count) {
#if defined(__x86_64__)
    if (cpuRunsAvx2()) return blendDownAvx2(top, bottom, below, out, count);
#endif
    blendDownRow(top, bottom, below, out, count);
}

// Channels is the channel count when fixed at compile time (so that the loop unrolls), 0
// otherwise.
template <u32 Channels, typename Columns>
__attribute__((always_inline)) inline void blendAcross(const u8* __restrict row,
                                                       const Columns& columns, u32 channels,
                                                       u32* __restrict out) {
    const u32 n = Channels != 0 ? Channels : channels;
    for (const auto& column : columns) {
        const u32 right = column.fraction, left = 4096 - column.fraction;
        const u8* const p0 = row + column.offset0;
        const u8* const p1 = row + column.offset1;
        for (u32 c = 0; c < n; ++c) *out++ = p0[c] * left + p1[c] * right;
    }
}

#if defined(__x86_64__)
// blendAcross of four channels, a column at a time: its two pixels' bytes paired and
// multiplied with their weights and summed in one step (exact: the products stay below 2^20).
__attribute__((target("avx2"))) void blendAcross4Avx2(const u8* __restrict row,
                                                      const std::vector<ImageScalerColumn>& columns,
                                                      u32* __restrict out) {
    for (const ImageScalerColumn& column : columns) {
        u32 left, right;
        std::memcpy(&left, row + column.offset0, sizeof left);
        std::memcpy(&right, row + column.offset1, sizeof right);
        const __m128i pairs = _mm_cvtepu8_epi16(
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(left)),
                              _mm_cvtsi32_si128(static_cast<int>(right))));
        const __m128i weights = _mm_set1_epi32(static_cast<int>(column.fraction << 16 | (4096 - column.fraction)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_madd_epi16(pairs, weights));
        out += 4;
    }
}
#endif

} // namespace

ImageScaler::ImageScaler(u32 sourceWidth, u32 newSourceHeight, u32 newChannels,
                         u32 destinationWidth, u32 newDestinationHeight)
    : sourceHeight(newSourceHeight), channels(newChannels),
      destinationHeight(newDestinationHeight),
      sourceRowBytes(std::size_t{sourceWidth} * newChannels) {
    if (sourceWidth == 0 || sourceHeight == 0 || destinationWidth == 0 ||
        destinationHeight == 0 || channels == 0)
        return;
    if (sourceWidth > maxScaleSize || sourceHeight > maxScaleSize) {
        Log::getInstance().writeText("Error: scaleImage: source image too large\n");
        return;
    }
    const u64 xStep = fixedStep(sourceWidth, destinationWidth);
    yStep = fixedStep(sourceHeight, destinationHeight);
    std::vector<Column> table;
    table.reserve(destinationWidth);
    u64 x = xStep / 2 - 1;
    for (u32 i = 0; i < destinationWidth; ++i, x += xStep) {
        const Sample sx = sampleAt(x, sourceWidth);
        table.push_back({std::size_t{sx.i0} * channels, std::size_t{sx.i1} * channels, sx.fraction});
    }
    columns = std::make_shared<const std::vector<Column>>(std::move(table));
    for (std::vector<u32>& row : blended) row.resize(std::size_t{destinationWidth} * channels);
}

u32 ImageScaler::blendedSlot(const u8* source, u32 i, u32 busySlot) {
    for (u32 slot = 0; slot < 2; ++slot)
        if (blendedIndex[slot] == i + 1) return slot;
    // Rows mostly come in rising order, so the lower row (or none) goes, unless the other slot
    // holds the row this one is blended with.
    const u32 slot = busySlot < 2 ? 1 - busySlot : blendedIndex[0] <= blendedIndex[1] ? 0 : 1;
    const u8* const row = source + i * sourceRowBytes;
    u32* const out = blended[slot].data();
    switch (channels) {
    case 1: blendAcross<1>(row, *columns, channels, out); break;
    case 3: blendAcross<3>(row, *columns, channels, out); break;
    case 4:
#if defined(__x86_64__)
        if (cpuRunsAvx2()) {
            blendAcross4Avx2(row, *columns, out);
            break;
        }
#endif
        blendAcross<4>(row, *columns, channels, out);
        break;
    default: blendAcross<0>(row, *columns, channels, out); break;
    }
    blendedIndex[slot] = i + 1;
    return slot;
}

void ImageScaler::scaleRows(const u8* source, u8* destination, u32 destinationPitch,
                            u32 firstRow, u32 rowCount) {
    if (columns == nullptr) return;
    if (source != blendedSource) {
        blendedSource = source;
        blendedIndex[0] = blendedIndex[1] = 0;
    }
    const std::size_t rowBytes = columns->size() * channels;
    const std::size_t pitch = destinationPitch == 0 ? rowBytes : destinationPitch;
    const u32 endRow = std::min(firstRow + rowCount, destinationHeight);
    u64 y = yStep / 2 - 1 + yStep * firstRow;
    for (u32 row = firstRow; row < endRow; ++row, y += yStep, destination += pitch) {
        const Sample sy = sampleAt(y, sourceHeight);
        const u32 top = blendedSlot(source, sy.i0, 2);
        const u32 bottom = blendedSlot(source, sy.i1, top);
        blendDown(blended[top].data(), blended[bottom].data(), sy.fraction, destination, rowBytes);
    }
}
