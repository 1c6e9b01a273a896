#include "base/util/MathUtil.h"
#include "base/util/TangentKernels.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// A surface laid out linearly in texture space: p = origin + u·uAxis + v·vAxis, so the
// tangent is uAxis and the bitangent vAxis exactly.
struct LinearSurface {
    Vector3 origin, uAxis, vAxis;

    Vector3 at(f32 u, f32 v) const { return origin + uAxis * u + vAxis * v; }
    Vector3 normal() const {
        Vector3 n = crossProduct(uAxis, vAxis);
        normalizeVector3(n);
        return n;
    }
};

LinearSurface randomSurface(RandomInputs& in) {
    for (;;) {
        const LinearSurface s = {in.vector(), in.vector(), in.vector()};
        if (glm::length(glm::cross(toGlm(s.uAxis), toGlm(s.vAxis))) > 0.3f) return s;
    }
}

void expectUnitDirection(const Vector3& actual, const Vector3& direction, const char* what) {
    const glm::dvec3 unit = glm::normalize(glm::dvec3(toGlm(direction)));
    EXPECT_TRUE(closeTo(actual.x, unit.x, 1e-5) && closeTo(actual.y, unit.y, 1e-5) &&
                closeTo(actual.z, unit.z, 1e-5))
        << what << ": " << actual.x << " " << actual.y << " " << actual.z;
}

TEST(TangentSpace, TriangleTangentFollowsTheTextureAndHandedness) {
    RandomInputs in;
    for (int i = 0; i < 200; ++i) {
        const LinearSurface s = randomSurface(in);
        const f32 uv[6] = {in.uniform(-1, 1), in.uniform(-1, 1), in.uniform(-1, 1),
                           in.uniform(-1, 1), in.uniform(-1, 1), in.uniform(-1, 1)};
        if (std::fabs((uv[2] - uv[0]) * (uv[5] - uv[1]) - (uv[4] - uv[0]) * (uv[3] - uv[1])) < 0.1f)
            continue;
        const Vector3 p0 = s.at(uv[0], uv[1]), p1 = s.at(uv[2], uv[3]), p2 = s.at(uv[4], uv[5]);
        for (const f32 side : {1.0f, -1.0f}) { // the mirrored side flips the handedness
            const Vector3 n = s.normal() * side;
            Vector3 tangent, binormal;
            f32 handedness = 0;
            computeTriangleTangentSpace(n, tangent, p0, p1, p2, uv[0], uv[1], uv[2], uv[3], uv[4],
                                        uv[5], binormal, handedness);
            const Vector3 t = s.uAxis - n * dotProduct(n, s.uAxis);
            expectUnitDirection(tangent, t, "tangent");
            EXPECT_EQ(handedness, side);
            expectBitsEqual(binormal, crossProduct(n, tangent) * side, "binormal");
        }
    }
}

TEST(TangentSpace, DegenerateTextureCoordinatesFallBackToX) {
    struct Case {
        const char* name;
        Vector3 normal, tangent;
    };
    const f32 r = std::sqrt(0.5f);
    const Case cases[] = {{"flat", {0, 0, 1}, {1, 0, 0}},
                          {"tilted", {r, 0, r}, {r, 0, -r}},
                          {"facing X", {1, 0, 0}, {0, 0, 0}}};
    for (const Case& c : cases) {
        Vector3 tangent, binormal;
        f32 handedness;
        computeTriangleTangentSpace(c.normal, tangent, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.5f, 0.5f,
                                    0.5f, 0.5f, 0.5f, 0.5f, binormal, handedness);
        EXPECT_TRUE(closeTo(tangent.x, c.tangent.x, 1e-6) &&
                    closeTo(tangent.y, c.tangent.y, 1e-6) && closeTo(tangent.z, c.tangent.z, 1e-6))
            << c.name;
    }
}

// A 3x3 grid of vertices on a linear surface, as eight triangles.
struct GridMesh {
    std::vector<Vector3> positions, normals;
    std::vector<f32> uv;
    std::vector<u32> indices;

