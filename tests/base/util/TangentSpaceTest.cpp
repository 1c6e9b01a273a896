/*
 * Tests the triangle and vertex tangent functions in two ways. On surfaces with a linear texture
 * layout the exact tangent is known, and results are compared with it within a tolerance. On
 * random and row-ordered meshes the vertex kernels must match plainTangents bit for bit, whichever
 * vector code, worker pool or index width is used. Vertex output is four floats per vertex, the
 * tangent followed by the handedness; the vertex functions sum triangle tangents at each vertex
 * and, on request, make the sum perpendicular to the normal and of unit length.
 */
#include "base/util/MathUtil.h"
#include "base/util/TangentKernels.h"
#include "base/util/WorkerPool.h"

#include "MathTestSupport.h"
#include "TangentTestMeshes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tangent_test;

// A surface laid out linearly in texture space: p = origin + u·uAxis + v·vAxis, so the
// tangent is uAxis and the bitangent vAxis exactly.
struct LinearSurface {
    // The two axes need not have unit length or be perpendicular to each other.
    Vector3 origin, uAxis, vAxis;

    Vector3 at(f32 u, f32 v) const { return origin + uAxis * u + vAxis * v; }
    // Taken as uAxis x vAxis, so that normal x tangent points to the side of vAxis and the
    // handedness is +1. Negating this normal is what the mirrored case does.
    Vector3 normal() const {
        Vector3 n = crossProduct(uAxis, vAxis);
        normalizeVector3(n);
        return n;
    }
};

// Draws again until the axes span a clear area. With nearly parallel axes the cross product is
// mostly rounding error, and so would be the normal derived from it.
LinearSurface randomSurface(RandomInputs& in) {
    for (;;) {
        const LinearSurface s = {in.vector(), in.vector(), in.vector()};
        if (glm::length(glm::cross(toGlm(s.uAxis), toGlm(s.vAxis))) > 0.3f) return s;
    }
}

// The expected direction is normalised in double, but the actual vector is not touched, so a
// result with the right direction and the wrong length fails too.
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
        // Twice the signed area of the triangle in texture space, which is the divisor in the
        // tangent formula. Thin triangles magnify rounding errors, so those below 0.1 are passed
        // over. Corners (0,0), (1,0), (0,1) would give 1.
        if (std::fabs((uv[2] - uv[0]) * (uv[5] - uv[1]) - (uv[4] - uv[0]) * (uv[3] - uv[1])) < 0.1f)
            continue;
        // The positions come from the texture coordinates through the surface, so whichever
        // triangle was drawn, its tangent must be uAxis.
        const Vector3 p0 = s.at(uv[0], uv[1]), p1 = s.at(uv[2], uv[3]), p2 = s.at(uv[4], uv[5]);
        for (const f32 side : {1.0f, -1.0f}) { // the mirrored side flips the handedness
            // Turning the normal round leaves the tangent alone but reverses normal x tangent, so
            // the handedness has to change sign for the binormal to stay on the side of vAxis.
            const Vector3 n = s.normal() * side;
            Vector3 tangent, binormal;
            f32 handedness = 0;
            computeTriangleTangentSpace(n, tangent, p0, p1, p2, uv[0], uv[1], uv[2], uv[3], uv[4],
                                        uv[5], binormal, handedness);
            // Removes the part along n, as the function does. The normal is perpendicular to uAxis
            // by construction, so this takes off no more than rounding residue.
            const Vector3 t = s.uAxis - n * dotProduct(n, s.uAxis);
            expectUnitDirection(tangent, t, "tangent");
            EXPECT_EQ(handedness, side);
            // Built from the tangent that was returned, not from the ideal one, so the bits can be
            // required to match.
            expectBitsEqual(binormal, crossProduct(n, tangent) * side, "binormal");
        }
    }
}

