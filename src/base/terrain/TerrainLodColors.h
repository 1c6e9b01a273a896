#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <vector>

// The colours of a terrain's LOD map, one row at a time, from the row's resampled layer weights
// and each layer's distance colour. A texel's colour is the float formula of the terrain: each
// layer's colour weighted by (w / 255) / Σ (w / 255), summed layer by layer, moved towards the
// global layer map by its weight and truncated to bytes.
//
// Most texels are found without that formula's two divisions per layer: the weighted colour
// sums are exact in integers, and their quotient by the weight sum lies within a proven bound of
// the float formula's result; a texel whose bytes that bound leaves open (one lying close to a
// byte boundary) is computed with the float formula itself. A texel with a single weighted
// layer (or none) is exact either way. The bytes so always equal those of the formula.
class TerrainLodColors {
public:
    // A row of width texels of layerCount layers; globalWeight is used when rows come with a
    // global layer map row.
    TerrainLodColors(u32 width, u32 layerCount, f32 globalWeight);

    // The layer's colour over the whole map, or its colour per column from now on (three planes
    // of width bytes: red, green, blue).
    void setColor(u32 layer, const u8 color[3]);
    u8* columnColors(u32 layer);

    // The row's texels as blue, green, red bytes (out: width * 3 bytes) from the weights of
    // layer k at weights + k * width and, when global is not null, the global layer map's row
    // (red, green, blue bytes).
    void colorRow(const u8* weights, const u8* global, u8* out);

    // A layer's colour: three bytes, or when tiled three planes of a byte per column.
    struct LayerColor {
        const u8* bytes = nullptr;
        bool tiled = false;
        f32 values[3] = {0.0f, 0.0f, 0.0f}; // the three bytes as floats, when not tiled
    };

private:
    struct Layer {
        u8 color[3] = {0, 0, 0};
        std::vector<u8> planes;
    };
    u8 colorOf(u32 layer, u32 column, u32 channel) const {
        const LayerColor& color = colors[layer];
        return color.tiled ? color.bytes[static_cast<std::size_t>(channel) * width + column]
                           : color.bytes[channel];
    }
    void colorTexelExactly(const u8* weights, const u8* global, u32 column, u8* out) const;

    u32 width;
    std::vector<Layer> layers;
    std::vector<LayerColor> colors;
    f32 globalWeight;
    // How far the float formula's colour can lie from the quotient of the integer sums,
    // without and with the global layer map (infinite where its weight leaves it unbounded).
    f32 bound;
    f32 globalBound;
    // How many blocks in a row (counted on from one row to the next) the float formula gave whole.
    u32 formulaBlocks = 0;
    // How many such blocks go by before the sums are tried again.
    u32 retrySumsEvery;
};
