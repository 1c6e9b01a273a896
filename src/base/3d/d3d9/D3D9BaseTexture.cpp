/*
 * Carries a Direct3D 9 texture from its description to the device and through device resets.
 * create picks the subclass, then init translates the description into fields, has the subclass
 * create the texture from them and uploads the initial data face by face. Those fields stay valid
 * afterwards: bind sends the sampler values, and onDeviceReset creates the texture again from the
 * sizes, format and usage. Locks share lockedFace and lockedLevel, which hold the latest lock
 * only, so one lock has to end before the next begins.
 */
#include "base/3d/d3d9/D3D9BaseTexture.h"

#include "base/3d/d3d9/D3D92DTexture.h"
#include "base/3d/d3d9/D3D93DTexture.h"
#include "base/3d/d3d9/D3D9CubeTexture.h"
#include "base/3d/d3d9/D3D9RenderDevice.h"
#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"
#include "base/3d/d3d9/D3D9RenderWindow.h"
#include "base/core/Log.h"

#include <algorithm>
#include <vector>

namespace {

const char* const errorSource = "src/base/3d/d3d9/D3D9BaseTexture";

bool isDepthFormat(PixelFormat format) {
    return (PixelFormatUtil::getDescription(format).flags & PFF_DEPTH) != 0;
}

// Levels below the top: the requested count, at most as many as halve the smallest side
// (depth only when above 1) while it is above 4.
u32 limitMipmapCount(i32 requested, u32 width, u32 height, u32 depth) {
    u32 smallest = std::min(width, height);
    if (depth > 1) smallest = std::min(smallest, depth);
    u32 limit = 0;
    for (; smallest > 4; smallest >>= 1)
        ++limit;
    // An explicit request is held to the same limit, unlike in resolveMipmapCount: 512 x 512 with
    // 9 requested gives 7, and 256 x 64 gives at most 4.
    return requested < 0 ? limit : std::min(static_cast<u32>(requested), limit);
}

u32 packBorderColor(const f32* rgba) {
    const auto channel = [](f32 value) { return static_cast<u32>(value * 255.0f) & 0xFF; };
    return channel(rgba[0]) << 24 | channel(rgba[1]) << 16 | channel(rgba[2]) << 8 |
           channel(rgba[3]);
}

PixelFormat storedFormatOf(PixelFormat requested) {
    // These three are converted to BGRA32 during upload, so the texture's bytes differ from the
    // format that getPixelFormat reports.
    if (requested == PF_BYTE_RGB24 || requested == PF_BYTE_BGR24 || requested == PF_BYTE_RGBA32)
        return PF_BYTE_BGRA32;
    return requested;
}

u32 bytesPerChannel(PixelFormat format) {
    const u32 channels = D3D9BaseTexture::channelCount(format);
    // The division drops the remainder: 2 bytes over 4 channels give 0, which marks a format whose
    // channels do not fill whole bytes and cannot be filtered here.
    return channels != 0 ? PixelFormatUtil::getDescription(format).bytesPerPixel / channels : 0;
}

bool canBuildMipMaps(PixelFormat format) {
    const u32 bytes = bytesPerChannel(format);
    return bytes == 1 || bytes == 2 || bytes == 4;
}

} // namespace

D3D9BaseTexture::D3D9BaseTexture(D3D9RenderDevice* device)
    : owner(device), device(device->getD3DDevice()) {}

D3D9BaseTexture::~D3D9BaseTexture() {
    // The class has two bases, so the cast settles which of the two addresses the device is given.
    owner->forgetObject(static_cast<ITextureObject*>(this));
    releaseTexture();
}

// The object returned has no Direct3D texture yet: init must succeed before it is used. The caller
// receives it as a plain pointer from new, or null for an unknown type.
D3D9BaseTexture* D3D9BaseTexture::create(D3D9RenderDevice* device, const TextureObjectDesc& desc) {
    switch (desc.type) {
    case TextureType1D:
    case TextureType2D:
        return new D3D92DTexture(device);
    case TextureTypeVolume:
        return new D3D93DTexture(device);
    case TextureTypeCube:
        return new D3D9CubeTexture(device);
    default:
        logErrorAt("D3D9BaseTexture::createTextureObject: Unknown texture type", errorSource,
                   __LINE__);
        return nullptr;
    }
}