TEST(TangentSpace, DegenerateTextureCoordinatesFallBackToX) {
    // All three corners share one texture coordinate, which leaves the divisor at zero, and the
    // function uses +X in place of the tangent. For the tilted normal, X minus its part along the
    // normal is (0.5, 0, -0.5), normalised to (r, 0, -r). For a normal along X nothing remains,
    // and the tangent is zero, not NaN.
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
    // Parallel arrays: vertex i uses positions[i], normals[i] and the pair uv[2 * i], uv[2 * i +
    // 1].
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
                // Lower-left vertex of the cell. Both triangles share the diagonal from i to i + 4
                // and wind the same way; the first cell gives 0, 1, 4 and 0, 4, 3.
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
        // The outputs hold 16-bit indices, 32-bit indices, and 32-bit indices without the final
        // orthogonalising step.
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
        // The 16-bit function has no orthogonalising flag; its result has to equal the 32-bit one
        // with the flag set, value for value.
        EXPECT_EQ(out16, out32);
        const Vector3 n = s.normal();
        const Vector3 t = s.uAxis - n * dotProduct(n, s.uAxis);
        // Corner vertices 2 and 6 touch one triangle, the centre six.
        const u32 touching[9] = {2, 3, 1, 3, 6, 3, 1, 3, 2};
        for (u32 v = 0; v < mesh.vertexCount(); ++v) {
            expectUnitDirection({out16[4 * v], out16[4 * v + 1], out16[4 * v + 2]}, t, "tangent");
            EXPECT_EQ(out16[4 * v + 3], 1.0f);
            // Each triangle adds exactly uAxis, so the raw sum is uAxis times the number of
            // triangles at the vertex, 6 * uAxis at the centre. It is neither averaged nor
            // normalised.
            const Vector3 sum = s.uAxis * f32(touching[v]);
            EXPECT_TRUE(closeTo(raw[4 * v], sum.x, 1e-5) && closeTo(raw[4 * v + 1], sum.y, 1e-5) &&
                        closeTo(raw[4 * v + 2], sum.z, 1e-5))
                << "raw sum at " << v;
            // The handedness is filled in for raw sums as well.
            EXPECT_EQ(raw[4 * v + 3], 1.0f);
        }
    }
}

TEST(TangentSpace, BadInputIsSurvived) {
    const GridMesh mesh(LinearSurface{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Filled with sevens so that any write by the call without vertices shows up.
    std::vector<f32> out(4 * mesh.vertexCount(), 7.0f);
    // No vertices: nothing written.
    computeVertexTangents32(mesh.normals.data(), mesh.uv.data(), 0, mesh.positions.data(),
                            mesh.triangleCount(), mesh.indices.data(), true, out.data());
    for (f32 e : out)
        EXPECT_EQ(e, 7.0f);

    // A triangle pointing past the vertex arrays is skipped; the rest is unaffected.
    std::vector<u32> indices = mesh.indices;
    // The result for the intact mesh, which the run with the extra triangle below must reproduce.
    std::vector<f32> expected(out.size());
    computeVertexTangents32(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), mesh.triangleCount(), indices.data(), false,
                            expected.data());
    // Far beyond the nine vertices, so reading through this index would leave the arrays. The call
    // below passes one triangle more, otherwise the bad one would not be visited at all.
    indices.insert(indices.end(), {0, 1, 0x7FFFFFFFu});
    // Index 9 is the first invalid one for vertices 0 to 8, which tests the limit itself.
    const std::vector<u16> indices16 = {0, 1, 9, 0, 1, 4};
    computeVertexTangents32(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), mesh.triangleCount() + 1, indices.data(), false,
                            out.data());
    EXPECT_EQ(out, expected);
    // Starting at offset 3 leaves out the bad triangle, so this is the result of 0, 1, 4 alone.
    // With both triangles the outcome must be the same, which means the bad one adds nothing even
    // at its valid corners 0 and 1.
    computeVertexTangents16(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), 1, indices16.data() + 3, expected.data());
    computeVertexTangents16(mesh.normals.data(), mesh.uv.data(), mesh.vertexCount(),
                            mesh.positions.data(), 2, indices16.data(), out.data());
    EXPECT_EQ(out, expected);

    // Equal texture coordinates divide by zero: the sums are not finite, nothing crashes.
    const std::vector<f32> sameUv(2 * mesh.vertexCount(), 0.25f);
    // The vertex functions do not have the fallback to X that the triangle function has, so the
    // division shows in the output and callers have to expect non-finite tangents from such
    // meshes.
    computeVertexTangents16(mesh.normals.data(), sameUv.data(), mesh.vertexCount(),
                            mesh.positions.data(), 1, indices16.data() + 3, out.data());
    EXPECT_FALSE(std::isfinite(out[0]));
}

