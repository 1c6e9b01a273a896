/*
 * Keeps a texture in one OpenGL texture object and moves texels between it and client memory. The
 * constructor settles the mipmap count, checks the size, then creates, fills and configures the
 * object; a refused texture keeps name 0, which the destructor, lock and readImageData test for. A
 * lock hands out a client-side buffer, and unlock sends it through the same upload path as the
 * constructor. The allocation, sampler and upload helpers act on whatever is bound to the target,
 * so their callers bind the texture first.
 */
#include "base/3d/opengl/GLTexture.h"

#include "base/3d/opengl/GLRenderDevice.h"
#include "base/3d/opengl/GLTextureFormat.h"
#include "base/3d/opengl/GLTextureMipmaps.h"
#include "base/core/Log.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

bool hasFlag(PixelFormat format, u32 flag) {
    return (PixelFormatUtil::getDescription(format).flags & flag) != 0;
}

void logRefusal(const char* what) {
    Log::getInstance().writeText("Error: GLTexture::").writeText(what).writeText("\n");
}

} // namespace

GLTexture::GLTexture(const TextureObjectDesc& desc, GLRenderDevice* owner)
    : device(owner), gl(owner->functions()), usage(desc.usage), width(std::max(desc.width, 1u)),
      height(std::max(desc.height, 1u)), depth(std::max(desc.depth, 1u)), type(desc.type),
      format(desc.format), target(getGLTextureTarget(desc.type)) {
    // Returning early leaves name and countedMemory at 0, so the destructor stops before it
    // deletes or uncounts anything.
    if (hasFlag(format, PFF_COMPRESSED) && !device->supportsDxtCompression()) return;
    if (hasFlag(format, PFF_FLOAT) && !device->supportsFloatTextures()) {
        Log::getInstance().writeText(
            "GLTexture::GLTexture: Current video card does not support floating point textures\n");
        return;
    }
    // Has to be settled before fitsDevice, which sizes the whole chain. The count leaves out level
    // 0: a value of 3 means levels 0 to 3.
    mipmapCount = resolveMipmapCount(desc.mipmapCount, width, height, depth);
    if (!fitsDevice()) {
        Log::getInstance()
            .writeText("Error: GLTexture::GLTexture: a texture of ")
            .writeUInt(width)
            .writeText("x")
            .writeUInt(height)
            .writeText("x")
            .writeUInt(depth)
            .writeText(" is larger than the device can hold\n");
        return;
    }
    gl.glGenTextures(1, &name);
    gl.glBindTexture(target, name);
    // OpenGL's default maximum level is 1000, so without this a mipmapping filter would treat a
    // texture whose chain stops earlier as incomplete.
    gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(mipmapCount));
    if (desc.data != nullptr)
        upload(static_cast<const u8*>(desc.data), desc.hasMipmaps);
    else
        allocateEmpty();
    applySampler(desc);
    if (hasFlag(format, PFF_DEPTH)) {
        // Sampling then returns the result of comparing the r coordinate with the stored depth,
        // passing when r is less than or equal, instead of the depth itself.
        gl.glTexParameteri(target, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
        gl.glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC_ARB, GL_LEQUAL);
    }
    if (desc.minFilter == TextureFilterAnisotropic || desc.magFilter == TextureFilterAnisotropic)
        gl.glTexParameterf(
            target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
            static_cast<GLfloat>(std::min(device->getMaxAnisotropy(), desc.maxAnisotropy)));
    // Remembered so that the destructor takes off exactly the amount added here.
    countedMemory = PixelFormatUtil::getMemorySize(format, width, height, depth);
    device->countTextureMemory(countedMemory, true);
}

GLTexture::~GLTexture() {
    // Stands before the name test, so that a texture without an OpenGL object is forgotten by the
    // device too.
    device->forgetObject(this);
    // A texture destroyed while still locked gives up its buffer here.
    device->releaseScratch(lockData);
    if (name == 0) return;
    gl.glDeleteTextures(1, &name);
    device->countTextureMemory(countedMemory, false);
}

// Every side within the driver's limit, and the whole chain of every face addressable in
// the 32 bits that sizes, counters and the mipmap buffer use.
bool GLTexture::fitsDevice() const {
    const u32 limit = device->getMaxTextureSize();
    // A limit of 0 skips the test of the sides and leaves only the total size to decide.
    if (limit != 0 && std::max({width, height, depth}) > limit) return false;
    TextureObjectDesc chain;
    chain.width = width;
    chain.height = height;
    chain.depth = depth;
    chain.type = type;
    chain.format = format;
    chain.mipmapCount = static_cast<i32>(mipmapCount);
    // A single 32768 x 32768 level of 4-byte pixels takes 4294967296 bytes, one more than the
    // largest u32, and is refused.
    return computeTextureMemorySize(chain) <= std::numeric_limits<u32>::max();
}