u32 D3D9BaseTexture::channelCount(PixelFormat format) {
    switch (format) {
    case PF_L8:
    case PF_A8:
    case PF_L16:
    case PF_FLOAT_R16:
    case PF_FLOAT_R32:
    case PF_DEPTH16:
    case PF_DEPTH24:
    case PF_DEPTH32:
        return 1;
    case PF_BYTE_LA16:
        return 2;
    case PF_BYTE_RGB24:
    case PF_BYTE_BGR24:
    case PF_DXT1:
    case PF_FLOAT_RGB48:
    case PF_FLOAT_RGB96:
        return 3;
    case PF_UNKNOWN:
    case PF_COUNT:
        return 0;
    // Every format not listed counts as four channels, so a new one with fewer needs its own case
    // or its mipmaps would be built wrongly.
    default:
        return 4;
    }
}

bool D3D9BaseTexture::buildMipMaps(i32 levels, u8* destination, const u8* source,
                                   PixelFormat format, u32 width, u32 height, u32 depth) {
    const u32 channels = channelCount(format);
    if (levels < 0) {
        u32 count = 0;
        // A largest side of 5 starts at 4 and takes 3 steps, and 512 takes 9. The sides must be at
        // least 1, since 0 - 1 would wrap.
        for (u32 side = std::max({width, height, depth}) - 1; side > 0; side >>= 1)
            ++count; // ceil(log2(largest side))
        levels = static_cast<i32>(count);
    }
    const u32 count = static_cast<u32>(levels);
    switch (bytesPerChannel(format)) {
    case 1:
        generateMipMaps(1, destination, source, width, height, depth, channels, count);
        return true;
    case 2:
        generateMipMaps(1, reinterpret_cast<u16*>(destination),
                        reinterpret_cast<const u16*>(source), width, height, depth, channels,
                        count);
        return true;
    case 4:
        generateMipMaps(reinterpret_cast<u32*>(destination), reinterpret_cast<const u32*>(source),
                        width, height, depth, channels, count);
        return true;
    default:
        logErrorAt("D3D9BaseTexture:buildMipMaps: Unknown pixel format, mipmap generation failed",
                   errorSource, __LINE__);
        return false;
    }
}