// The arrays of a mesh for the per-vertex tangent functions.
// The vector codes this processor runs, with their names.
std::vector<std::pair<TangentVectorCode, const char*>> runnableCodes() {
    std::vector<std::pair<TangentVectorCode, const char*>> codes = {{TangentVectorCode::Plain, "plain"}};
    // Relies on the codes being ordered from narrow to wide, so a processor whose widest code is
    // AVX-512 gets the AVX2 code tested as well. Asking for a code the processor lacks would stop
    // the test with an illegal instruction.
    if (widestTangentVectorCode() >= TangentVectorCode::Avx2) codes.push_back({TangentVectorCode::Avx2, "AVX2"});
    if (widestTangentVectorCode() == TangentVectorCode::Avx512) codes.push_back({TangentVectorCode::Avx512, "AVX-512"});
    return codes;
}

// Pools of 0, 1, 3 and 7 workers: large meshes in vertex order are shared among their
// threads in vertex ranges.
std::vector<WorkerPool*> testPools() {
    // Static, so the pools are made once, on the first call, and the returned pointers stay valid
    // for all later meshes.
    static WorkerPool none(0), one(1), three(3), seven(7);
    return {&none, &one, &three, &seven};
}

// Every vector code, both index widths, both forms and every pool against the plain rules.
void expectPlainTangents(const TangentInput& mesh, const std::string& what) {
    const std::vector<u16> indices16(mesh.indices.begin(), mesh.indices.end());
    // With 65536 vertices the highest index is 65535, the last that fits in 16 bits. Above that
    // the copy in indices16 has wrapped and would name other vertices, so the 16-bit runs are
    // skipped.
    const bool narrow = mesh.vertexCount() <= 65536;
    for (const bool orthogonalize : {true, false}) {
        const std::vector<f32> expected = plainTangents(mesh, orthogonalize);
        for (const auto& [code, name] : runnableCodes()) {
            for (WorkerPool* pool : testPools()) {
                const std::string where = what + ", " + name + ", " +
                                          std::to_string(pool->getThreadCount()) + " threads";
                // Fresh zeroed arrays for each combination, so a result left by an earlier code or
                // pool cannot pass for this one.
                std::vector<f32> out32(expected.size()), out16(expected.size());
                // Takes the code and the pool as arguments, so each combination can be forced
                // instead of the one the public functions would pick.
                computeVertexTangentsWith(code, *pool, mesh.normals.data(), mesh.uv.data(),
                                          mesh.vertexCount(), mesh.positions.data(),
                                          mesh.triangleCount(), mesh.indices.data(),
                                          orthogonalize, out32.data());
                EXPECT_TRUE(sameBits(out32, expected)) << where << ", 32-bit";
                if (!narrow) continue;
                computeVertexTangentsWith(code, *pool, mesh.normals.data(), mesh.uv.data(),
                                          mesh.vertexCount(), mesh.positions.data(),
                                          mesh.triangleCount(), indices16.data(), orthogonalize,
                                          out16.data());
                EXPECT_TRUE(sameBits(out16, expected)) << where << ", 16-bit";
            }
        }
    }
}

TEST(TangentSpace, VertexTangentsEqualThePlainRulesBitForBit) {
    RandomInputs in;
    // A fixed seed keeps the meshes the same from run to run. Both generators are carried on from
    // mesh to mesh, so adding or moving a size changes the ones after it.
    std::mt19937 random(5);
    // Vertex and triangle counts on and off multiples of eight and sixteen.
    const struct {
        // AVX2 handles eight floats at once and AVX-512 sixteen, so these sizes leave different
        // remainders: 61 vertices are seven groups of eight and five over. With a single vertex,
        // all valid corners fall on the same sum, which shows whether additions from one vector to
        // the same vertex get lost.
        u32 vertices, triangles;
    } sizes[] = {{1, 9}, {1, 40}, {7, 5}, {8, 8}, {16, 33}, {61, 200}, {300, 1003}, {4099, 16001}, {20011, 40000}};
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
    // The reference calls the kernel directly with the widest code and the shared pool. Both
    // public functions must reproduce it, the 16-bit one as if its orthogonalising flag were true.
    computeVertexTangentsWith(widestTangentVectorCode(), WorkerPool::shared(), mesh.normals.data(), mesh.uv.data(),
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
