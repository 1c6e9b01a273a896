/*
 * Gives a light its shadow texture on first use and finds the render texture to draw it through.
 * ensureShadowTexture picks the format by light type, lets shadowTargetIndex limit the size, and
 * creates the texture with that size. Each record has its own texture, while render textures sit
 * in the render state's slots and are shared by records with the same index.
 */
#include "base/scenerender/ShadowTextures.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/RenderTextureDesc.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/render/RenderSettings.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/render/MaterialPassTable.h"
#include "base/render/RenderState.h"
#include "base/scenerender/SceneRenderer.h"

#include <algorithm>

namespace {

constexpr u32 SmallestShadowMap = 128;
constexpr u32 LargestShadowMap = 4096;

bool isDepth(PixelFormat format) {
    return (PixelFormatUtil::getDescription(format).flags & PFF_DEPTH) != 0;
}

bool isFloat(PixelFormat format) {
    return (PixelFormatUtil::getDescription(format).flags & PFF_FLOAT) != 0;
}

} // namespace

ITextureObject* createShadowTexture(IRenderDevice& device, LightType type, u32 size,
                                    PixelFormat format) {
    const bool cube = type == LightTypePoint;
    TextureObjectDesc desc;
    desc.mipmapCount = 0;
    desc.width = desc.height = size;
    desc.type = cube ? TextureTypeCube : TextureType2D;
    desc.format = format;
    desc.usage = UsageRenderTarget;
    desc.minFilter = desc.magFilter = isFloat(format) ? TextureFilterPoint : TextureFilterLinear;
    desc.mipFilter = TextureFilterNone;
    // Outside a 2D map a lookup reads the border value 1, the far end of the usual depth range,
    // instead of a stretched edge texel.
    desc.wrapU = desc.wrapV = cube ? TextureWrapClampToEdge : TextureWrapClampToBorder;
    std::fill(std::begin(desc.borderColor), std::end(desc.borderColor), 1.0f);
    return device.createTexture(desc);
}

u32 shadowTargetIndex(u32& size, PixelFormat format) {
    // Requests of 64 and 8000 become 128 and 4096. The caller must use the written-back size for
    // its texture, so that it matches the index.
    size = std::clamp(size, SmallestShadowMap, LargestShadowMap);
    return SceneRenderer::getRenderTextureIndex(size, isDepth(format));
}

IRenderTexture* createShadowRenderTexture(IRenderDevice& device, ITextureObject* texture) {
    RenderTextureDesc desc;
    desc.width = texture->getWidth();
    desc.height = texture->getHeight();
    // A depth-format texture is itself the depth attachment; a colour one needs a separate depth
    // buffer for the casters to be depth tested.
    desc.hasDepth = !isDepth(texture->getPixelFormat());
    desc.colorTexture = texture;
    return device.createRenderTexture(desc);
}

void ensureShadowTexture(LightRenderRecord& record, RenderState& state) {
    if (record.shadowMap != nullptr || state.device == nullptr) return;
    const LightProperties& light = *record.light;
    const ShadowMapFormats& formats = getShadowMapFormats();
    const bool point = light.getType() == LightTypePoint;
    const PixelFormat format = point ? formats.colorShadowMapFormat : formats.shadowMapFormat;
    u32 size =
        RenderSettings::current().getShadowMapSize(light.getSettings().depthMapResolution);
    const u32 index = shadowTargetIndex(size, format);
    ITextureObject* const texture =
        createShadowTexture(*state.device, static_cast<LightType>(light.getType()), size, format);
    // Nothing has been stored in the record yet, so the next call tries again.
    if (texture == nullptr) return;
    IRenderTexture*& slot = state.renderTextures[index];
    // Only the first texture to reach an empty slot shapes its render texture; later records with
    // this index reuse it.
    if (slot == nullptr) slot = createShadowRenderTexture(*state.device, texture);
    record.shadowMap = texture;
    record.renderTextureIndex = index;
}
