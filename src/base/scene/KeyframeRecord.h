#pragma once

#include "base/util/MathTypes.h"
#include "base/util/MatrixMath.h"
#include "base/util/Types.h"

// Quaternions as four lanes x, y, z, w, for the sampling loops.
inline f32 dotLanes(Float4 a, Float4 b) {
    const Float4 p = a * b;
    return p[3] + p[0] + p[1] + p[2]; // w first, as the Quaternion functions sum
}

inline Quaternion quaternionFromLanes(Float4 q) {
    return {q[3], q[0], q[1], q[2]};
}

// Parts and interpolation bits of a keyframe's mask.
enum KeyframeMask : u16 {
    KeyframeTranslation = 0x1,
    KeyframeRotation = 0x2,
    KeyframeScale = 0x4,
    KeyframeVisibility = 0x8,
    KeyframeParts = 0xF,
    KeyframeSmoothInTranslation = 0x10,
    KeyframeSmoothInRotation = 0x20,
    KeyframeSmoothInScale = 0x40,
    KeyframeSmoothOutTranslation = 0x80,
    KeyframeSmoothOutRotation = 0x100,
    KeyframeSmoothOutScale = 0x200,
    KeyframeVisible = 0x8000,
};

// One keyframe in one heap block of variable size: this header, then only the parts its
// mask names, in the order translation (three floats), rotation (x, y, z, w of a unit
// quaternion as 16-bit fixed point, 32767 for 1) and scale (three floats).
struct KeyframeRecord {
    f32 time; // milliseconds
    u16 mask;
    u8 rotationOffset; // byte offsets of the parts within the data
    u8 scaleOffset;

    // A new block holding the parts present in mask; KeyframeVisible is added when visible.
    static KeyframeRecord* create(f32 time, u16 mask, const Vector3& translation,
                                  const Quaternion& rotation, const Vector3& scale, bool visible);
    static void destroy(KeyframeRecord* record);
    // The size of the block for the parts present in mask.
    static u32 blockSize(u16 mask);
    // value · 32767 + 0.5 truncated toward zero, and back.
    static i16 quantize(f32 value);

    u16 getParts() const { return mask & KeyframeParts; }
    bool isVisible() const { return (mask & KeyframeVisible) != 0; }
    // Each part reads as zero (identity rotation) when the record does not hold it.
    Vector3 getTranslation() const;
    Quaternion getRotation() const;
    // The rotation as lanes x, y, z, w.
    Float4 getRotationLanes() const;
    Vector3 getScale() const;

private:
    const u8* data() const { return reinterpret_cast<const u8*>(this + 1); }
    u8* data() { return reinterpret_cast<u8*>(this + 1); }
};

static_assert(sizeof(KeyframeRecord) == 8);
