/*
 * Carries an image from disk to the device and tracks the two stages with the loaded and streamed
 * flags. load fills the memory copy, trying a DDS twin first, and streamIn checks its size,
 * translates layout, filtering and wrapping into a device description and creates the texture from
 * it. The memory copy is dropped after that attempt whether it worked or not. Filtering flags and
 * anisotropy are taken from the render settings at construction, so later changes to the settings
 * do not reach an existing texture.
 */
#include "base/render/Texture.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/core/Log.h"
#include "base/image/ImageFile.h"
#include "base/io/FileSystem.h"
#include "base/render/RenderSettings.h"
#include "base/render/TextureDesc.h"

#include <cstdlib>

namespace {

// The device format of an image, or PF_UNKNOWN with the text that names the refusal.
struct FormatChoice {
    PixelFormat format = PF_UNKNOWN;
    bool raw = false; // uncompressed bytes where a compressed file would do
    const char* error = nullptr;
};

// The channel count decides between formats that share a layout: DXT1 with four channels keeps its
// alpha, with three it does not. An unknown pair returns an error text that ends in an open
// bracket for logNamed to close.
FormatChoice choosePixelFormat(u32 channels, u32 layout) {
    switch (channels) {
    case 4:
        if (layout == ImageLayoutDxt1) return {PF_DXT1_A};
        if (layout == ImageLayoutDxt3) return {PF_DXT3};
        if (layout == ImageLayoutDxt5) return {PF_DXT5};
        if (layout == ImageLayoutBgra) return {PF_BYTE_BGRA32, true};
        if (layout == ImageLayoutRgba) return {PF_BYTE_RGBA32, true};
        return {PF_UNKNOWN, false, "Error: Texture, invalid 4-channel format ("};
    case 3:
        if (layout == ImageLayoutDxt1) return {PF_DXT1};
        if (layout == ImageLayoutBgr) return {PF_BYTE_BGR24, true};
        if (layout == ImageLayoutRgb) return {PF_BYTE_RGB24, true};
        return {PF_UNKNOWN, false, "Error: Texture, invalid 3-channel format ("};
    case 2:
        // The PNG reader marks grey with alpha by the RGB layout; the bytes are grey, alpha.
        if (layout == ImageLayoutGreyAlpha || layout == ImageLayoutRgb) return {PF_BYTE_LA16};
        return {PF_UNKNOWN, false, "Error: Texture, invalid 2-channel format ("};
    default:
        return {PF_UNKNOWN, false, "Error: Texture, invalid number of channels ("};
    }
}

// Completes a text that ends in an open bracket with the resource name and the closing bracket.
void logNamed(const char* text, const std::string& name) {
    Log::getInstance().writeText(text).writeText(name.c_str()).writeText(")\n");
}

// The terrain's own maps are uncompressed by design.
bool isExemptFromRawWarning(const std::string& name) {
    const std::string::size_type slash = name.rfind('/');
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    return file == "ground_diffuse.png" || file == "ground_normal.png" ||
           file == "ground_height.png" || file == "ground_normal2.png";
}

bool isPowerOfTwo(u32 value) {
    // A power of two shares no bit with its predecessor: 256 & 255 is 0, while 384 & 383 leaves
    // 256. Zero would pass that test and is excluded first.
    return value > 0 && (value & (value - 1)) == 0;
}

bool isCompressed(PixelFormat format) {
    // Relies on the compressed formats standing together in the PixelFormat enumeration.
    return format >= PF_DXT1 && format <= PF_DXT5;
}

// The twin "name.dds" of a name with an extension when the file system has it.
std::string pathToRead(const std::string& name) {
    // The last extension is replaced, so "textures/wall.png" looks for "textures/wall.dds".
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos) return name;
    std::string twin = name.substr(0, dot) + ".dds";
    // A name that is its own twin is read as it is, whether or not the file exists.
    if (twin == name) return name;
    return FileSystem::getInstance().fileExists(twin.c_str(), ReadRefusal::Quiet) ? twin : name;
}

u16 flagsFor(const TextureDesc* desc) {
    u16 flags = TextureFlagOwnsDevice | TextureFlagDefault;
    // No description counts as wrapping, the same as a default TextureDesc.
    if (desc == nullptr || desc->wrap) flags |= TextureFlagWrap;
    if (RenderSettings::current().trilinearFiltering) flags |= TextureFlagTrilinear;
    return flags;
}

u16 engineAnisotropy() {
    return static_cast<u16>(RenderSettings::current().anisotropy);
}

} // namespace

void Texture::ImageDeleter::operator()(ImageDesc* released) const {
    deleteImageData(released);
}

Texture::Texture(const std::string& name, const TextureDesc* desc, StreamQueue* queue)
    : Resource(name, TextureType, queue), flags(flagsFor(desc)), anisotropy(engineAnisotropy()) {}

Texture::Texture(const std::string& name, const TextureDesc* desc, ITextureObject* texture)
    : Resource(name, TextureType, nullptr), flags(flagsFor(desc)), anisotropy(engineAnisotropy()),
      deviceTexture(texture) {
    // With both flags set, load and streamIn return at once and never touch the given texture.
    loaded = true;
    streamed = true;
    setCustomReloader(std::make_unique<EmptyResourceReloader>());
}

Texture::~Texture() {
    if (flags & TextureFlagOwnsDevice) delete deviceTexture;
}

void Texture::setDeviceTexture(ITextureObject* texture) {
    // Only the pointer changes: the former texture is not deleted here, and streamed stays as it
    // was.
    deviceTexture = texture;
}

