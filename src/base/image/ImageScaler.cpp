#include "base/image/ImageScaler.h"

#include "base/core/Log.h"
#include "base/util/CpuFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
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
// on, which the generic target lacks: an AVX-512 or AVX2 instance is taken where the processor
// runs it.
// (Chosen by a test at the call, not by an ifunc: a resolver runs before the sanitizers'
// runtimes are up.)
__attribute__((always_inline)) inline void blendDownRow(const u32* __restrict top,
                                                        const u32* __restrict bottom, u32 below,
                                                        u8* __restrict out, std::size_t count) {
    // top * (4096 - below) + bottom * below with one product (exact in wrapping arithmetic).
    for (std::size_t i = 0; i < count; ++i)
        out[i] =
            static_cast<u8>(((top[i] << 12) + (bottom[i] - top[i]) * below + (1u << 23)) >> 24);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void blendDownAvx2(const u32* __restrict top,
                                                   const u32* __restrict bottom, u32 below,
                                                   u8* __restrict out, std::size_t count) {
    blendDownRow(top, bottom, below, out, count);
}

__attribute__((target("avx512f,avx512bw,prefer-vector-width=512"))) void
blendDownAvx512(const u32* __restrict top, const u32* __restrict bottom, u32 below,
                u8* __restrict out, std::size_t count) {
    blendDownRow(top, bottom, below, out, count);
}
#endif

void blendDown(const u32* top, const u32* bottom, u32 below, u8* out, std::size_t count) {
#if defined(__x86_64__)
    if (cpuRunsAvx512()) return blendDownAvx512(top, bottom, below, out, count);
    if (cpuRunsAvx2()) return blendDownAvx2(top, bottom, below, out, count);
#endif
    blendDownRow(top, bottom, below, out, count);
}

// Destination rows that blend the same two rows down (fractions: each one's weight of the lower
// row, rows pitch apart from out on), a stretch of columns at a time, so that the two rows are
// read from memory once for all of them rather than once for each.
void blendDownRows(const u32* top, const u32* bottom, const u32* fractions, u32 rowCount, u8* out,
                   std::size_t pitch, std::size_t count) {
    constexpr std::size_t Stretch = 512;
    for (std::size_t first = 0; first < count; first += Stretch) {
        const std::size_t n = std::min(Stretch, count - first);
        for (u32 r = 0; r < rowCount; ++r)
            blendDown(top + first, bottom + first, fractions[r], out + r * pitch + first, n);
    }
}

// Channels is the channel count when fixed at compile time (so that the loop unrolls), 0
// otherwise.
template <u32 Channels, typename Columns>
__attribute__((always_inline)) inline void
blendAcross(const u8* __restrict row, const Columns& columns, u32 channels, u32* __restrict out) {
    const u32 n = Channels != 0 ? Channels : channels;
    for (const auto& column : columns) {
        const u32 right = column.fraction, left = 4096 - column.fraction;
        const u8* const p0 = row + column.offset0;
        const u8* const p1 = row + column.offset1;
        for (u32 c = 0; c < n; ++c)
            *out++ = p0[c] * left + p1[c] * right;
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
        const __m128i pairs = _mm_cvtepu8_epi16(_mm_unpacklo_epi8(
            _mm_cvtsi32_si128(static_cast<int>(left)), _mm_cvtsi32_si128(static_cast<int>(right))));
        const __m128i weights =
            _mm_set1_epi32(static_cast<int>(column.fraction << 16 | (4096 - column.fraction)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_madd_epi16(pairs, weights));
        out += 4;
    }
}
#endif

} // namespace

struct ImageScaler::ByteGroups {
    static constexpr std::size_t Width = 64;
    std::size_t columnCount;
    std::vector<std::size_t> bases; // the first source byte of each group
    // Per group: the bytes of each column's two source pixels, counted from the base.
    std::vector<std::array<u8, 2 * Width>> selects;
    std::vector<u32> fractions; // per column, whole groups
};

std::shared_ptr<const ImageScaler::ByteGroups>
ImageScaler::groupColumns(const std::vector<Column>& table) {
    auto groups = std::make_shared<ByteGroups>();
    const std::size_t width = ByteGroups::Width;
    const std::size_t groupCount = (table.size() + width - 1) / width;
    groups->columnCount = table.size();
    groups->bases.resize(groupCount);
    groups->selects.assign(groupCount, {});
    groups->fractions.assign(groupCount * width, 0);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::size_t g = i / width, j = i % width;
        if (j == 0) groups->bases[g] = table[i].offset0;
        const std::size_t base = groups->bases[g];
        if (table[i].offset0 < base || table[i].offset1 - base >= 2 * width) return nullptr;
        groups->selects[g][j] = static_cast<u8>(table[i].offset0 - base);
        groups->selects[g][width + j] = static_cast<u8>(table[i].offset1 - base);
        groups->fractions[i] = table[i].fraction;
    }
    return groups;
}

