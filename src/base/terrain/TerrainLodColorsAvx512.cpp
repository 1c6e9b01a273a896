// The AVX-512 instance of the LOD colour blocks. Everything after the target pragma is compiled
// for AVX-512 and has internal linkage, except the entry, which is only called where the processor
// runs AVX-512; the headers come first so that no shared inline function gets an AVX-512 body here.

#include "base/terrain/TerrainLodColorBlocks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#if defined(__clang__)
// Clang takes the vector width as an attribute of its own.
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,fma"))),  \
                             apply_to = function)
#pragma clang attribute push(__attribute__((min_vector_width(512))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,fma,prefer-vector-width=512")
// GCC 12 takes the undefined source vectors inside its own AVX-512 intrinsics for unset values.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "base/terrain/TerrainLodColorKernel.h"

namespace {

constexpr u32 Lanes = 16;
constexpr u32 KeptLayers = 32;

// The weight fractions w / 255 of sixteen texels of a layer.
__m512 weightFractions(__m128i bytes) {
    return _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)), _mm512_set1_ps(255.0f));
}

__m512 byteFloats(const u8* bytes, __mmask16 lanes) {
    return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, bytes)));
}

// The colours truncated into 0 .. 255, as toByte does.
__m128i colorBytes(__m512 color) {
    const __m512 clamped =
        _mm512_min_ps(_mm512_max_ps(color, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
    return _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(clamped));
}

// Byte i of the result: byte selects[i] of a plane, or nothing (-1).
__m128i bytesOf(__m128i plane, const i8 (&selects)[16]) {
    return _mm_shuffle_epi8(plane, _mm_loadu_si128(reinterpret_cast<const __m128i*>(selects)));
}

// Sixteen texels' planar bytes as 48 bytes of blue, green, red texels.
void interleaveTexels(__m128i blue, __m128i green, __m128i red, u8* out) {
    // Texel t's bytes sit at 3t, 3t + 1 and 3t + 2: for each 16-byte part of the output, the
    // texel each byte comes from, for the plane it belongs to.
    static constexpr i8 selects[3][3][16] = {
        {{0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5},
         {-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1},
         {-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1}},
        {{-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1},
         {5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10},
         {-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1}},
        {{-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1},
         {-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1},
         {10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15}},
    };
    for (u32 part = 0; part < 3; ++part) {
        const __m128i bytes = _mm_or_si128(
            _mm_or_si128(bytesOf(blue, selects[part][0]), bytesOf(green, selects[part][1])),
            bytesOf(red, selects[part][2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), bytes);
    }
}

// The float formula 64 texels (four vectors) at a time, its totals and colour sums kept in
// registers: the same operations in the same order as the loops of formulaBlock, so the same
// sums. A layer without weight in any of the 64 texels is passed over: it would add 0 to the
// totals and shares of 0 to the colour sums, which leaves both as they are (all of them are 0 or
// positive). Without a global layer map the bytes are made in registers too.
struct RegisterKernel {
    template <bool Global>
    static void formula(const BlockInput& input, u32 first, u32 count, const BlockOutput& output) {
        alignas(64) f32 sums[3][BlockTexels];
        for (u32 i = 0; i < count; i += Vectors * Lanes) {
            __mmask16 lanes[Vectors];
            for (u32 v = 0; v < Vectors; ++v)
                lanes[v] = lanesFrom(count, i + v * Lanes);
            Sums sum;
            formulaSums(input, first + i, lanes, sum);
            for (u32 v = 0; v < Vectors; ++v)
                for (u32 channel = 0; channel < 3; ++channel) {
                    const u32 at = i + v * Lanes;
                    if (Global)
                        _mm512_mask_store_ps(sums[channel] + at, lanes[v], sum[v][channel]);
                    else
                        _mm_mask_storeu_epi8(output.planes[channel] + at, lanes[v],
                                             colorBytes(sum[v][channel]));
                }
        }
        if (Global) storeFormulaColors<Global>(sums, count, output);
    }

    static void interleave(const BlockOutput& output, u32 count, u8* out) {
        const u32 whole = count / Lanes * Lanes;
        for (u32 i = 0; i < whole; i += Lanes)
            interleaveTexels(planeBytes(output.planes[2] + i), planeBytes(output.planes[1] + i),
                             planeBytes(output.planes[0] + i), out + i * 3);
        interleaveBlock(output.planes[0] + whole, output.planes[1] + whole,
                        output.planes[2] + whole, count - whole, out + whole * 3);
    }

private:
    static constexpr u32 Vectors = 4;
    using Sums = __m512[Vectors][3];
    using Vectors512 = __m512[Vectors];

    // The lanes of texels first .. first + 15 that lie below count (none past it).
    static __mmask16 lanesFrom(u32 count, u32 first) {
        if (first >= count) return 0;
        return count - first >= Lanes ? __mmask16{0xFFFF}
                                      : static_cast<__mmask16>((1u << (count - first)) - 1);
    }

    // The colour sums of the texels from column on (those of lanes).
    __attribute__((always_inline)) static void
    formulaSums(const BlockInput& input, u32 column, const __mmask16 (&lanes)[Vectors], Sums& sum) {
        const size_t stride = input.stride;
        // Layer k's weights, and whether any of them is not 0.
        const auto weightBytes = [&](u32 k, __m128i(&bytes)[Vectors]) {
            const u8* const weights = input.weights + static_cast<size_t>(k) * stride + column;
            __m128i any = _mm_setzero_si128();
            for (u32 v = 0; v < Vectors; ++v) {
                bytes[v] = _mm_maskz_loadu_epi8(lanes[v], weights + v * Lanes);
                any = _mm_or_si128(any, bytes[v]);
            }
            return !_mm_testz_si128(any, any);
        };
        // The fractions of the first layers with weight are kept for their shares (one bit
        // each in weighted), the others found again.
        Vectors512 kept[KeptLayers];
        u32 weighted = 0;
        Vectors512 total;
        for (__m512& t : total)
            t = _mm512_setzero_ps();
        for (u32 k = 0; k < input.layerCount; ++k) {
            __m128i bytes[Vectors];
            if (!weightBytes(k, bytes)) continue;
            for (u32 v = 0; v < Vectors; ++v) {
                const __m512 fraction = weightFractions(bytes[v]);
                if (k < KeptLayers) kept[k][v] = fraction;
                total[v] = _mm512_add_ps(total[v], fraction);
            }
            if (k < KeptLayers) weighted |= 1u << k;
        }
        for (u32 v = 0; v < Vectors; ++v) {
            total[v] = _mm512_add_ps(total[v], _mm512_set1_ps(std::numeric_limits<f32>::min()));
            for (__m512& channel : sum[v])
                channel = _mm512_setzero_ps();
        }
        for (u32 left = weighted; left != 0; left &= left - 1) {
            const u32 k = static_cast<u32>(__builtin_ctz(left));
            addShares(kept[k], total, input.colors[k], stride, column, lanes, sum);
        }
        for (u32 k = KeptLayers; k < input.layerCount; ++k) {
            __m128i bytes[Vectors];
            if (!weightBytes(k, bytes)) continue;
            Vectors512 fractions;
            for (u32 v = 0; v < Vectors; ++v)
                fractions[v] = weightFractions(bytes[v]);
            addShares(fractions, total, input.colors[k], stride, column, lanes, sum);
        }
    }

    // A layer's shares fraction / total of its colour added to the sums.
    __attribute__((always_inline)) static void
    addShares(const Vectors512& fractions, const Vectors512& total,
              const TerrainLodColors::LayerColor& color, size_t stride, u32 column,
              const __mmask16 (&lanes)[Vectors], Sums& sum) {
        for (u32 v = 0; v < Vectors; ++v) {
            const __m512 share = _mm512_div_ps(fractions[v], total[v]);
            for (u32 channel = 0; channel < 3; ++channel) {
                const __m512 value =
                    color.tiled
                        ? byteFloats(color.bytes + channel * stride + column + v * Lanes, lanes[v])
                        : _mm512_set1_ps(color.values[channel]);
                sum[v][channel] = _mm512_add_ps(sum[v][channel], _mm512_mul_ps(share, value));
            }
        }
    }

    static __m128i planeBytes(const u8* bytes) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    }
};

} // namespace

bool TerrainLodColorBlocks::colorBlockAvx512(const BlockInput& input, u32 first, u32 count,
                                             const BlockOutput& output, u8* out) {
    return colorBlockOf<RegisterKernel>(input, first, count, output, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute pop
#endif

#endif