bool Texture::load() {
    // Neither a waiting memory copy nor a streamed texture is read again.
    if (loaded || streamed) return loaded;
    const bool skipMipmaps = RenderSettings::current().skipMipmaps;
    const std::string path = pathToRead(getName());
    image.reset(new ImageDesc(loadImage(path.c_str(), 1, skipMipmaps)));
    if (!image->valid && path != getName()) {
        // A damaged twin does not hide the image file it stands for.
        Log::getInstance()
            .writeText("Warning: Can't read the texture '")
            .writeText(path.c_str())
            .writeText("'; reading '")
            .writeText(getName().c_str())
            .writeText("' instead\n");
        image.reset(new ImageDesc(loadImage(getName().c_str(), 1, skipMipmaps)));
    }
    // A failed read leaves loaded false, which makes streamIn return without doing anything.
    loaded = image->valid;
    return loaded;
}

void Texture::unload() {
    // Leaves the device texture alone, which is why streamIn can call this right after creating
    // it.
    image.reset();
    loaded = false;
}

void Texture::releaseStreamed() {
    if (flags & TextureFlagOwnsDevice) {
        delete deviceTexture;
        deviceTexture = nullptr;
    }
    // With streamed cleared, load and streamIn can build the texture anew.
    streamed = false;
}

bool Texture::hasAlpha() const {
    // The device format is asked first because the image is gone once streaming has run; before
    // that the channel count has to answer.
    if (deviceTexture != nullptr) {
        switch (deviceTexture->getPixelFormat()) {
        case PF_A8:
        case PF_BYTE_LA16:
        case PF_BYTE_RGBA32:
        case PF_BYTE_BGRA32:
        case PF_DXT1_A:
        case PF_DXT3:
        case PF_DXT5:
        case PF_FLOAT_RGBA64:
        case PF_FLOAT_RGBA128:
        case PF_SHORT_RGBA64:
        case PF_A1R5G5B5:
            return true;
        default:
            return false;
        }
    }
    return image != nullptr && image->channels > 3;
}

bool Texture::checkSize(const IRenderDevice& device) const {
    if (!isPowerOfTwo(image->width) || !isPowerOfTwo(image->height)) {
        // An odd size is always reported, but it is refused only when the device cannot take it.
        logNamed("Warning (compatibility): Texture width or height doesn't equal 2^n (", getName());
        if (!device.supportsNonPowerOfTwo()) {
            Log::getInstance().writeText("Error: Texture, width or height doesn't equal 2^n\n");
            return false;
        }
    }
    if (image->width > device.getMaxTextureSize() || image->height > device.getMaxTextureSize()) {
        Log::getInstance().writeText("Error: Texture, width or height to big\n");
        return false;
    }
    return true;
}

// False when the image cannot become a device texture (the reasons are logged).
bool Texture::fillDescription(TextureObjectDesc& desc) const {
    // Problems are collected instead of returning at the first, so one attempt logs them together.
    bool valid = true;
    if (image->bytesPerChannel != 1) {
        logNamed("Error: Texture, invalid component type, only unsigned byte supported (",
                 getName());
        valid = false;
    }
    const FormatChoice choice = choosePixelFormat(image->channels, image->layout);
    if (choice.error != nullptr) {
        logNamed(choice.error, getName());
        valid = false;
    } else if (choice.raw && !isExemptFromRawWarning(getName())) {
        logNamed("Warning (performance): Raw texture format (", getName());
    }
    desc.format = choice.format;
    desc.data = image->data;
    desc.width = image->width;
    desc.height = image->height;
    // Mipmaps stored in the file are passed on. A compressed image without them gets a count of 0,
    // and an uncompressed one keeps the description's default.
    if (image->numMipMaps > 0) {
        desc.mipmapCount = static_cast<i32>(image->numMipMaps);
        desc.hasMipmaps = true;
    } else if (isCompressed(choice.format)) {
        desc.mipmapCount = 0;
    }
    desc.minFilter = desc.magFilter = desc.mipFilter = TextureFilterLinear;
    desc.maxAnisotropy = 0;
    // Anisotropic filtering takes precedence: mipmaps then stay linearly filtered even without the
    // trilinear flag.
    if (anisotropy > 0) {
        desc.minFilter = desc.magFilter = TextureFilterAnisotropic;
        desc.maxAnisotropy = anisotropy;
    } else if (!(flags & TextureFlagTrilinear)) {
        desc.mipFilter = TextureFilterPoint;
    }
    if (!(flags & TextureFlagWrap)) desc.wrapU = desc.wrapV = desc.wrapW = TextureWrapClampToEdge;
    return valid;
}

bool Texture::streamIn(IRenderDevice* renderDevice, IAudioDevice*, LuaScriptSystem*) {
    if (streamed || !loaded) return streamed;
    if (renderDevice != nullptr && checkSize(*renderDevice)) {
        TextureObjectDesc desc;
        const bool valid = fillDescription(desc);
        if (image->textureType == ImageTexturePlain) {
            desc.type = TextureType2D;
        } else if (image->textureType == ImageTextureCube) {
            desc.type = TextureTypeCube;
        } else {
            logNamed("Error: Texture, invalid texture type (", getName());
        }
        // A type beyond the cube was only logged above, so it has to be kept from createTexture
        // here.
        if (valid && image->textureType <= ImageTextureCube) {
            deviceTexture = renderDevice->createTexture(desc);
            streamed = deviceTexture != nullptr;
        }
    }
    // Runs after failures too, a null device included, so another attempt needs load first.
    unload();
    return streamed;
}
