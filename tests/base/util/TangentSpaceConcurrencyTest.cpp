#include "base/util/TangentKernels.h"
#include "base/util/WorkerPool.h"

#include "TangentTestMeshes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace tangent_test;

// A large mesh in row order is shared among the pool's threads in vertex ranges; two
// callers at once each get the plain rules' bits (the second runs its ranges alone while
// the first holds the pool).
TEST(TangentSpaceConcurrency, SharedMeshesGiveThePlainRulesBits) {
    RandomInputs in;
    std::mt19937 random(13);
    const RowOrderMesh mesh(in, random, 120, 150, 60);
    const std::vector<f32> expected = plainTangents(mesh, true);
    WorkerPool pool(3);
    std::vector<std::vector<f32>> out(2, std::vector<f32>(expected.size()));
    const auto compute = [&](std::vector<f32>& tangents) {
        computeVertexTangentsWith(widestTangentVectorCode(), pool, mesh.normals.data(),
                                  mesh.uv.data(), mesh.vertexCount(), mesh.positions.data(),
                                  mesh.triangleCount(), mesh.indices.data(), true,
                                  tangents.data());
    };
    std::thread other(compute, std::ref(out[1]));
    compute(out[0]);
    other.join();
    EXPECT_TRUE(sameBits(out[0], expected));
    EXPECT_TRUE(sameBits(out[1], expected));
}

} // namespace