struct ImageScaler::PairGroups {
    static constexpr std::size_t Width = 32; // destination values (column and channel) a group
    std::size_t valueCount;
    std::vector<std::size_t> bases; // the first source byte of each group
    // Per group: for each value its left and right source byte, counted from the base, in turn.
    std::vector<std::array<u8, 2 * Width>> selects;
    // Per value: its left and right weight as two 16-bit halves, whole groups.
    std::vector<u32> weights;
};

std::shared_ptr<const ImageScaler::PairGroups>
ImageScaler::pairColumns(const std::vector<Column>& table, u32 channels) {
    auto groups = std::make_shared<PairGroups>();
    const std::size_t width = PairGroups::Width;
    const std::size_t values = table.size() * channels;
    const std::size_t groupCount = (values + width - 1) / width;
    groups->valueCount = values;
    groups->bases.resize(groupCount);
    groups->selects.assign(groupCount, {});
    groups->weights.assign(groupCount * width, 0);
    for (std::size_t k = 0; k < values; ++k) {
        const Column& column = table[k / channels];
        const std::size_t g = k / width, j = k % width, c = k % channels;
        if (j == 0) groups->bases[g] = column.offset0;
        const std::size_t base = groups->bases[g];
        if (column.offset0 + c < base || column.offset1 + c - base >= 2 * ByteGroups::Width)
            return nullptr;
        groups->selects[g][2 * j] = static_cast<u8>(column.offset0 + c - base);
        groups->selects[g][2 * j + 1] = static_cast<u8>(column.offset1 + c - base);
        groups->weights[k] = column.fraction << 16 | (4096 - column.fraction);
    }
    return groups;
}

namespace {

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the undefined source vectors inside its own AVX-512 intrinsics for unset values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Bytes base .. base + 127 of a row of rowBytes (those past its end read as 0).
__attribute__((target("avx512f,avx512bw"))) void loadWindow(const u8* row, std::size_t rowBytes,
                                                            std::size_t base, __m512i window[2]) {
    for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t start = base + 64 * half;
        const std::size_t left = start < rowBytes ? rowBytes - start : 0;
        const __mmask64 mask = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        window[half] = _mm512_maskz_loadu_epi8(mask, row + std::min(start, rowBytes));
    }
}

// The first min(count, 16) lanes of values stored from out on; whole stores where they fit, as
// the rows are read back soon after.
__attribute__((target("avx512f"))) void storeLanes(u32* out, __m512i values, std::size_t count) {
    if (count >= 16)
        _mm512_storeu_si512(out, values);
    else
        _mm512_mask_storeu_epi32(out, static_cast<__mmask16>((1u << count) - 1), values);
}

// blendAcross of a one-channel row, 64 columns at a time: each group's source pixels picked
// from its 128-byte window by byte permutes, then p0 * 4096 + (p1 − p0) * fraction, which equals
// p0 * (4096 − fraction) + p1 * fraction (exactly, in wrapping 32-bit arithmetic). A template,
// so that it takes the scaler's own group type.
template <typename Groups>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
blendAcrossBytes(const u8* row, std::size_t rowBytes, const Groups& groups, u32* out) {
    constexpr std::size_t width = Groups::Width;
    for (std::size_t g = 0; g < groups.bases.size(); ++g) {
        __m512i window[2];
        loadWindow(row, rowBytes, groups.bases[g], window);
        const u8* const selects = groups.selects[g].data();
        alignas(64) u8 pixels[2][width];
        for (std::size_t k = 0; k < 2; ++k)
            _mm512_store_si512(pixels[k],
                               _mm512_permutex2var_epi8(
                                   window[0], _mm512_loadu_si512(selects + k * width), window[1]));
        const std::size_t count = std::min(width, groups.columnCount - g * width);
        for (std::size_t q = 0; q < count; q += 16) {
            const __m512i p0 = _mm512_cvtepu8_epi32(
                _mm_load_si128(reinterpret_cast<const __m128i*>(pixels[0] + q)));
            const __m512i p1 = _mm512_cvtepu8_epi32(
                _mm_load_si128(reinterpret_cast<const __m128i*>(pixels[1] + q)));
            const __m512i fraction = _mm512_loadu_si512(&groups.fractions[g * width + q]);
            const __m512i blended = _mm512_add_epi32(
                _mm512_slli_epi32(p0, 12), _mm512_mullo_epi32(_mm512_sub_epi32(p1, p0), fraction));
            storeLanes(out + g * width + q, blended, count - q);
        }
    }
}

