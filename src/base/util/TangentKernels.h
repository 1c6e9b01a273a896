#pragma once

// The two passes of the per-vertex tangent computation, shared by the plain code and the
// AVX2 code: triangle directions summed per vertex, then each vertex's sums turned into
// its tangent. Both forms give bit-identical results: every sum is added in triangle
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

// Adds the directions of triangles from first on to the sums, eight at a time, skipping
// triangles with a corner at or above the vertex count; returns where it stopped (fewer
// than eight triangles left, or eight that touch the last vertex), for the caller to go on.
size_t accumulateTangentsAvx2(const TangentMesh& mesh, const u16* indices, size_t first,
                              size_t triangleCount, TangentSums* sums);
size_t accumulateTangentsAvx2(const TangentMesh& mesh, const u32* indices, size_t first,
                              size_t triangleCount, TangentSums* sums);
// Tangents of the leading vertices, eight at a time; returns how many it did.
size_t finishTangentsAvx2(const TangentMesh& mesh, const TangentSums* sums, bool orthogonalize,
                          f32* tangents);