    explicit GridMesh(const LinearSurface& s) {
        for (u32 y = 0; y < 3; ++y) {
            for (u32 x = 0; x < 3; ++x) {
                const f32 u = 0.5f * f32(x), v = 0.5f * f32(y);
                positions.push_back(s.at(u, v));
                normals.push_back(s.normal());
                uv.insert(uv.end(), {u, v});
            }
        }
        for (u32 y = 0; y < 2; ++y) {
            for (u32 x = 0; x < 2; ++x) {
                const u32 i = 3 * y + x;
                indices.insert(indices.end(), {i, i + 1, i + 4, i, i + 4, i + 3});
            }
        }
    }
    u32 vertexCount() const { return u32(positions.size()); }
    u32 triangleCount() const { return u32(indices.size() / 3); }
};

TEST(TangentSpace, VertexTangentsOfALinearSurface) {
    RandomInputs in;
    for (int i = 0; i < 50; ++i) {
        const LinearSurface s = randomSurface(in);
        const GridMesh mesh(s);
        const std::vector<u16> indices16(mesh.indices.begin(), mesh.indices.end());
        std::vector<f32> out16(4 * mesh.vertexCount()), out32(out16.size()), raw(out16.size());
        computeVertexTangents16(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                                mesh.positions.data(), mesh.triangleCount(), indices16.data(),
                                out16.data());
        computeVertexTangents32(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                                mesh.positions.data(), mesh.triangleCount(), mesh.indices.data(),
                                true, out32.data());
        computeVertexTangents32(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                                mesh.positions.data(), mesh.triangleCount(), mesh.indices.data(),
                                false, raw.data());
        EXPECT_EQ(out16, out32);
        const Vector3 n = s.normal();
        const Vector3 t = s.uAxis - n * dotProduct(n, s.uAxis);
        // Corner vertices 2 and 6 touch one triangle, the centre six.
        const u32 touching[9] = {2, 3, 1, 3, 6, 3, 1, 3, 2};
        for (u32 v = 0; v < mesh.vertexCount(); ++v) {
            expectUnitDirection({out16[4 * v], out16[4 * v + 1], out16[4 * v + 2]}, t, "tangent");
            EXPECT_EQ(out16[4 * v + 3], 1.0f);
            const Vector3 sum = s.uAxis * f32(touching[v]);
            EXPECT_TRUE(closeTo(raw[4 * v], sum.x, 1e-5) && closeTo(raw[4 * v + 1], sum.y, 1e-5) &&
                        closeTo(raw[4 * v + 2], sum.z, 1e-5))
                << "raw sum at " << v;
            EXPECT_EQ(raw[4 * v + 3], 1.0f);
        }
    }
}

TEST(TangentSpace, BadInputIsSurvived) {
    const GridMesh mesh(LinearSurface{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    std::vector<f32> out(4 * mesh.vertexCount(), 7.0f);
    // No vertices: nothing written.
    computeVertexTangents32(mesh.normals.data(), mesh.uv.data(), 0, mesh.positions.data(),
                            mesh.triangleCount(), mesh.indices.data(), true, out.data());
    for (f32 e : out)
        EXPECT_EQ(e, 7.0f);

    // A triangle pointing past the vertex arrays is skipped; the rest is unaffected.
    std::vector<u32> indices = mesh.indices;
    std::vector<f32> expected(out.size());
    computeVertexTangents32(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), mesh.triangleCount(), indices.data(), false,
                            expected.data());
    indices.insert(indices.end(), {0, 1, 0x7FFFFFFFu});
    const std::vector<u16> indices16 = {0, 1, 9, 0, 1, 4};
    computeVertexTangents32(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), mesh.triangleCount() + 1, indices.data(), false,
                            out.data());
    EXPECT_EQ(out, expected);
    computeVertexTangents16(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), 1, indices16.data() + 3, expected.data());
    computeVertexTangents16(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), 2, indices16.data(), out.data());
    EXPECT_EQ(out, expected);

    // Equal texture coordinates divide by zero: the sums are not finite, nothing crashes.
    const std::vector<f32> sameUv(2 * mesh.vertexCount(), 0.25f);
    computeVertexTangents16(mesh.normals.data(), sameUv.data(), mesh.vertexCount(),
                            mesh.positions.data(), 1, indices16.data() + 3, out.data());
    EXPECT_FALSE(std::isfinite(out[0]));
}

