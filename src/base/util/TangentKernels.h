#pragma once

// The two steps of the per-vertex tangent computation, shared by the plain code and the
// AVX2 and AVX-512 code: triangle directions summed per vertex, then each vertex's sums turned into
// its tangent. Both forms give bit-identical results: every sum is added in triangle
// order and every value is computed with the same float operations in the same order.

#include "base/util/MathTypes.h"

#include <cstddef>

class WorkerPool;

// The sums of one vertex: tangent x, y, z, 0, bitangent x, y, z, 0, so that a vertex fills
// one aligned half cache line and each direction starts a 128-bit lane.
struct alignas(32) TangentSums {
    f32 values[8];
};

// What the computation keeps of a vertex being worked on: its corner as triangles read it
// (position x, y, z, 0, texture u, v, 0, 0) and its sums, in one cache line.
struct alignas(64) TangentSlot {
    f32 corner[8];
    TangentSums sums;
};

// The slots of the vertices being worked on, vertex v's in slot v & mask: a power of two
// slots, at least as many as the vertices summed but not yet finished, so the slots stay in
// the cache however large the mesh; or one slot per vertex, the mask all ones.
struct TangentRing {
    TangentSlot* slots;
    size_t mask;
    TangentSlot& operator[](size_t v) const { return slots[v & mask]; }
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
                              size_t triangleCount, TangentRing sums);
size_t accumulateTangentsAvx2(const TangentMesh& mesh, const u32* indices, size_t first,
                              size_t triangleCount, TangentRing sums);
// The same sixteen triangles or sixteen vertices at a time; first is a multiple of sixteen
// for the vertices.
size_t accumulateTangentsAvx512(const TangentMesh& mesh, const u16* indices, size_t first,
                                size_t triangleCount, TangentRing sums);
size_t accumulateTangentsAvx512(const TangentMesh& mesh, const u32* indices, size_t first,
                                size_t triangleCount, TangentRing sums);
size_t finishTangentsAvx512(const TangentMesh& mesh, TangentRing sums, size_t first,
                            size_t count, bool orthogonalize, f32* tangents);
// Lowers lowest and raises highest to the smallest and largest of the leading indices, eight
// or sixteen at a time; returns how many it looked at.
size_t indexRangeAvx2(const u32* indices, size_t count, u32& lowest, u32& highest);
size_t indexRangeAvx2(const u16* indices, size_t count, u32& lowest, u32& highest);
// Tangents of the leading vertices of [first, first + count), eight at a time, written as
// four floats per vertex from vertex first's on; first is a multiple of eight. Returns how
// many it did.
size_t finishTangentsAvx2(const TangentMesh& mesh, TangentRing sums, size_t first,
                          size_t count, bool orthogonalize, f32* tangents);

// The widest vector code the tangent computation may use; the functions of TangentSpace.h use
// the widest the processor runs, which widestTangentVectorCode gives.
enum class TangentVectorCode { Plain, Avx2, Avx512 };
TangentVectorCode widestTangentVectorCode();

// computeVertexTangents16 and computeVertexTangents32 with the given vector code at most,
// large meshes shared among the threads of pool (made for u16 and u32 indices).
template <typename Index>
void computeVertexTangentsWith(TangentVectorCode code, WorkerPool& pool, const Vector3* normals,
                               const f32* texCoords, u32 vertexCount, const Vector3* positions,
                               u32 triangleCount, const Index* indices, bool orthogonalize,
                               f32* tangents);
