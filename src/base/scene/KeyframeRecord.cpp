/*
 * Builds and reads keyframes stored as a header followed directly by the parts they hold. create
 * sizes the block with blockSize and records where rotation and scale begin; the getters test the
 * mask before they use those offsets. Such blocks come from raw operator new, so they must be
 * released through destroy.
 */
#include "base/scene/KeyframeRecord.h"

#include <cstring>
#include <new>

namespace {

constexpr u32 TranslationSize = 12;
constexpr u32 RotationSize = 8;
constexpr u32 ScaleSize = 12;

} // namespace

// Translation and rotation without scale take 8 + 12 + 8 = 28 bytes; all three parts take 40.
u32 KeyframeRecord::blockSize(u16 mask) {
    return sizeof(KeyframeRecord) + ((mask & KeyframeTranslation) ? TranslationSize : 0) +
           ((mask & KeyframeRotation) ? RotationSize : 0) + ((mask & KeyframeScale) ? ScaleSize : 0);
}

i16 KeyframeRecord::quantize(f32 value) {
    // 0.5 becomes 16383.5 + 0.5 = 16384, and -1 becomes -32766.5, cut to -32766. The limits are
    // tested before the cast because converting an out-of-range float is undefined.
    const f32 scaled = value * 32767.0f + 0.5f;
    if (!(scaled > -32768.0f)) return -32767; // NaN and values beyond -1 saturate
    if (scaled >= 32767.0f) return 32767;
    return static_cast<i16>(scaled);
}

KeyframeRecord* KeyframeRecord::create(f32 time, u16 mask, const Vector3& translation,
                                       const Quaternion& rotation, const Vector3& scale,
                                       bool visible) {
    void* const block = ::operator new(blockSize(mask));
    KeyframeRecord* const record = new (block) KeyframeRecord;
    record->time = time;
    record->mask = visible ? mask | KeyframeVisible : mask & ~KeyframeVisible;
    // With translation and rotation present the offsets are 12 and 20; with scale alone both are
    // 0.
    record->rotationOffset = (mask & KeyframeTranslation) ? TranslationSize : 0;
    record->scaleOffset = record->rotationOffset + ((mask & KeyframeRotation) ? RotationSize : 0);
    if (mask & KeyframeTranslation) std::memcpy(record->data(), &translation, TranslationSize);
    if (mask & KeyframeRotation) {
        // Packed lane by lane because Quaternion keeps w first, while the record stores it last.
        const i16 packed[4] = {quantize(rotation.x), quantize(rotation.y), quantize(rotation.z),
                               quantize(rotation.w)};
        std::memcpy(record->data() + record->rotationOffset, packed, RotationSize);
    }
    if (mask & KeyframeScale) std::memcpy(record->data() + record->scaleOffset, &scale, ScaleSize);
    return record;
}

void KeyframeRecord::destroy(KeyframeRecord* record) {
    if (record == nullptr) return;
    record->~KeyframeRecord();
    ::operator delete(record);
}

Vector3 KeyframeRecord::getTranslation() const {
    Vector3 v = {0.0f, 0.0f, 0.0f};
    if (mask & KeyframeTranslation) std::memcpy(&v, data(), TranslationSize);
    return v;
}

Float4 KeyframeRecord::getRotationLanes() const {
    if (!(mask & KeyframeRotation)) return Float4{0.0f, 0.0f, 0.0f, 1.0f};
    typedef i16 Short4 __attribute__((vector_size(8)));
    Short4 packed;
    // Copied rather than read in place: after a translation the rotation starts 20 bytes into the
    // block, which is not a multiple of the vector's 8-byte alignment.
    std::memcpy(&packed, data() + rotationOffset, RotationSize);
    return __builtin_convertvector(packed, Float4) / 32767.0f;
}

Quaternion KeyframeRecord::getRotation() const {
    return quaternionFromLanes(getRotationLanes());
}

// A missing scale reads as 0, not 1; getParts tells it from a stored zero.
Vector3 KeyframeRecord::getScale() const {
    Vector3 v = {0.0f, 0.0f, 0.0f};
    if (mask & KeyframeScale) std::memcpy(&v, data() + scaleOffset, ScaleSize);
    return v;
}