// The arrays of a mesh for the per-vertex tangent functions.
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
std::vector<f32> plainTangents(const TangentInput& mesh, bool orthogonalize) {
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

bool sameBits(const std::vector<f32>& a, const std::vector<f32>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(f32)) == 0;
}

// The vector codes this processor runs, with their names.
std::vector<std::pair<TangentVectorCode, const char*>> runnableCodes() {
    std::vector<std::pair<TangentVectorCode, const char*>> codes = {{TangentVectorCode::Plain, "plain"}};
    if (widestTangentVectorCode() >= TangentVectorCode::Avx2) codes.push_back({TangentVectorCode::Avx2, "AVX2"});
    if (widestTangentVectorCode() == TangentVectorCode::Avx512) codes.push_back({TangentVectorCode::Avx512, "AVX-512"});
    return codes;
}

// Every vector code, both index widths and both forms against the plain rules.
void expectPlainTangents(const TangentInput& mesh, const std::string& what) {
    const std::vector<u16> indices16(mesh.indices.begin(), mesh.indices.end());
    const bool narrow = mesh.vertexCount() <= 65536;
    for (const auto& [code, name] : runnableCodes()) {
        for (const bool orthogonalize : {true, false}) {
            const std::vector<f32> expected = plainTangents(mesh, orthogonalize);
            std::vector<f32> out32(expected.size()), out16(expected.size());
            computeVertexTangentsWith(code, mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                                      mesh.positions.data(), mesh.triangleCount(),
                                      mesh.indices.data(), orthogonalize, out32.data());
            EXPECT_TRUE(sameBits(out32, expected)) << what << ", 32-bit, " << name;
            if (!narrow) continue;
            computeVertexTangentsWith(code, mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                                      mesh.positions.data(), mesh.triangleCount(),
                                      indices16.data(), orthogonalize, out16.data());
            EXPECT_TRUE(sameBits(out16, expected)) << what << ", 16-bit, " << name;
        }
    }
}

TEST(TangentSpace, VertexTangentsEqualThePlainRulesBitForBit) {
    RandomInputs in;
    std::mt19937 random(5);
    // Vertex and triangle counts on and off multiples of eight and sixteen.
    const struct {
        u32 vertices, triangles;
    } sizes[] = {{1, 9}, {1, 40}, {7, 5}, {8, 8}, {16, 33}, {61, 200}, {300, 1003}, {4099, 16001}};
    for (const auto& size : sizes)
        expectPlainTangents(RandomTangentMesh(in, random, size.vertices, size.triangles),
                            std::to_string(size.vertices) + " random vertices");
    // Meshes in row order, their sums kept in a ring far smaller than the mesh.
    const struct {
        u32 columns, rows, unusedRow;
    } grids[] = {{5, 3, 9}, {40, 60, 7}, {301, 40, 20}, {90, 800, 400}};
    for (const auto& grid : grids)
        expectPlainTangents(RowOrderMesh(in, random, grid.columns, grid.rows, grid.unusedRow),
                            std::to_string(grid.columns) + " columns in row order");
}

// The public functions give what the widest vector code gives.
TEST(TangentSpace, PublicFunctionsTakeTheWidestCode) {
    RandomInputs in;
    std::mt19937 random(9);
    const RowOrderMesh mesh(in, random, 30, 20, 5);
    const std::vector<u16> indices16(mesh.indices.begin(), mesh.indices.end());
    std::vector<f32> expected(4 * mesh.vertexCount()), out16(expected.size()), out32(expected.size());
    computeVertexTangentsWith(widestTangentVectorCode(), mesh.normals.data(), mesh.uv.data(),
                              mesh.vertexCount(), mesh.positions.data(), mesh.triangleCount(),
                              mesh.indices.data(), true, expected.data());
    computeVertexTangents32(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), mesh.triangleCount(), mesh.indices.data(), true,
                            out32.data());
    computeVertexTangents16(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), mesh.triangleCount(), indices16.data(),
                            out16.data());
    EXPECT_TRUE(sameBits(out32, expected));
    EXPECT_TRUE(sameBits(out16, expected));
}

} // namespace
