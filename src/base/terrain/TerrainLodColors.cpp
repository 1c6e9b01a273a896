#include "base/terrain/TerrainLodColors.h"

#include "base/terrain/TerrainLodColorKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Half an ulp of 1 in single precision: the relative error of one rounded operation.
constexpr f32 Unit = 1.0f / 16777216.0f;
// Largest global weight for which the bound is kept finite; beyond it every blended texel takes
// the float formula.
constexpr f32 BoundedGlobalWeight = 16.0f;
// Blocks taken by the float formula at once before the integer sums are tried again: at first,
// and at most (each try in vain doubles the count up to there).
constexpr u32 RetrySumsEvery = 16;
constexpr u32 RetrySumsAtMost = 256;

// The float formula, with its colour sums of n nonnegative terms, lies within (2n + 6) rounding
// units (relative) of the exact quotient of the integer sums, and so does that quotient divided
// in floats (two roundings); below 256 both, so their distance stays under (2n + 12) * Unit *
// 256. Mixing the global layer map (x + g (G − x), both below 256) moves that distance by |1 − g|
// and adds at most 256 Unit (4 |g| + 2) of rounding on each side. The bound is twice that,
// which also covers rounding the bound's own addition.
f32 blendBound(u32 layerCount, const f32* globalWeight) {
    const f32 sums = static_cast<f32>(2 * layerCount + 12) * Unit * 256.0f;
    if (globalWeight == nullptr) return 2.0f * sums;
    const f32 g = std::abs(*globalWeight);
    if (!(g <= BoundedGlobalWeight)) return std::numeric_limits<f32>::infinity();
    return 2.0f * (std::abs(1.0f - *globalWeight) * sums + 256.0f * Unit * (4.0f * g + 2.0f));
}

} // namespace

namespace TerrainLodColorBlocks {

bool colorBlockPlain(const BlockInput& input, u32 first, u32 count, const BlockOutput& output,
                     u8* out) {
    return colorBlockOf<LoopKernel<false>>(input, first, count, output, out);
}

} // namespace TerrainLodColorBlocks

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
ColorBlock fastestColorBlock() {
    static const ColorBlock chosen = [] {
        for (u32 w = 0; w < 256; ++w)
            if (weightFraction<true>(w) != weightFraction<false>(w)) return colorBlockPlain;
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("fma")) return colorBlockPlain;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
            return colorBlockAvx512;
        return __builtin_cpu_supports("avx2") ? colorBlockAvx2 : colorBlockPlain;
    }();
    return chosen;
}
#else
ColorBlock fastestColorBlock() {
    return colorBlockPlain;
}
#endif

bool colorBlock(const BlockInput& input, u32 first, u32 count, const BlockOutput& output, u8* out) {
    return fastestColorBlock()(input, first, count, output, out);
}

} // namespace

TerrainLodColors::TerrainLodColors(u32 width, u32 layerCount, f32 globalWeight)
    : width(width), layers(layerCount), colors(layerCount), globalWeight(globalWeight),
      bound(blendBound(layerCount, nullptr)), globalBound(blendBound(layerCount, &globalWeight)),
      retrySumsEvery(RetrySumsEvery) {
    for (u32 k = 0; k < layerCount; ++k)
        colors[k].bytes = layers[k].color;
}

void TerrainLodColors::setColor(u32 layer, const u8 color[3]) {
    std::copy_n(color, 3, layers[layer].color);
    colors[layer] = {
        layers[layer].color,
        false,
        {static_cast<f32>(color[0]), static_cast<f32>(color[1]), static_cast<f32>(color[2])}};
}

u8* TerrainLodColors::columnColors(u32 layer) {
    std::vector<u8>& planes = layers[layer].planes;
    planes.resize(static_cast<size_t>(width) * 3);
    colors[layer] = {planes.data(), true, {0.0f, 0.0f, 0.0f}};
    return planes.data();
}

void TerrainLodColors::colorRow(const u8* weights, const u8* global, u8* out) {
    const BlockInput input{weights, width, static_cast<u32>(layers.size()), colors.data()};
    u8 planes[3][BlockTexels];
    u8 open[BlockTexels];
    BlockOutput output{nullptr,
                       globalWeight,
                       global != nullptr ? globalBound : bound,
                       {planes[0], planes[1], planes[2]},
                       open,
                       false};
    for (u32 first = 0; first < width; first += BlockTexels) {
        const u32 count = std::min(BlockTexels, width - first);
        u8* const texels = out + static_cast<size_t>(first) * 3;
        output.global = global != nullptr ? global + static_cast<size_t>(first) * 3 : nullptr;
        // Where the sums left a block to the formula, the next ones go to it at once, the sums
        // tried again every few blocks (fewer the longer they fail).
        output.formulaFirst = formulaBlocks % retrySumsEvery != 0;
        if (colorBlock(input, first, count, output, texels)) {
            if (!output.formulaFirst && formulaBlocks > 0)
                retrySumsEvery = std::min(retrySumsEvery * 2, RetrySumsAtMost);
            ++formulaBlocks;
            continue;
        }
        formulaBlocks = 0;
        retrySumsEvery = RetrySumsEvery;
        for (u32 i = 0; i < count; ++i)
            if (open[i] != 0) colorTexelExactly(weights, global, first + i, texels + i * 3);
    }
}

// The float formula: each layer's share (w / 255) / Σ (w / 255) of its colour, summed layer
// after layer. A total is 0 or at least 1 / 255, which the smallest normal float leaves
// unchanged when added; a texel without any weight so gets shares of 0.
void TerrainLodColors::colorTexelExactly(const u8* weights, const u8* global, u32 column,
                                         u8* out) const {
    f32 total = 0.0f;
    for (size_t k = 0; k < layers.size(); ++k)
        total += static_cast<f32>(weights[k * width + column]) / 255.0f;
    f32 sums[3] = {0.0f, 0.0f, 0.0f};
    for (size_t k = 0; k < layers.size(); ++k) {
        const f32 share = static_cast<f32>(weights[k * width + column]) / 255.0f /
                          (total + std::numeric_limits<f32>::min());
        for (u32 channel = 0; channel < 3; ++channel)
            sums[channel] +=
                share * static_cast<f32>(colorOf(static_cast<u32>(k), column, channel));
    }
    for (u32 channel = 0; channel < 3; ++channel) {
        if (global != nullptr)
            sums[channel] += globalWeight *
                             (static_cast<f32>(global[static_cast<size_t>(column) * 3 + channel]) -
                              sums[channel]);
        out[2 - channel] = toByte(sums[channel]);
    }
}
