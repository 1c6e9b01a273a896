#pragma once

#include "base/render/Texture.h"

// A 4 x 4 texture of one colour, generated instead of read from a file; the material
// manager hands them out by colour.
class SingleColorTexture : public Texture {
public:
    // color: red, green, blue, alpha bytes.
    SingleColorTexture(const TextureDesc* desc, const std::string& name, const u8* color,
                       StreamQueue* queue);

    // Nothing to read: the colour is the whole image.
    bool load() override;
    // Creates the device texture unless it has one.
    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    bool hasAlpha() const override { return color[3] != 255; }

private:
    u8 color[4];
};
