#pragma once

#include "base/util/MathTypes.h"

class TangentSink;

// Tangent frame of one triangle with normal N and texture coordinates (u, v) at its
// corners. The tangent is orthogonalised against N and normalised; the binormal is
// N × tangent, negated (handedness −1) when the texture is mirrored.
void computeTriangleTangentSpace(const Vector3& normal, Vector3& tangent, const Vector3& p0,
                                 const Vector3& p1, const Vector3& p2, f32 u0, f32 v0, f32 u1,
                                 f32 v1, f32 u2, f32 v2, Vector3& binormal, f32& handedness);

// Per-vertex tangents (x, y, z, handedness w = ±1), four floats per vertex, from the
// triangles' texture directions summed at their corners. normals and positions hold one
// Vector3 per vertex, texCoords two floats per vertex, indices three per triangle.
// Triangles with an index at or above vertexCount are skipped. The 16-bit form always
// orthogonalises and normalises; the 32-bit form writes the raw sum when orthogonalize is
// false. Large meshes whose triangles name vertices close in number (as in vertex-cache
// order) are shared among the engine's worker pool; the result is the same bits on any
// number of threads.
void computeVertexTangents16(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                             const Vector3* positions, u32 triangleCount, const u16* indices,
                             f32* tangents);
void computeVertexTangents32(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                             const Vector3* positions, u32 triangleCount, const u32* indices,
                             bool orthogonalize, f32* tangents);

// The same tangents handed to sink while the triangles are still being summed: a vertex
// is finished as soon as no later triangle names it, so a mesh in vertex-cache order with
// its vertices numbered by first use keeps its working set small. A shared mesh's ranges
// come from several threads at once (see TangentSink).
void streamVertexTangents16(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                            const Vector3* positions, u32 triangleCount, const u16* indices,
                            TangentSink& sink);
void streamVertexTangents32(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                            const Vector3* positions, u32 triangleCount, const u32* indices,
                            bool orthogonalize, TangentSink& sink);
