#include "base/util/TangentSpace.h"

#include "base/util/CpuFeatures.h"
#include "base/util/TangentKernels.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

struct TextureDirections {
    Vector3 tangent;   // direction of increasing u
    Vector3 bitangent; // direction of increasing v
};

// The triangle's texture directions, unscaled by the texture-coordinate determinant.
TextureDirections unscaledDirections(const Vector3& e1, const Vector3& e2, f32 du1, f32 dv1,
                                     f32 du2, f32 dv2) {
    return {e1 * dv2 - e2 * dv1, e2 * du1 - e1 * du2};
}

Vector3 orthonormalized(const Vector3& t, const Vector3& n) {
    Vector3 r = t - n * dotProduct(n, t);
    normalizeVector3(r);
    return r;
}

// Adds the directions of triangles [first, count) to their corners' sums, in order.
template <typename Index>
void accumulateTriangles(const TangentMesh& mesh, const Index* indices, size_t first,
                         size_t count, TangentSums* sums) {
    for (size_t t = first; t < count; ++t) {
        const Index* tri = indices + 3 * t;
        // Bad indices in mesh data must not write outside the vertex arrays.
        const u32 n = mesh.vertexCount;
        if (tri[0] >= n || tri[1] >= n || tri[2] >= n) continue;
        const f32* uv0 = mesh.texCoords + 2 * static_cast<std::size_t>(tri[0]);
        const f32* uv1 = mesh.texCoords + 2 * static_cast<std::size_t>(tri[1]);
        const f32* uv2 = mesh.texCoords + 2 * static_cast<std::size_t>(tri[2]);
        const f32 du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
        const f32 du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
        const f32 r = 1.0f / (du1 * dv2 - du2 * dv1);
        const Vector3& p0 = mesh.positions[tri[0]];
        const TextureDirections d = unscaledDirections(mesh.positions[tri[1]] - p0,
                                                       mesh.positions[tri[2]] - p0, du1, dv1, du2, dv2);
        const Vector3 tangent = d.tangent * r, bitangent = d.bitangent * r;
        const f32 directions[6] = {tangent.x, tangent.y, tangent.z, bitangent.x, bitangent.y, bitangent.z};
        for (u32 corner = 0; corner < 3; ++corner) {
            f32* const sum = sums[tri[corner]].values;
            for (u32 k = 0; k < 6; ++k)
                sum[k] += directions[k];
        }
    }
}

// Tangents of vertices [first, vertexCount) from their sums.
void finishVertices(const TangentMesh& mesh, const TangentSums* sums, size_t first,
                    bool orthogonalize, f32* tangents) {
    for (size_t v = first; v < mesh.vertexCount; ++v) {
        const Vector3& n = mesh.normals[v];
        const f32* const sum = sums[v].values;
        const Vector3 t = {sum[0], sum[1], sum[2]};
        const Vector3 b = {sum[3], sum[4], sum[5]};
        const Vector3 tangent = orthogonalize ? orthonormalized(t, n) : t;
        const f32 w = dotProduct(crossProduct(n, t), b) < 0.0f ? -1.0f : 1.0f;
        f32* out = tangents + 4 * v;
        out[0] = tangent.x;
        out[1] = tangent.y;
        out[2] = tangent.z;
        out[3] = w;
    }
}

template <typename Index>
void computeVertexTangents(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                           const Vector3* positions, u32 triangleCount, const Index* indices,
                           bool orthogonalize, f32* tangents) {
    if (vertexCount == 0) return;
    const TangentMesh mesh = {normals, texCoords, positions, vertexCount};
    std::vector<TangentSums> sums(vertexCount, TangentSums{});
    const bool avx2 = cpuRunsAvx2();
    for (size_t t = 0; t < triangleCount;) {
        if (avx2) t = accumulateTangentsAvx2(mesh, indices, t, triangleCount, sums.data());
        const size_t next = std::min<size_t>(t + 8, triangleCount);
        accumulateTriangles(mesh, indices, t, next, sums.data());
        t = next;
    }
    const size_t finished = avx2 ? finishTangentsAvx2(mesh, sums.data(), orthogonalize, tangents) : 0;
    finishVertices(mesh, sums.data(), finished, orthogonalize, tangents);
}

} // namespace

void computeTriangleTangentSpace(const Vector3& normal, Vector3& tangent, const Vector3& p0,
                                 const Vector3& p1, const Vector3& p2, f32 u0, f32 v0, f32 u1,
                                 f32 v1, f32 u2, f32 v2, Vector3& binormal, f32& handedness) {
    const f32 du1 = u1 - u0, dv1 = v1 - v0, du2 = u2 - u0, dv2 = v2 - v0;
    const f32 det = du1 * dv2 - du2 * dv1;
    TextureDirections d = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    if (det <= -1e-5f || det >= 1e-5f) {
        const f32 r = 1.0f / det;
        d = unscaledDirections(p1 - p0, p2 - p0, du1, dv1, du2, dv2);
        d = {d.tangent * r, d.bitangent * r};
    }
    const Vector3 t = orthonormalized(d.tangent, normal);
    const Vector3 b = crossProduct(normal, t);
    const bool mirrored = dotProduct(b, d.bitangent) < 0.0f;
    tangent = t;
    binormal = mirrored ? b * -1.0f : b;
    handedness = mirrored ? -1.0f : 1.0f;
}

void computeVertexTangents16(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                             const Vector3* positions, u32 triangleCount, const u16* indices,
                             f32* tangents) {
    computeVertexTangents(normals, texCoords, vertexCount, positions, triangleCount, indices, true,
                          tangents);
}

void computeVertexTangents32(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                             const Vector3* positions, u32 triangleCount, const u32* indices,
                             bool orthogonalize, f32* tangents) {
    computeVertexTangents(normals, texCoords, vertexCount, positions, triangleCount, indices,
                          orthogonalize, tangents);
}