GLenum GLTexture::faceTarget(u32 face) const {
    // The six cube face targets are consecutive values, so face 2 gives
    // GL_TEXTURE_CUBE_MAP_POSITIVE_Y. Other types have one target for both binding and uploading.
    return type == TextureTypeCube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
}

void GLTexture::allocateEmpty() const {
    if (hasFlag(format, PFF_COMPRESSED)) return;
    const GLPixelFormat& gf = getGLPixelFormat(format);
    // Render targets are only drawn into: their storage needs no particular client format.
    const bool renderTarget = (usage & UsageRenderTarget) && !hasFlag(format, PFF_DEPTH);
    // No texels are read through a null pointer, but OpenGL still checks the client format against
    // the internal one. Depth textures therefore keep their own format: GL_RGBA does not go with a
    // depth internal format.
    const GLenum clientFormat = renderTarget ? GL_RGBA : gf.format;
    const GLenum clientType = renderTarget ? GL_UNSIGNED_BYTE : gf.type;
    const GLint internal = static_cast<GLint>(gf.internalFormat);
    for (u32 face = 0; face < getFaceCount(); ++face) {
        if (type == TextureType1D)
            gl.glTexImage1D(target, 0, internal, width, 0, clientFormat, clientType, nullptr);
        else if (type == TextureTypeVolume)
            gl.glTexImage3D(target, 0, internal, width, height, depth, 0, clientFormat, clientType,
                            nullptr);
        else
            gl.glTexImage2D(faceTarget(face), 0, internal, width, height, 0, clientFormat,
                            clientType, nullptr);
    }
}

void GLTexture::applySampler(const TextureObjectDesc& desc) const {
    gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                       static_cast<GLint>(getGLMinFilter(desc.minFilter, desc.mipFilter)));
    if (const GLenum mag = getGLMagFilter(desc.magFilter))
        gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(mag));
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(getGLWrap(desc.wrapU)));
    gl.glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(getGLWrap(desc.wrapV)));
    const bool volume = type == TextureTypeVolume;
    if (volume)
        gl.glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(getGLWrap(desc.wrapW)));
    // wrapW counts only for volume textures, the one type whose third coordinate is set above. The
    // border colour is sent only when an axis in use can show it.
    const bool border = desc.wrapU == TextureWrapClampToBorder ||
                        desc.wrapV == TextureWrapClampToBorder ||
                        (volume && desc.wrapW == TextureWrapClampToBorder);
    if (border) gl.glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, desc.borderColor);
}

// Uncompressed levels only. Rows are read without padding, which holds because upload sets the
// unpack alignment to 1 around its calls.
void GLTexture::uploadLevel(u32 face, u32 level, const void* pixels) const {
    const GLPixelFormat& gf = getGLPixelFormat(format);
    const GLint internal = static_cast<GLint>(gf.internalFormat);
    const GLsizei w = getMipmapSide(width, level), h = getMipmapSide(height, level);
    if (type == TextureType1D)
        gl.glTexImage1D(target, level, internal, w, 0, gf.format, gf.type, pixels);
    else if (type == TextureTypeVolume)
        gl.glTexImage3D(target, level, internal, w, h, getMipmapSide(depth, level), 0, gf.format,
                        gf.type, pixels);
    else
        gl.glTexImage2D(faceTarget(face), level, internal, w, h, 0, gf.format, gf.type, pixels);
}

// Levels above topLevel have no storage: the texture is kept complete without them.
void GLTexture::limitLevels(u32 topLevel) const {
    // The constructor has already set the maximum to mipmapCount, so only a shorter chain needs a
    // new value. With topLevel 0 the texture counts as complete with level 0 alone.
    if (topLevel != mipmapCount)
        gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(topLevel));
}

