#include "base/util/TangentSpace.h"

#include "base/util/VectorMath.h"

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

template <typename Index>
void computeVertexTangents(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                           const Vector3* positions, u32 triangleCount, const Index* indices,
                           bool orthogonalize, f32* tangents) {
    if (vertexCount == 0) return;
    std::vector<TextureDirections> sums(vertexCount, TextureDirections{});
    for (u32 t = 0; t < triangleCount; ++t) {
        const Index* tri = indices + 3 * static_cast<std::size_t>(t);
        // Bad indices in mesh data must not write outside the vertex arrays.
        if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount) continue;
        const f32* uv0 = texCoords + 2 * static_cast<std::size_t>(tri[0]);
        const f32* uv1 = texCoords + 2 * static_cast<std::size_t>(tri[1]);
        const f32* uv2 = texCoords + 2 * static_cast<std::size_t>(tri[2]);
        const f32 du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
        const f32 du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
        const f32 r = 1.0f / (du1 * dv2 - du2 * dv1);
        const Vector3& p0 = positions[tri[0]];
        const TextureDirections d =
            unscaledDirections(positions[tri[1]] - p0, positions[tri[2]] - p0, du1, dv1, du2, dv2);
        for (u32 corner = 0; corner < 3; ++corner) {
            TextureDirections& sum = sums[tri[corner]];
            sum.tangent = sum.tangent + d.tangent * r;
            sum.bitangent = sum.bitangent + d.bitangent * r;
        }
    }
    for (u32 v = 0; v < vertexCount; ++v) {
        const Vector3& n = normals[v];
        const Vector3& t = sums[v].tangent;
        const Vector3 tangent = orthogonalize ? orthonormalized(t, n) : t;
        const f32 w = dotProduct(crossProduct(n, t), sums[v].bitangent) < 0.0f ? -1.0f : 1.0f;
        f32* out = tangents + 4 * static_cast<std::size_t>(v);
        out[0] = tangent.x;
        out[1] = tangent.y;
        out[2] = tangent.z;
        out[3] = w;
    }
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
