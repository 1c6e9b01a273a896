/*
 * Builds the table of render states, one block per material pass, and picks the shadow map formats
 * it depends on. The first getMaterialPassTable call chooses the formats, then fills the table
 * according to whether the shadow map format is a depth format; later calls return the same table.
 * Both results are shared by the whole program, so a change made through the returned pointer is
 * seen by every user of the table.
 */
#include "base/render/MaterialPassTable.h"

#include "base/3d/IRenderDevice.h"
#include "base/render/RenderSettings.h"
#include "base/render/ShadowMapFormat.h"

#include <mutex>

namespace {

RenderStateBlock passTable[MaterialPassCount];
ShadowMapFormats shadowFormats;
std::once_flag passTableFilled;

bool isDepthFormat(PixelFormat format) {
    return (PixelFormatUtil::getDescription(format).flags & PFF_DEPTH) != 0;
}

void withoutShading(RenderStateBlock& block) {
    block.ambient = block.diffuse = block.specular = false;
    block.normalMapping = block.volumeFog = block.fog = false;
}

void setColorWrites(RenderStateBlock& block, bool r, bool g, bool b, bool a) {
    block.colorWriteMask[0] = r;
    block.colorWriteMask[1] = g;
    block.colorWriteMask[2] = b;
    block.colorWriteMask[3] = a;
}

void setWhiteClear(RenderStateBlock& block) {
    for (f32& c : block.clearColor)
        c = 1.0f;
}

// With a depth format the shadow pass writes no colour at all. Otherwise colour writes keep their
// default and the target is cleared to 1 in all four components, as in the depth pass.
void fillShadowAndDepthPasses(bool depthShadowMaps, RenderStateBlock* table) {
    RenderStateBlock& shadow = table[MaterialPassShadowMap];
    if (depthShadowMaps) {
        shadow.clearFlags = 2;
        setColorWrites(shadow, false, false, false, false);
    } else {
        shadow.clearFlags = 3;
        setWhiteClear(shadow);
    }
    RenderStateBlock& depth = table[MaterialPassDepth];
    depth.clearFlags = 3;
    setWhiteClear(depth);
    for (RenderStateBlock* block : {&shadow, &depth}) {
        block->lightingMode = 0;
        block->allowsAlphaTest = true;
        withoutShading(*block);
        block->depthOutput = true;
        block->targetKind = 1;
    }
    // Set for the shadow pass alone; the other settings in the loop above are common to both
    // passes.
    shadow.projectedDepthOutput = true;
}

void fillColorPasses(RenderStateBlock* table) {
    RenderStateBlock& opaque = table[MaterialPassOpaque];
    opaque.clearFlags = 3;
    opaque.passKind = 0;
    opaque.allowsAlphaTest = true;

    RenderStateBlock& subsequent = table[MaterialPassSubsequentOpaque];
    subsequent.depthWrite = false;
    subsequent.blending = true;
    subsequent.sourceBlend = subsequent.destinationBlend = 0; // additive
    subsequent.lightingMode = 1;
    subsequent.passKind = 1;
    subsequent.allowsAlphaTest = true;
    // The pass adds to what is already drawn, so ambient light would count again each time: 0.2
    // from a first pass would reach 0.6 after two more.
    subsequent.ambient = false;

    RenderStateBlock& mask = table[MaterialPassRefractionMask];
    // Only alpha is written, so the mask leaves the colour in the target as it was.
    setColorWrites(mask, false, false, false, true);
    mask.depthWrite = false;
    mask.lightingMode = 0;
    mask.allowsAlphaTest = true;
    withoutShading(mask);
    mask.refractionMask = true;
    mask.targetKind = 3;

    RenderStateBlock& blended = table[MaterialPassBlended];
    blended.depthWrite = false;
    blended.blending = true;
    blended.passKind = 0;
    blended.blended = true;

    RenderStateBlock& subsequentBlended = table[MaterialPassSubsequentBlended];
    subsequentBlended.depthWrite = false;
    subsequentBlended.blending = true;
    subsequentBlended.sourceBlend = 7;
    subsequentBlended.destinationBlend = 0;
    subsequentBlended.passKind = 1;
    subsequentBlended.blended = true;
}

} // namespace

ShadowMapFormats chooseShadowMapFormats(IRenderDevice& device, u32 gpuProfile) {
    ShadowMapFormats formats;
    formats.shadowMapFormat = chooseShadowMapFormat(device, gpuProfile);
    // In order of preference: the first supported format wins, and with neither the field keeps
    // its default.
    for (const PixelFormat format : {PF_SHORT_RGBA64, PF_FLOAT_RGBA64}) {
        if (!device.isFormatSupported(format, true, DepthFormatDefault)) continue;
        formats.colorShadowMapFormat = format;
        break;
    }
    formats.shadowMapFormatIsDepth = isDepthFormat(formats.shadowMapFormat);
    return formats;
}

void buildMaterialPassTable(bool depthShadowMaps, RenderStateBlock (&table)[MaterialPassCount]) {
    // The fill functions set only what differs from the defaults, so every block is reset first.
    // Otherwise a table built again with the other flag would keep old values, such as the
    // disabled colour writes.
    for (RenderStateBlock& block : table)
        block = RenderStateBlock{};
    fillShadowAndDepthPasses(depthShadowMaps, table);
    fillColorPasses(table);
}

RenderStateBlock* getMaterialPassTable(IRenderDevice* device) {
    // Only the first call's device counts, even a null one, which leaves the formats at their
    // defaults. Threads arriving meanwhile wait until the table is complete.
    std::call_once(passTableFilled, [device] {
        if (device != nullptr)
            shadowFormats =
                chooseShadowMapFormats(*device, RenderSettings::current().gpuPerformanceClass);
        // Must follow the choice of formats, whose depth flag it reads.
        buildMaterialPassTable(shadowFormats.shadowMapFormatIsDepth, passTable);
    });
    return passTable;
}

const ShadowMapFormats& getShadowMapFormats() {
    // Holds the defaults until getMaterialPassTable has run with a device, so that call has to
    // come first.
    return shadowFormats;
}