void GLTexture::uploadCompressed(const u8* data, bool hasMipmaps) const {
    // The software filters cannot work on compressed blocks, so levels that are not supplied are
    // left out instead of being generated.
    const u32 topLevel = hasMipmaps ? mipmapCount : 0;
    const GLenum internal = getGLPixelFormat(format).internalFormat;
    for (u32 face = 0; face < getFaceCount(); ++face) {
        for (u32 level = 0; level <= topLevel; ++level) {
            const u32 w = getMipmapSide(width, level), h = getMipmapSide(height, level),
                      d = getMipmapSide(depth, level);
            // Compressed sizes go by whole blocks: a 2 x 2 DXT level still occupies a full 4 x 4
            // block. The size is both what OpenGL is told and the step to the next level, so an
            // error here would shift every later level and face.
            const u32 size = PixelFormatUtil::getMemorySize(format, w, h, d);
            if (type == TextureType1D)
                gl.glCompressedTexImage1DARB(target, level, internal, w, 0, size, data);
            else if (type == TextureTypeVolume)
                gl.glCompressedTexImage3DARB(target, level, internal, w, h, d, 0, size, data);
            else
                gl.glCompressedTexImage2DARB(faceTarget(face), level, internal, w, h, 0, size,
                                             data);
            data += size;
        }
    }
    limitLevels(topLevel);
}

// Level 0 always comes from data. Smaller levels come from data when hasMipmaps is set, from a
// generated chain when the format allows it, and otherwise do not exist. Expects the texture to be
// bound.
void GLTexture::upload(const u8* data, bool hasMipmaps) const {
    if (hasFlag(format, PFF_COMPRESSED)) return uploadCompressed(data, hasMipmaps);
    const u32 faces = getFaceCount();
    const u32 bytesPerPixel = PixelFormatUtil::getDescription(format).bytesPerPixel;
    // Widened to 64 bits before multiplying, so the product is not cut to 32 bits on the way.
    const u64 levelZeroSize = u64{width} * height * depth * bytesPerPixel;
    const bool generate = !hasMipmaps && mipmapCount > 0 && canGenerateMipMaps(format);
    const u32 topLevel = hasMipmaps || generate ? mipmapCount : 0;
    std::unique_ptr<u8[]> chain;
    if (generate) {
        // The count starts at level 1, because level 0 is uploaded straight from data and needs no
        // copy.
        chain.reset(new u8[u64{getMipChainTexelCount(1, width, height, depth, mipmapCount, faces)} *
                           bytesPerPixel]);
        generateTextureMipMaps(format, faces, chain.get(), data, width, height, depth, mipmapCount);
    }
    // With the default alignment of 4, OpenGL would expect a row of five 3-byte pixels to take 16
    // bytes instead of 15, and the image would come out skewed.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const u8* next = data;
    const u8* generated = chain.get();
    for (u32 face = 0; face < faces; ++face) {
        // Supplied mipmaps follow their own face, so the next face starts where the last level
        // ended; without them the faces' top levels lie side by side. For a 4 x 4 cube texture
        // with 4-byte pixels and 2 mipmaps, a face with its levels takes 64 + 16 + 4 = 84 bytes,
        // so face 1 starts at byte 84; without supplied mipmaps it starts at byte 64.
        const u8* levelZero = hasMipmaps ? next : data + face * levelZeroSize;
        uploadLevel(face, 0, levelZero);
        next = levelZero + levelZeroSize;
        for (u32 level = 1; level <= topLevel; ++level) {
            // A reference to the pointer, so that the step below moves next or generated itself.
            // The generated pointer is not reset between faces, because the chain holds the levels
            // of all faces in a row.
            const u8*& source = hasMipmaps ? next : generated;
            uploadLevel(face, level, source);
            source += u64{getMipmapSide(width, level)} * getMipmapSide(height, level) *
                      getMipmapSide(depth, level) * bytesPerPixel;
        }
    }
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    limitLevels(topLevel);
}

bool GLTexture::isWholeLevelZero(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom,
                                 u32 front, u32 back) const {
    // A volume lock has to cover every slice. A 2D lock may pass back as 0 or 1, since callers can
    // describe its single slice either way.
    const bool wholeDepth = type == TextureTypeVolume ? front == 0 && back == depth : back <= 1;
    return face == 0 && level == 0 && left == 0 && top == 0 && right == width && bottom == height &&
           front == 0 && wholeDepth;
}

