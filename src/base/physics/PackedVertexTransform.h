#pragma once

// The CPU transform of packed interleaved vertices by a pose, used for the moving pieces of
// breakable objects. Every path (plain, and 4, 8 or 16 vertices at a time with SSE2, AVX2 or
// AVX-512, chosen by what the processor runs) gives the same bytes: each sum runs in the
// same order and no multiply-add is contracted.

#include "base/util/MathTypes.h"

// The packed directions a vertex layout carries besides its position.
enum class PackedDirections {
    None,
    Normal,          // four normalised shorts at byte 12
    NormalAndTangent // the normal, and the tangent as four normalised shorts at byte 32
};

// Transforms count vertices of size bytes (12 or more; 20 or more with a normal, 40 or more
// with a tangent) from source into destination, which holds a copy of source already. The
// position (three floats at byte 0) becomes ((M0·x + M4·y) + M8·z) + M12 and so on; a
// normal or tangent is decoded as short / 32767.5, turned by the 3x3 part in the same
// order, multiplied by 32767.5, kept inside [-32768, 32767] and truncated toward zero; its
// fourth short stays. The other bytes of a vertex keep the copy's values (some paths write
// them over again from source). source and destination do not overlap.
void transformPackedVertices(u8* destination, const u8* source, u32 count, u32 size,
                             PackedDirections directions, const Matrix4& pose);

// The vector paths on their own, for vertices of 16 bytes or more: each does the whole
// groups of its width (4, 8 or 16) from the start and returns how many vertices it did. The
// AVX2 and AVX-512 (F) ones are only called where the processor runs them.
u32 transformPackedVertexGroupsSse2(u8* destination, const u8* source, u32 count, u32 size,
                                    PackedDirections directions, const Matrix4& pose);
u32 transformPackedVertexGroupsAvx2(u8* destination, const u8* source, u32 count, u32 size,
                                    PackedDirections directions, const Matrix4& pose);
u32 transformPackedVertexGroupsAvx512(u8* destination, const u8* source, u32 count, u32 size,
                                      PackedDirections directions, const Matrix4& pose);
