#pragma once

// The kernel of the LOD colour blocks, for each instruction set that includes it: everything
// here has internal linkage, so that each instance keeps its own code.

#include "base/terrain/TerrainLodColorBlocks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace TerrainLodColorBlocks;

// Truncated into 0 .. 255 (written so that the loops vectorise).
u8 toByte(f32 value) {
    const f32 above = value > 0.0f ? value : 0.0f;
    return static_cast<u8>(static_cast<i32>(above < 255.0f ? above : 255.0f));
}
// The integer sums of a block of texels: weight total, largest weight and weighted colours.
struct BlockSums {
    alignas(64) u32 total[BlockTexels];
    alignas(64) u32 largest[BlockTexels];
    alignas(64) u32 colors[3][BlockTexels];
};

// Adds one layer (colorAt: its colour byte for a texel of the block and a channel).
template <typename ColorAt>
inline void addLayer(const u8* __restrict weights, u32 count, ColorAt colorAt, BlockSums& sums) {
    u32* __restrict const total = sums.total;
    u32* __restrict const largest = sums.largest;
    u32* __restrict const red = sums.colors[0];
    u32* __restrict const green = sums.colors[1];
    u32* __restrict const blue = sums.colors[2];
    for (u32 i = 0; i < count; ++i) {
        const u32 w = weights[i];
        total[i] += w;
        largest[i] = std::max(largest[i], w);
        red[i] += w * colorAt(i, 0);
        green[i] += w * colorAt(i, 1);
        blue[i] += w * colorAt(i, 2);
    }
}

// The layers' part of a block: weights of layer k at weights + k * stride, colours stride
// apart in the planes of tiled layers.
template <bool Global>
inline void finishBlock(const BlockSums& sums, u32 count, const BlockOutput& output) {
    alignas(64) f32 reciprocals[BlockTexels];
    alignas(64) f32 single[BlockTexels]; // 1 or 0
    alignas(64) f32 slack[BlockTexels];
    const f32 bound = output.bound;
    const u32* __restrict const totals = sums.total;
    const u32* __restrict const largest = sums.largest;
    for (u32 i = 0; i < count; ++i) {
        const u32 total = totals[i];
        reciprocals[i] = 1.0f / static_cast<f32>(static_cast<i32>(total | (total == 0)));
        single[i] = largest[i] == total ? 1.0f : 0.0f;
        slack[i] = bound * (1.0f - single[i]);
    }
    u8* __restrict const open = output.open;
    const f32 globalWeight = output.globalWeight;
    std::fill_n(open, count, u8{0});
    for (u32 channel = 0; channel < 3; ++channel) {
        const u32* __restrict const colors = sums.colors[channel];
        const u8* __restrict const global = output.global;
        u8* __restrict const plane = output.planes[channel];
        for (u32 i = 0; i < count; ++i) {
            const f32 quotient = static_cast<f32>(static_cast<i32>(colors[i])) * reciprocals[i];
            const f32 rounded = static_cast<f32>(static_cast<i32>(quotient + 0.5f));
            // The rounded colour where single: the difference of the two is exact, being that of
            // two floats within a factor of two (or both 0).
            f32 color = quotient + (rounded - quotient) * single[i];
            if (Global)
                color += globalWeight *
                         (static_cast<f32>(static_cast<i32>(global[i * 3 + channel])) - color);
            const u8 low = toByte(color - slack[i]);
            plane[i] = low;
            open[i] |= static_cast<u8>(low ^ toByte(color + slack[i]));
        }
    }
}

// w / 255 correctly rounded. With fused multiply-adds, from the rounded reciprocal and one
// correction of the remainder, which equals the division for every byte (checked before use).
template <bool Fused>
inline f32 weightFraction(u32 w) {
    const f32 weight = static_cast<f32>(static_cast<i32>(w));
    if (!Fused) return weight / 255.0f;
    constexpr f32 reciprocal = 1.0f / 255.0f;
    const f32 quotient = weight * reciprocal;
    return std::fma(std::fma(-255.0f, quotient, weight), reciprocal, quotient);
}

// The formula's colour sums to bytes, moved towards the global layer map first.
template <bool Global>
inline void storeFormulaColors(const f32 (&sums)[3][BlockTexels], u32 count,
                               const BlockOutput& output) {
    const f32 globalWeight = output.globalWeight;
    const u8* __restrict const global = output.global;
    for (u32 channel = 0; channel < 3; ++channel) {
        u8* __restrict const plane = output.planes[channel];
        const f32* __restrict const sum = sums[channel];
        for (u32 i = 0; i < count; ++i) {
            f32 color = sum[i];
            if (Global) color += globalWeight * (static_cast<f32>(global[i * 3 + channel]) - color);
            plane[i] = toByte(color);
        }
    }
}