void* GLTexture::lock(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom, u32 front,
                      u32 back, LockOption option, LockedBox* out) {
    if (out == nullptr) return nullptr;
    if (locked) {
        logRefusal("lock: the texture is already locked");
        return nullptr;
    }
    if (name == 0 || (type != TextureType2D && type != TextureTypeVolume) ||
        !isWholeLevelZero(face, level, left, top, right, bottom, front, back)) {
        logRefusal("lock: only whole level-0 locks of 2D and volume textures are supported");
        return nullptr;
    }
    // Nothing is written to out before this point, so a refused lock leaves the caller's box as it
    // was.
    out->width = std::max(right - left, 1u);
    out->height = std::max(bottom - top, 1u);
    // A 2D lock with back 0 still counts as one slice; without the minimum its depth would be 0.
    out->depth = std::max(back - front, 1u);
    out->rowPitch = PixelFormatUtil::getMemorySize(format, out->width, 1, 1);
    out->slicePitch = type == TextureTypeVolume
                          ? PixelFormatUtil::getMemorySize(format, out->width, out->height, 1)
                          : 0;
    const u32 size = PixelFormatUtil::getMemorySize(format, out->width, out->height, out->depth);
    lockData = device->acquireScratch(size);
    if (lockData == nullptr) {
        lockOwned.reset(new u8[size]);
        lockData = lockOwned.get();
    }
    locked = true;
    lockOption = option;
    out->data = lockData;
    return lockData;
}

void GLTexture::unlock(LockedBox* box) {
    if (!locked) return;
    // A read-only lock leaves the texture untouched: whatever the caller did to the buffer is
    // dropped.
    if (lockOption != LockReadOnly) {
        gl.glBindTexture(target, name);
        // The buffer holds level 0 alone, so passing false rebuilds the smaller levels from the
        // new texels. Where the format has no filter, the texture is limited to level 0, so that
        // old mipmaps are not sampled with the new image.
        upload(lockData, false);
        gl.glBindTexture(target, 0);
    }
    // Called for both kinds of buffer, so releaseScratch also receives pointers that came from
    // lockOwned.
    device->releaseScratch(lockData);
    lockOwned.reset();
    lockData = nullptr;
    locked = false;
    if (box != nullptr) box->data = nullptr;
}

u32 GLTexture::getImageDataSize(PixelFormat requested) const {
    // Counts level 0 of one face, which is what one readImageData call writes; a cube texture
    // takes one call per face.
    return PixelFormatUtil::getMemorySize(requested != PF_UNKNOWN ? requested : format, width,
                                          height, depth);
}

bool GLTexture::readImageData(void* destination, u32 face, PixelFormat requested) {
    if (requested == PF_UNKNOWN) requested = format;
    const bool ownCompressed = hasFlag(format, PFF_COMPRESSED);
    // Blocks are read as stored: another block format would not fit the destination.
    if (ownCompressed ? requested != format : hasFlag(requested, PFF_COMPRESSED)) return false;
    if (name == 0 || face >= getFaceCount()) return false;
    const bool depthAsColor = hasFlag(format, PFF_DEPTH) && !hasFlag(requested, PFF_DEPTH);
    // The grey conversion writes three bytes for each texel, so no other colour layout would match
    // the destination.
    if (depthAsColor && requested != PF_BYTE_RGB24) return false;
    gl.glBindTexture(target, name);
    // A cube texture is bound as a whole but read one face at a time, so the read target differs
    // from the bind target.
    const GLenum readTarget = faceTarget(face);
    if (ownCompressed) {
        gl.glGetCompressedTexImageARB(readTarget, 0, destination);
        return true;
    }
    // Rows are packed without padding, as getImageDataSize counts them.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (depthAsColor) {
        readDepthAsBytes(readTarget, static_cast<u8*>(destination));
    } else {
        const GLPixelFormat& gf = getGLPixelFormat(requested);
        gl.glGetTexImage(readTarget, 0, gf.format, gf.type, destination);
    }
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return true;
}

// Depths scaled from their own range to 0..255 (a uniform image to 0..1), grey in RGB.
void GLTexture::readDepthAsBytes(GLenum readTarget, u8* destination) const {
    std::vector<f32> depths(size_t{width} * height * depth);
    gl.glGetTexImage(readTarget, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    // Depths read back lie between 0 and 1, so the first value replaces this start for low, and 0
    // is a sufficient start for high.
    f32 low = std::numeric_limits<f32>::max();
    f32 high = 0.0f;
    for (const f32 value : depths) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    // A uniform image has no range to stretch and would divide by zero below.
    if (high == low) {
        low = 0.0f;
        high = 1.0f;
    }
    for (const f32 value : depths) {
        // With depths from 0.5 to 1.0, a depth of 0.75 gives 0.25 / 0.5 * 255 = 127.5, cut to 127.
        // The nearest depth always comes out as 0 and the farthest as 255, unless the image is
        // uniform.
        const u8 grey = static_cast<u8>((value - low) / (high - low) * 255.0f);
        destination[0] = destination[1] = destination[2] = grey;
        destination += 3;
    }
}