bool D3D9BaseTexture::init(const TextureObjectDesc& desc) {
    // Sides that the type does not use are forced to 1, whatever the description says, so the
    // level count and the upload loop can treat each type as a volume.
    width = std::max<u32>(1, desc.width);
    height = desc.type == TextureType1D ? 1 : std::max<u32>(1, desc.height);
    depth = desc.type == TextureTypeVolume ? std::max<u32>(1, desc.depth) : 1;
    mipmapCount = limitMipmapCount(desc.mipmapCount, width, height, depth);
    borderColor = packBorderColor(desc.borderColor);
    addressU = D3D9RenderDeviceUtil::toAddress(desc.wrapU);
    addressV = D3D9RenderDeviceUtil::toAddress(desc.wrapV);
    addressW = D3D9RenderDeviceUtil::toAddress(desc.wrapW);
    minFilter = D3D9RenderDeviceUtil::toFilter(desc.minFilter);
    magFilter = D3D9RenderDeviceUtil::toFilter(desc.magFilter);
    mipFilter = D3D9RenderDeviceUtil::toMipFilter(desc.mipFilter);
    maxAnisotropy = desc.maxAnisotropy;

    requestedFormat = desc.format;
    storedFormat = storedFormatOf(desc.format);
    managed = true;
    usage = 0;
    if ((desc.usage & UsageWriteOnly) != 0) usage |= D3DUSAGE_WRITEONLY;
    if ((desc.usage & UsageDynamic) != 0) {
        usage |= D3DUSAGE_DYNAMIC;
        // Direct3D 9 does not allow dynamic textures in the managed pool, so this one has to be
        // recreated after a device reset.
        managed = false;
    }
    if ((desc.usage & UsageRenderTarget) != 0) {
        managed = false;
        renderTarget = true;
        // Assigned rather than added: a render target drops the write-only and dynamic flags
        // gathered above. Render targets must also live in the default pool, hence managed is
        // false.
        usage = isDepthFormat(storedFormat) ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
    }
    if (storedFormat == PF_UNKNOWN ||
        D3D9RenderDeviceUtil::toD3DFormat(storedFormat) == D3DFMT_UNKNOWN) {
        logErrorAt("D3D9BaseTexture::init: Requested texture format not supported", errorSource,
                   __LINE__);
        return false;
    }
    const bool upload = desc.data != nullptr;
    // Refused before anything is created, so a failure here leaves no Direct3D texture behind.
    if (upload && (renderTarget || isDepthFormat(storedFormat))) {
        logErrorAt("D3D9BaseTexture::init: Texture upload not supported for render targets and "
                   "depth textures",
                   errorSource, __LINE__);
        return false;
    }
    // Data without mipmaps that the processor cannot filter (compressed formats) gives a
    // texture of its top level only, rather than levels that nothing would fill.
    if (upload && !desc.hasMipmaps && !canBuildMipMaps(requestedFormat)) mipmapCount = 0;
    if (!createD3DTexture()) {
        logErrorAt("D3D9BaseTexture::init: Creation of texture with checked formats failed",
                   errorSource, __LINE__);
        return false;
    }
    if (upload) {
        const u8* source = static_cast<const u8*>(desc.data);
        // uploadFace moves source on, so the faces must follow each other in the data. After a
        // failure the texture stays until the destructor releases it.
        for (u32 face = 0; face < getFaceCount(); ++face)
            if (!uploadFace(source, face, desc.hasMipmaps)) return false;
    }
    // Managed textures are restored by Direct3D itself and need no listener. Registering comes
    // last, so a failed init does not leave this object in the window's list.
    if (!managed && owner->getWindow() != nullptr) owner->getWindow()->addDeviceLostListener(this);
    return true;
}

bool D3D9BaseTexture::uploadFace(const u8*& source, u32 face, bool dataHasMipmaps) {
    std::vector<u8> chain;
    // The chain holds only the levels below the top one, built in the requested format; the loop
    // converts them to the stored format like supplied data.
    if (!dataHasMipmaps && mipmapCount > 0) {
        const u32 texelBytes = PixelFormatUtil::getDescription(requestedFormat).bytesPerPixel;
        chain.resize(getMipChainTexelCount(1, width, height, depth, mipmapCount, texelBytes));
        buildMipMaps(static_cast<i32>(mipmapCount), chain.data(), source, requestedFormat, width,
                     height, depth);
    }
    const u8* levelSource = source;
    for (u32 level = 0; level <= mipmapCount; ++level) {
        const u32 w = getMipmapSide(width, level);
        const u32 h = getMipmapSide(height, level);
        const u32 d = getMipmapSide(depth, level);
        // Level 0 comes from the caller's data; from level 1 on, the pointer runs through the
        // chain built above.
        if (level == 1 && !dataHasMipmaps) levelSource = chain.data();
        D3DLOCKED_BOX locked;
        if (!lockLevel(face, level, D3DLOCK_DISCARD, locked)) return false;
        // The row pitch of the lock is passed on because Direct3D may pad rows beyond the width of
        // the level.
        PixelFormatUtil::convertPixelFormat(levelSource, requestedFormat, 0,
                                            static_cast<u8*>(locked.pBits), storedFormat,
                                            static_cast<u32>(locked.RowPitch), w, h, d);
        unlockD3DLevel(face, level);
        const u32 levelBytes = PixelFormatUtil::getMemorySize(requestedFormat, w, h, d);
        levelSource += levelBytes;
        // With built levels only the top level was read from the caller's data, so source moves
        // past that alone; with supplied ones it moves past each level read. The next face starts
        // there.
        if (level == 0 || dataHasMipmaps) source += levelBytes;
        if (w == 1 && h == 1 && d == 1) break;
    }
    return true;
}