// The float formula over a whole block, layer after layer: each layer's share
// (w / 255) / Σ (w / 255) of its colour. A total is 0 or at least 1 / 255, which the smallest
// normal float leaves unchanged when added; a texel without any weight so gets shares of 0.
template <bool Global, bool Fused>
inline void formulaBlock(const BlockInput& input, u32 first, u32 count, const BlockOutput& output) {
    alignas(64) f32 totals[BlockTexels];
    alignas(64) f32 shares[BlockTexels];
    alignas(64) f32 sums[3][BlockTexels];
    std::fill_n(totals, count, 0.0f);
    for (auto& channel : sums)
        std::fill_n(channel, count, 0.0f);
    for (u32 k = 0; k < input.layerCount; ++k) {
        const u8* __restrict const weights =
            input.weights + static_cast<size_t>(k) * input.stride + first;
        for (u32 i = 0; i < count; ++i)
            totals[i] += weightFraction<Fused>(weights[i]);
    }
    for (u32 i = 0; i < count; ++i)
        totals[i] += std::numeric_limits<f32>::min();
    for (u32 k = 0; k < input.layerCount; ++k) {
        const u8* __restrict const weights =
            input.weights + static_cast<size_t>(k) * input.stride + first;
        const TerrainLodColors::LayerColor& color = input.colors[k];
        for (u32 i = 0; i < count; ++i)
            shares[i] = weightFraction<Fused>(weights[i]) / totals[i];
        for (u32 channel = 0; channel < 3; ++channel) {
            f32* __restrict const sum = sums[channel];
            if (color.tiled) {
                const u8* __restrict const plane =
                    color.bytes + channel * size_t{input.stride} + first;
                for (u32 i = 0; i < count; ++i)
                    sum[i] += shares[i] * static_cast<f32>(static_cast<i32>(plane[i]));
            } else {
                const f32 constant = static_cast<f32>(color.bytes[channel]);
                for (u32 i = 0; i < count; ++i)
                    sum[i] += shares[i] * constant;
            }
        }
    }
    storeFormulaColors<Global>(sums, count, output);
}

// Planar bytes as blue, green, red texels.
inline void interleaveBlock(const u8* __restrict red, const u8* __restrict green,
                            const u8* __restrict blue, u32 count, u8* __restrict out) {
    for (u32 i = 0; i < count; ++i) {
        out[i * 3] = blue[i];
        out[i * 3 + 1] = green[i];
        out[i * 3 + 2] = red[i];
    }
}

// The float formula and the interleaving of the generic loops above (the instances may bring
// their own).
template <bool Fused>
struct LoopKernel {
    template <bool Global>
    static void formula(const BlockInput& input, u32 first, u32 count, const BlockOutput& output) {
        formulaBlock<Global, Fused>(input, first, count, output);
    }
    static void interleave(const BlockOutput& output, u32 count, u8* out) {
        interleaveBlock(output.planes[0], output.planes[1], output.planes[2], count, out);
    }
};

// The integer sums of a block and the colours they settle (open where they do not).
template <bool Global>
inline void sumsBlock(const BlockInput& input, u32 first, u32 count, const BlockOutput& output) {
    BlockSums sums;
    std::fill_n(sums.total, count, 0u);
    std::fill_n(sums.largest, count, 0u);
    for (auto& channel : sums.colors)
        std::fill_n(channel, count, 0u);
    for (u32 k = 0; k < input.layerCount; ++k) {
        const u8* const weights = input.weights + static_cast<size_t>(k) * input.stride + first;
        const u8* const color = input.colors[k].bytes;
        if (input.colors[k].tiled) {
            const u8* const planes = color + first;
            const size_t stride = input.stride;
            addLayer(
                weights, count,
                [planes, stride](u32 i, u32 channel) -> u32 {
                    return planes[channel * stride + i];
                },
                sums);
        } else {
            const u32 constant[3] = {color[0], color[1], color[2]};
            addLayer(
                weights, count, [&constant](u32, u32 channel) -> u32 { return constant[channel]; },
                sums);
        }
    }
    finishBlock<Global>(sums, count, output);
}

// The sums' colours, and the float formula over the whole block when the bound leaves more
// than one texel in eight open (the rest is left to the caller), or at once when the caller
// expects as much. True when the formula gave the whole block.
template <bool Global, typename Kernel>
inline bool colorBlockWith(const BlockInput& input, u32 first, u32 count, const BlockOutput& output,
                           u8* out) {
    bool formula = output.formulaFirst;
    if (!formula) {
        sumsBlock<Global>(input, first, count, output);
        u32 opened = 0;
        for (u32 i = 0; i < count; ++i)
            opened += output.open[i] != 0 ? 1 : 0;
        formula = opened * 8 > count;
    }
    if (formula) {
        Kernel::template formula<Global>(input, first, count, output);
        std::fill_n(output.open, count, u8{0});
    }
    Kernel::interleave(output, count, out);
    return formula;
}

template <typename Kernel>
inline bool colorBlockOf(const BlockInput& input, u32 first, u32 count, const BlockOutput& output,
                         u8* out) {
    if (output.global != nullptr)
        return colorBlockWith<true, Kernel>(input, first, count, output, out);
    return colorBlockWith<false, Kernel>(input, first, count, output, out);
}

} // namespace
