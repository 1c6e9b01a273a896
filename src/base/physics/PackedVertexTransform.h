#pragma once

// The CPU transform of packed interleaved vertices by a pose, used for the moving pieces of
// breakable objects. Every path (plain, four vertices at a time with SSE2, eight at a time
// with AVX2, chosen by what the processor runs) gives the same bytes: each sum runs in the
// same order and no multiply-add is contracted.

#include "base/util/MathTypes.h"

// The packed directions a vertex layout carries besides its position.
enum class PackedDirections {
    None,
    Normal,          // four normalised shorts at byte 12
    NormalAndTangent // the normal, and the tangent as four normalised shorts at byte 32
};

// Transforms count vertices of size bytes (12 or more; 20 or more with a normal, 40 or more
// with a tangent) from source into destination. The position (three floats at byte 0)
// becomes ((M0·x + M4·y) + M8·z) + M12 and so on; a normal or tangent is decoded as
// short / 32767.5, turned by the 3x3 part in the same order, multiplied by 32767.5, kept
// inside [-32768, 32767] and truncated toward zero; its fourth short stays. The other bytes
// of destination are left as they are. source and destination do not overlap.
void transformPackedVertices(u8* destination, const u8* source, u32 count, u32 size,
                             PackedDirections directions, const Matrix4& pose);

// The AVX2 part of transformPackedVertices: the whole groups of eight vertices of 16 bytes or
// more; returns how many vertices it did. Only called where the processor runs AVX2.
u32 transformPackedVerticesAvx2(u8* destination, const u8* source, u32 count, u32 size,
                                PackedDirections directions, const Matrix4& pose);
