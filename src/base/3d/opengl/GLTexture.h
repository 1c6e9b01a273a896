#pragma once

#include "base/3d/ITextureObject.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/3d/opengl/GLFunctions.h"

#include <memory>

class GLRenderDevice;

// A texture in one OpenGL texture object. Formats the device cannot hold (compressed or
// floating-point ones without driver support, sizes beyond its limits) leave the object
// without an OpenGL texture: binding it binds texture 0.
class GLTexture : public ITextureObject {
public:
    GLTexture(const TextureObjectDesc& desc, GLRenderDevice* device);
    GLTexture(const GLTexture&) = delete;
    GLTexture& operator=(const GLTexture&) = delete;
    // Tells the device, which forgets the texture on every unit it was set on.
    ~GLTexture() override;

    TextureType getTextureType() const override { return type; }
    PixelFormat getPixelFormat() const override { return format; }
    u32 getWidth() const override { return width; }
    u32 getHeight() const override { return height; }
    u32 getFaceCount() const override { return getTextureFaceCount(type); }

    // Only whole level-0 locks of two-dimensional and volume textures are taken (the upload
    // at unlock takes the whole texture); any other lock is refused with an error line.
    void* lock(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom, u32 front, u32 back,
               LockOption option, LockedBox* out) override;
    void unlock(LockedBox* box) override;
    bool readImageData(void* destination, u32 face, PixelFormat requested) override;
    u32 getImageDataSize(PixelFormat requested) const override;

    GLenum getTarget() const { return target; }
    GLuint getName() const { return name; }
    u32 getUsage() const { return usage; }
    u32 getMipmapCount() const { return mipmapCount; }
    u32 getDepth() const { return depth; }

private:
    bool fitsDevice() const;
    void allocateEmpty() const;
    void applySampler(const TextureObjectDesc& desc) const;
    // Uploads every face from data (laid out as TextureObjectDesc::data describes) and, for
    // levels not given, generates them where the format allows.
    void upload(const u8* data, bool hasMipmaps) const;
    void uploadCompressed(const u8* data, bool hasMipmaps) const;
    void uploadLevel(u32 face, u32 level, const void* pixels) const;
    void limitLevels(u32 topLevel) const;
    void readDepthAsBytes(GLenum faceTarget, u8* destination) const;
    GLenum faceTarget(u32 face) const;
    bool isWholeLevelZero(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom, u32 front,
                          u32 back) const;

    GLRenderDevice* const device;
    const GLFunctions& gl;
    u32 usage;
    u32 width;
    u32 height;
    u32 depth;
    u32 mipmapCount = 0;
    TextureType type;
    PixelFormat format;
    GLenum target;
    GLuint name = 0;
    bool locked = false;
    LockOption lockOption = LockNormal;
    u8* lockData = nullptr;          // the locked texels: the device's scratch or lockOwned
    std::unique_ptr<u8[]> lockOwned; // a lock's own buffer when the scratch was taken
    u32 countedMemory = 0;
};
