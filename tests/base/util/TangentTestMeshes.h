#pragma once

// Meshes for the per-vertex tangent tests and the tangents the plain rules give them.

#include "base/util/MathUtil.h"

#include "MathTestSupport.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tangent_test {

struct TangentInput {
    std::vector<Vector3> positions, normals;
    std::vector<f32> uv;
    std::vector<u32> indices;

    void addVertex(RandomInputs& in) {
        positions.push_back(in.vector(-4.0f, 4.0f));
        normals.push_back(in.unitVector());
        uv.insert(uv.end(), {in.uniform(-2, 2), in.uniform(-2, 2)});
    }
    u32 vertexCount() const { return u32(positions.size()); }
    u32 triangleCount() const { return u32(indices.size() / 3); }
};

// A mesh of random triangles over few vertices, so that vertices are shared by many
// triangles, with the awkward cases mixed in: repeated corners, equal texture
// coordinates (a zero determinant), collinear texture coordinates, corners past the
// vertices and corners at the last vertex.
struct RandomTangentMesh : TangentInput {
    RandomTangentMesh(RandomInputs& in, std::mt19937& random, u32 vertexCount, u32 triangleCount) {
        for (u32 v = 0; v < vertexCount; ++v)
            addVertex(in);
        const u32 shared = vertexCount - 1; // every vertex here repeats one texture point
        for (u32 v = shared - shared / 8; v < shared; ++v) {
            uv[2 * v] = 0.5f;
            uv[2 * v + 1] = 0.25f;
        }
        for (u32 t = 0; t < triangleCount; ++t) {
            u32 tri[3];
            for (u32& corner : tri)
                corner = random() % vertexCount;
            switch (random() % 16) {
            case 0: tri[1] = tri[0]; break;                        // repeated corner
            case 1: tri[2] = vertexCount - 1; break;               // the last vertex
            case 2: tri[random() % 3] = vertexCount + random() % 4; break; // outside
            default: break;
            }
            indices.insert(indices.end(), tri, tri + 3);
        }
    }
};

// A grid of random vertices whose triangles run row by row, the vertices numbered as the
// triangles first name them, as a mesh in vertex-cache order is: the sums of the few rows
// being worked on are all that is kept. Odd triangles reach two rows back or past the
// vertices, and the vertices of a row in the middle and the last ones are named by none.
struct RowOrderMesh : TangentInput {
    RowOrderMesh(RandomInputs& in, std::mt19937& random, u32 columns, u32 rows, u32 unusedRow) {
        const u32 width = columns + 1;
        for (u32 v = 0; v < width * (rows + 1) + 37; ++v)
            addVertex(in);
        for (u32 r = 0; r < rows; ++r) {
            for (u32 c = 0; c < columns; ++c) {
                if (r == unusedRow || r == unusedRow + 1) continue; // leaves row unusedRow + 1 unnamed
                const u32 a = r * width + c;
                indices.insert(indices.end(), {a, a + width, a + 1, a + 1, a + width, a + width + 1});
            }
            const u32 back = r >= 2 ? (r - 2) * width : 0; // two rows back
            if (random() % 8 == 0) indices.insert(indices.end(), {back, r * width, r * width + 1});
            if (random() % 8 == 0) indices.insert(indices.end(), {r * width, vertexCount(), 1});
        }
    }
};

// The tangents by the plain rules, one triangle and one vertex at a time, each vertex's
// sums added in the order of its triangles.
inline std::vector<f32> plainTangents(const TangentInput& mesh, bool orthogonalize) {
    const u32 n = mesh.vertexCount();
    std::vector<Vector3> tangentSums(n, Vector3{}), bitangentSums(n, Vector3{});
    for (u32 t = 0; t < mesh.triangleCount(); ++t) {
        const u32* tri = &mesh.indices[3 * t];
        if (tri[0] >= n || tri[1] >= n || tri[2] >= n) continue;
        const f32* uv0 = &mesh.uv[2 * tri[0]];
        const f32* uv1 = &mesh.uv[2 * tri[1]];
        const f32* uv2 = &mesh.uv[2 * tri[2]];
        const f32 du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
        const f32 du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
        const f32 r = 1.0f / (du1 * dv2 - du2 * dv1);
        const Vector3 e1 = mesh.positions[tri[1]] - mesh.positions[tri[0]];
        const Vector3 e2 = mesh.positions[tri[2]] - mesh.positions[tri[0]];
        const Vector3 tangent = (e1 * dv2 - e2 * dv1) * r;
        const Vector3 bitangent = (e2 * du1 - e1 * du2) * r;
        for (u32 c = 0; c < 3; ++c) {
            tangentSums[tri[c]] = tangentSums[tri[c]] + tangent;
            bitangentSums[tri[c]] = bitangentSums[tri[c]] + bitangent;
        }
    }
    std::vector<f32> out;
    for (u32 v = 0; v < n; ++v) {
        const Vector3& normal = mesh.normals[v];
        const Vector3& t = tangentSums[v];
        Vector3 tangent = t;
        if (orthogonalize) {
            tangent = t - normal * dotProduct(normal, t);
            normalizeVector3(tangent);
        }
        const f32 w = dotProduct(crossProduct(normal, t), bitangentSums[v]) < 0.0f ? -1.0f : 1.0f;
        out.insert(out.end(), {tangent.x, tangent.y, tangent.z, w});
    }
    return out;
}

inline bool sameBits(const std::vector<f32>& a, const std::vector<f32>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(f32)) == 0;
}

} // namespace tangent_test
