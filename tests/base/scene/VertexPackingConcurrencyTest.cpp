#include "base/scene/VertexPacking.h"
#include "MeshFixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace {

// A large mesh in vertex-cache order is packed by two callers at once, with and without
// tangents: the one that holds the worker pool shares the vertices among its threads, the
// other packs alone, and both write the same bytes.
TEST(VertexPackingConcurrency, SharedAndLonePackingWriteTheSameBytes) {
    constexpr u32 mask = VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatColor;
    auto set = makeGridMesh(160, 120, mask);
    std::mt19937 random(23);
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    for (auto* array : {&set->positions, &set->texCoords[0], &set->colors})
        for (f32& value : *array)
            value = unit(random);
    ASSERT_TRUE(set->optimizeIndices16());
    for (const bool tangents : {true, false}) {
        std::vector<std::vector<u8>> out(2, std::vector<u8>(packedVertexSize(mask, tangents) * set->vertexCount));
        const auto pack = [&](std::vector<u8>& bytes) {
            packVertexData(*set, bytes.data(), tangents, tangents, 0);
        };
        std::thread other(pack, std::ref(out[1]));
        pack(out[0]);
        other.join();
        EXPECT_EQ(out[0], out[1]) << (tangents ? "tangents" : "no tangents");
    }
}

} // namespace