// blendAcross of a row of several channels, 32 values (column and channel) at a time: each
// value's two source bytes picked side by side from its group's 128-byte window by one byte
// permute, then multiplied with their weights and summed in one step (exact: the products stay
// below 2^20).
template <typename Groups>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
blendAcrossPairs(const u8* row, std::size_t rowBytes, const Groups& groups, u32* out) {
    constexpr std::size_t width = Groups::Width;
    const std::size_t groupCount = groups.bases.size();
    for (std::size_t g = 0; g < groupCount; ++g, out += width) {
        __m512i window[2];
        loadWindow(row, rowBytes, groups.bases[g], window);
        const __m512i pairs = _mm512_permutex2var_epi8(
            window[0], _mm512_loadu_si512(groups.selects[g].data()), window[1]);
        const u32* const weights = &groups.weights[g * width];
        const std::size_t count = std::min(width, groups.valueCount - g * width);
        for (std::size_t q = 0; q < count; q += 16) {
            const __m256i half = q == 0 ? _mm512_castsi512_si256(pairs)
                                        : _mm512_extracti64x4_epi64(pairs, 1);
            storeLanes(out + q,
                       _mm512_madd_epi16(_mm512_cvtepu8_epi16(half), _mm512_loadu_si512(weights + q)),
                       count - q);
        }
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

} // namespace

ImageScaler::ImageScaler(u32 sourceWidth, u32 newSourceHeight, u32 newChannels,
                         u32 destinationWidth, u32 newDestinationHeight)
    : sourceHeight(newSourceHeight), channels(newChannels), destinationHeight(newDestinationHeight),
      sourceRowBytes(std::size_t{sourceWidth} * newChannels) {
    if (sourceWidth == 0 || sourceHeight == 0 || destinationWidth == 0 || destinationHeight == 0 ||
        channels == 0)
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
        table.push_back(
            {std::size_t{sx.i0} * channels, std::size_t{sx.i1} * channels, sx.fraction});
    }
    if (channels == 1 && cpuRunsAvx512Vbmi()) byteGroups = groupColumns(table);
    if (channels > 1 && cpuRunsAvx512Vbmi()) pairGroups = pairColumns(table, channels);
    columns = std::make_shared<const std::vector<Column>>(std::move(table));
    for (std::vector<u32>& row : blended)
        row.resize(std::size_t{destinationWidth} * channels);
}

u32 ImageScaler::blendedSlot(const u8* source, u32 i, u32 busySlot) {
    for (u32 slot = 0; slot < 2; ++slot)
        if (blendedIndex[slot] == i + 1) return slot;
    // Rows mostly come in rising order, so the lower row (or none) goes, unless the other slot
    // holds the row this one is blended with.
    const u32 slot = busySlot < 2 ? 1 - busySlot : blendedIndex[0] <= blendedIndex[1] ? 0 : 1;
    const u8* const row = source + i * sourceRowBytes;
    u32* const out = blended[slot].data();
#if defined(__x86_64__)
    if (byteGroups != nullptr) {
        blendAcrossBytes(row, sourceRowBytes, *byteGroups, out);
        blendedIndex[slot] = i + 1;
        return slot;
    }
    if (pairGroups != nullptr) {
        blendAcrossPairs(row, sourceRowBytes, *pairGroups, out);
        blendedIndex[slot] = i + 1;
        return slot;
    }
#endif
    switch (channels) {
    case 1:
        blendAcross<1>(row, *columns, channels, out);
        break;
    case 3:
        blendAcross<3>(row, *columns, channels, out);
        break;
    case 4:
#if defined(__x86_64__)
        if (cpuRunsAvx2()) {
            blendAcross4Avx2(row, *columns, out);
            break;
        }
#endif
        blendAcross<4>(row, *columns, channels, out);
        break;
    default:
        blendAcross<0>(row, *columns, channels, out);
        break;
    }
    blendedIndex[slot] = i + 1;
    return slot;
}

void ImageScaler::forgetSource() {
    blendedSource = nullptr;
}

void ImageScaler::scaleRows(const u8* source, u8* destination, u32 destinationPitch, u32 firstRow,
                            u32 rowCount) {
    if (columns == nullptr) return;
    if (source != blendedSource) {
        blendedSource = source;
        blendedIndex[0] = blendedIndex[1] = 0;
    }
    const std::size_t rowBytes = columns->size() * channels;
    const std::size_t pitch = destinationPitch == 0 ? rowBytes : destinationPitch;
    const u32 endRow = std::min(firstRow + rowCount, destinationHeight);
    u64 y = yStep / 2 - 1 + yStep * firstRow;
    constexpr u32 MaxShared = 16;
    u32 fractions[MaxShared];
    for (u32 row = firstRow; row < endRow;) {
        const Sample sy = sampleAt(y, sourceHeight);
        // The rows from here on that sample the same two source rows.
        u32 shared = 0;
        for (Sample next = sy;
             shared < MaxShared && row + shared < endRow && next.i0 == sy.i0 && next.i1 == sy.i1;
             next = sampleAt(y, sourceHeight)) {
            fractions[shared++] = next.fraction;
            y += yStep;
        }
        const u32 top = blendedSlot(source, sy.i0, 2);
        const u32 bottom = blendedSlot(source, sy.i1, top);
        blendDownRows(blended[top].data(), blended[bottom].data(), fractions, shared, destination,
                      pitch, rowBytes);
        row += shared;
        destination += shared * pitch;
    }
}
