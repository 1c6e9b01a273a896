/*
 * Builds a small texture from a colour kept in memory: load only marks the resource as loaded, and
 * streamIn creates the device texture.
 */
#include "base/render/SingleColorTexture.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/TextureObjectDesc.h"

#include <cstring>

SingleColorTexture::SingleColorTexture(const TextureDesc* desc, const std::string& name,
                                       const u8* rgba, StreamQueue* queue)
    : Texture(name, desc, queue) {
    addFlags(TextureFlagSingleColor);
    std::memcpy(color, rgba, sizeof(color));
    setCustomReloader(std::make_unique<EmptyResourceReloader>());
}

bool SingleColorTexture::load() {
    loaded = true;
    return true;
}

bool SingleColorTexture::streamIn(IRenderDevice* renderDevice, IAudioDevice*, LuaScriptSystem*) {
    // Repeated calls keep the existing texture; without a device the present state is returned.
    if (streamed || renderDevice == nullptr) return streamed;
    u8 texels[4 * 4 * 4];
    // Red and blue change places, because color is RGBA and the texels are BGRA: 255, 128, 0, 255
    // is stored as 0, 128, 255, 255.
    for (u32 i = 0; i < 16; ++i) {
        texels[i * 4 + 0] = color[2];
        texels[i * 4 + 1] = color[1];
        texels[i * 4 + 2] = color[0];
        texels[i * 4 + 3] = color[3];
    }
    TextureObjectDesc desc;
    desc.data = texels;
    desc.width = desc.height = 4;
    desc.format = PF_BYTE_BGRA32;
    desc.mipmapCount = 0;
    desc.minFilter = desc.magFilter = TextureFilterLinear;
    desc.mipFilter = TextureFilterNone;
    setDeviceTexture(renderDevice->createTexture(desc));
    // A failed creation leaves streamed false, so a later call tries again.
    streamed = getDeviceTexture() != nullptr;
    return streamed;
}
