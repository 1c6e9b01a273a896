#pragma once

// The passes of the per-vertex tangent computation, shared by the plain code and the AVX2
// code: the triangles' directions, those summed per vertex, then each vertex's sums turned
// into its tangent. Both forms give bit-identical results: every sum is added in triangle
// order and every value is computed with the same float operations in the same order.

#include "base/util/MathTypes.h"

#include <cstddef>

// The sums of one vertex: tangent x, y, z, bitangent x, y, z and two unused floats, so
// that a vertex fills one aligned half cache line.
struct alignas(32) TangentSums {
    f32 values[8];
};

struct TangentMesh {
    const Vector3* normals;
    const f32* texCoords; // two per vertex
    const Vector3* positions;
    u32 vertexCount;
};

// The directions of triangles [first, first + count), tangent x, y, z and bitangent x, y, z
// (the two unused floats 0), to directions[0] on, eight triangles at a time. Stops where fewer
// than eight are left or eight touch the last vertex, returning how many it did. A triangle
// with a corner at or above the vertex count gets a meaningless direction, for the caller to
// skip.
size_t triangleDirectionsAvx2(const TangentMesh& mesh, const u16* indices, size_t first,
                              size_t count, TangentSums* directions);
size_t triangleDirectionsAvx2(const TangentMesh& mesh, const u32* indices, size_t first,
                              size_t count, TangentSums* directions);
// Tangents of the leading vertices of [first, first + count), eight at a time, four floats
// each from out on; returns how many it did.
size_t finishTangentsAvx2(const TangentMesh& mesh, const TangentSums* sums, size_t first,
                          size_t count, bool orthogonalize, f32* out);
