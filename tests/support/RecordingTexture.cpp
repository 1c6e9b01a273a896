/*
 * Keeps a whole texture in one byte array and finds each face and level in it by summing level
 * sizes. The constructor fills the array, lock hands out pointers into it, and readImageData
 * converts level 0 of one face out of it. The device is told of the memory held and of lock
 * misuse, and must outlive the texture.
 */
#include "support/RecordingTexture.h"

#include "support/RecordingRenderDevice.h"

#include <cstring>

namespace {

// The description without the caller's data pointer, which is not valid after creation.
TextureObjectDesc withoutData(TextureObjectDesc desc) {
    // desc is a copy, so the caller's description keeps its pointer.
    desc.data = nullptr;
    return desc;
}

} // namespace

RecordingTexture::RecordingTexture(RecordingRenderDevice& device, const TextureObjectDesc& source)
    : desc(withoutData(source)), texels(computeTextureMemorySize(source)), device(device) {
    device.textureMemory += static_cast<u32>(texels.size());
    device.objectCreated();
    // The pointer is taken from source because desc has lost it; without data the texels stay
    // zero.
    if (source.data == nullptr) return;
    const u8* data = static_cast<const u8*>(source.data);
    if (desc.hasMipmaps) {
        std::memcpy(texels.data(), data, texels.size());
        return;
    }
    const u64 levelSize = getLevelSize(0);
    // The source holds the faces' level 0 back to back, but texels has the smaller levels between
    // them. With levels of 64, 16 and 4 bytes, face 2 is read at 128 and stored at 168.
    for (u32 face = 0; face < getFaceCount(); ++face)
        std::memcpy(texels.data() + getLevelOffset(face, 0), data + face * levelSize, levelSize);
}

RecordingTexture::~RecordingTexture() {
    // Balances the constructor only while texels keeps its size.
    device.textureMemory -= static_cast<u32>(texels.size());
    device.objectDestroyed();
}

u64 RecordingTexture::getLevelSize(u32 level) const {
    return PixelFormatUtil::getMemorySize64(desc.format, getMipmapSide(desc.width, level),
                                            getMipmapSide(desc.height, level),
                                            getMipmapSide(desc.depth, level));
}

u64 RecordingTexture::getLevelOffset(u32 face, u32 level) const {
    const u64 faceSize = texels.size() / getFaceCount();
    u64 offset = face * faceSize;
    for (u32 l = 0; l < level; ++l)
        offset += getLevelSize(l);
    return offset;
}

void* RecordingTexture::lock(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom,
                             u32 front, u32 back, LockOption, LockedBox* out) {
    const u32 width = getMipmapSide(desc.width, level);
    const u32 height = getMipmapSide(desc.height, level);
    const u32 depth = getMipmapSide(desc.depth, level);
    // Boxes are half-open: right may equal width, but an empty box is refused. A refusal leaves
    // out and the lock state untouched.
    if (out == nullptr || locked || face >= getFaceCount() ||
        level > static_cast<u32>(desc.mipmapCount) || left >= right || right > width ||
        top >= bottom || bottom > height || front >= back || back > depth) {
        device.addViolation("texture lock out of range or twice");
        return nullptr;
    }
    locked = true;
    ++lockCount;
    out->width = right - left;
    out->height = bottom - top;
    out->depth = back - front;
    // The pitch spans the full level, not the box, so that adding it reaches the same column one
    // row down.
    out->rowPitch = PixelFormatUtil::getMemorySize(desc.format, width, 1, 1);
    const u32 slicePitch = PixelFormatUtil::getMemorySize(desc.format, width, height, 1);
    out->slicePitch = desc.type == TextureTypeVolume ? slicePitch : 0;
    // Compressed rows are rows of 4x4 blocks: the sizes of the rows above and the texels to
    // the left give the offset for block-aligned boxes too.
    const u64 offset = getLevelOffset(face, level) + u64{front} * slicePitch +
                       PixelFormatUtil::getMemorySize64(desc.format, width, top, 1) +
                       PixelFormatUtil::getMemorySize64(desc.format, left, 1, 1);
    // With 8-byte blocks in a level 8 texels wide, left 4 and top 4 add 8 + 16 = 24 bytes, the
    // start of the fourth block.
    out->data = texels.data() + offset;
    return out->data;
}

void RecordingTexture::unlock(LockedBox*) {
    if (!locked) device.addViolation("texture unlocked without a lock");
    locked = false;
}

bool RecordingTexture::readImageData(void* destination, u32 face, PixelFormat format) {
    if (face >= getFaceCount()) return false;
    const PixelFormat target = format == PF_UNKNOWN ? desc.format : format;
    // destination must have room for getImageDataSize(format) bytes.
    PixelFormatUtil::convertPixelFormat(texels.data() + getLevelOffset(face, 0), desc.format, 0,
                                        static_cast<u8*>(destination), target, 0, desc.width,
                                        desc.height, desc.depth);
    return true;
}

u32 RecordingTexture::getImageDataSize(PixelFormat format) const {
    const PixelFormat target = format == PF_UNKNOWN ? desc.format : format;
    return PixelFormatUtil::getMemorySize(target, desc.width, desc.height, desc.depth);
}
