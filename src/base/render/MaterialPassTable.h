#pragma once

#include "base/image/PixelFormat.h"
#include "base/render/RenderStateBlock.h"
#include "base/util/Types.h"

class IRenderDevice;

// The material passes, in the order of the table and of a material's keys.
enum MaterialPass : u32 {
    MaterialPassShadowMap = 0,
    MaterialPassDepth = 1,
    MaterialPassOpaque = 2,
    MaterialPassSubsequentOpaque = 3,
    MaterialPassRefractionMask = 4,
    MaterialPassBlended = 5,
    MaterialPassSubsequentBlended = 6,
    MaterialPassCount = 7,
};

// The pixel formats of shadow maps the device renders into. PF_UNKNOWN when it supports no
// candidate (counted as a colour format).
struct ShadowMapFormats {
    PixelFormat shadowMapFormat = PF_UNKNOWN;
    PixelFormat colorShadowMapFormat = PF_UNKNOWN;
    bool shadowMapFormatIsDepth = false;
};

// The first supported of PF_DEPTH16, PF_DEPTH24, PF_DEPTH32, PF_SHORT_RGBA64,
// PF_FLOAT_RGBA64 (PF_DEPTH24 first from GPU profile 2 on), and of the two colour formats.
ShadowMapFormats chooseShadowMapFormats(IRenderDevice& device, u32 gpuProfile);

// The seven pass blocks for a depth or a colour shadow-map format.
void buildMaterialPassTable(bool depthShadowMaps, RenderStateBlock (&table)[MaterialPassCount]);

// The table shared by every material, the renderer and the render lists, with the
// shadow-map formats: filled on the first call with the device and the engine's GPU
// profile, the same afterwards. The renderer writes the per-frame fields (the opaque pass's
// clear colour, the fill modes).
RenderStateBlock* getMaterialPassTable(IRenderDevice* device);
// The formats the table was filled with (all unknown before the first call).
const ShadowMapFormats& getShadowMapFormats();