// Notes the face and level only after success, so a failed attempt leaves the values of the
// previous lock in place.
bool D3D9BaseTexture::lockLevel(u32 face, u32 level, u32 flags, D3DLOCKED_BOX& out) {
    if (texture == nullptr || !lockD3DLevel(face, level, flags, out) || out.pBits == nullptr)
        return false;
    lockedFace = face;
    lockedLevel = level;
    return true;
}

void D3D9BaseTexture::releaseTexture() {
    if (texture != nullptr) texture->Release();
    texture = nullptr;
}

// Writes RGB24 whatever format is asked for, so destination needs getImageDataSize bytes. Only
// level 0 of one face is read, and false means that it could not be locked.
bool D3D9BaseTexture::readImageData(void* destination, u32 face, PixelFormat) {
    D3DLOCKED_BOX locked;
    if (!lockLevel(face, 0, D3DLOCK_READONLY, locked)) return false;
    // The level holds the stored format, whatever was requested.
    PixelFormatUtil::convertPixelFormat(static_cast<const u8*>(locked.pBits), storedFormat,
                                        static_cast<u32>(locked.RowPitch),
                                        static_cast<u8*>(destination), PF_BYTE_RGB24, 0, width,
                                        height, depth);
    unlockD3DLevel(face, 0);
    return true;
}

u32 D3D9BaseTexture::getImageDataSize(PixelFormat) const {
    // One face at three bytes per texel, to match readImageData: 64 x 64 gives 12288.
    return width * height * depth * 3;
}

void D3D9BaseTexture::bind(u32 unit) {
    owner->setSamplerState(unit, D3DSAMP_BORDERCOLOR, borderColor);
    owner->setSamplerState(unit, D3DSAMP_ADDRESSU, addressU);
    owner->setSamplerState(unit, D3DSAMP_ADDRESSV, addressV);
    owner->setSamplerState(unit, D3DSAMP_ADDRESSW, addressW);
    owner->setSamplerState(unit, D3DSAMP_MINFILTER, minFilter);
    owner->setSamplerState(unit, D3DSAMP_MAGFILTER, magFilter);
    owner->setSamplerState(unit, D3DSAMP_MIPFILTER, mipFilter);
    // Sent only when a filter uses it; otherwise the unit keeps its earlier value, which the other
    // filters ignore.
    if (minFilter == D3DTEXF_ANISOTROPIC || magFilter == D3DTEXF_ANISOTROPIC)
        owner->setSamplerState(unit, D3DSAMP_MAXANISOTROPY, maxAnisotropy);
    device->SetTexture(unit, texture);
}

bool D3D9BaseTexture::bindRenderTarget(u32 index, u32 face, u32) {
    IDirect3DSurface9* const surface = getSurface(face);
    if (surface == nullptr) return false;
    // A depth texture goes to the single depth-stencil surface, so index matters for colour
    // targets only.
    const HRESULT result = isDepthFormat(storedFormat) ? device->SetDepthStencilSurface(surface)
                                                       : device->SetRenderTarget(index, surface);
    // Drops the reference that getSurface added; the device holds its own while the surface is
    // bound. Keeping it would leave a default-pool surface alive and make a device reset fail.
    surface->Release();
    return !FAILED(result);
}

void D3D9BaseTexture::unbindRenderTarget(u32 index) {
    // Direct3D 9 does not accept null for target 0, so that one stays until another surface
    // replaces it.
    if (index >= 1) device->SetRenderTarget(index, nullptr);
}

void D3D9BaseTexture::onDeviceLost() {
    // A device reset fails while default-pool textures are still alive, so they must go before it.
    if (!managed) releaseTexture();
}

bool D3D9BaseTexture::onDeviceReset() {
    if (managed) return true;
    // Releases whatever is still held, so that createD3DTexture does not overwrite a live pointer.
    // The new texture has no contents, as the initial data is not kept.
    releaseTexture();
    return createD3DTexture();
}
