#pragma once

#include "base/core/Resource.h"
#include "base/image/ImageDesc.h"

#include <memory>
#include <string>

class ITextureObject;
class TextureDesc;

// Bits of Texture::getFlags.
enum TextureFlags : u16 {
    TextureFlagOwnsDevice = 1,
    TextureFlagWrap = 2, // repeat addressing; clamped to the edge otherwise
    TextureFlagDefault = 4,
    TextureFlagTrilinear = 8, // linear mipmap filtering; point otherwise
    TextureFlagSingleColor = 16,
};

// The resource behind every image drawn: load reads the image file (its pre-compressed DDS
// twin when one lies beside it) on any thread, streamIn creates the device texture on the
// main thread and frees the memory copy.
class Texture : public Resource {
public:
    // A texture read from the file name; desc may be null (wrapping on).
    Texture(const std::string& name, const TextureDesc* desc, StreamQueue* queue);
    // Wraps a device texture made in code; it is owned, and the texture starts loaded and
    // streamed with nothing to reload.
    Texture(const std::string& name, const TextureDesc* desc, ITextureObject* deviceTexture);
    ~Texture() override;

    bool load() override;
    void releaseStreamed() override;
    void unload() override;
    virtual bool hasAlpha() const;
    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;

    ITextureObject* getDeviceTexture() const { return deviceTexture; }
    // The memory copy between load and streamIn; null otherwise.
    const ImageDesc* getImage() const { return image.get(); }
    u16 getFlags() const { return flags; }
    u16 getAnisotropy() const { return anisotropy; }

protected:
    void setDeviceTexture(ITextureObject* texture);
    void addFlags(u16 bits) { flags = static_cast<u16>(flags | bits); }

private:
    struct ImageDeleter {
        void operator()(ImageDesc* image) const;
    };

    bool checkSize(const IRenderDevice& device) const;
    bool fillDescription(struct TextureObjectDesc& desc) const;

    u16 flags;
    u16 anisotropy;
    std::unique_ptr<ImageDesc, ImageDeleter> image;
    ITextureObject* deviceTexture = nullptr;
};
