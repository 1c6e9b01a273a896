// A cell build (placement and vertices) against a plain reference written out block by
// block, over random maps and looks: the output must be the same to the byte, whichever
// writer makes it.
#include "base/terrain/FoliageBlockMesh.h"
#include "base/terrain/FoliageBlockPlacement.h"
#include "base/terrain/FoliageBlockTemplates.h"
#include "base/terrain/FoliageGrowth.h"
#include "base/terrain/FoliageRandomTable.h"
#include "base/terrain/FoliageVertex.h"
#include "base/util/CpuFeatures.h"

#include "DetailLayerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The plain placement: one pixel read per block, the random values by block index.
std::vector<FoliageBlockRecord> referencePlacement(const FoliageBlockGrid& grid, u32 ix, u32 iz,
                                                   const std::vector<u8>& states) {
    std::vector<FoliageBlockRecord> records;
    const u32 blocks = grid.numBlocks;
    const f32 ppc = grid.densityPixelsPerCell;
    const f32 blocksF = static_cast<f32>(blocks);
    const f32 ppb = ppc / blocksF;
    const u32 lastPixel = grid.mapSize - 1;
    u32 k = 0;
    for (u32 j = 0; j < blocks; ++j) {
        const f32 pz = std::trunc(static_cast<f32>(iz) * ppc + static_cast<f32>(j) * ppb);
        const u32 pixelZ = pz < static_cast<f32>(lastPixel) ? static_cast<u32>(pz) : lastPixel;
        for (u32 i = 0; i < blocks; ++i, k += 4) {
            const f32 px = std::trunc(static_cast<f32>(ix) * ppc + static_cast<f32>(i) * ppb);
            const u32 pixelX = px < static_cast<f32>(lastPixel) ? static_cast<u32>(px) : lastPixel;
            const u32 value = states[pixelZ * grid.mapSize + pixelX];
            if (value == 0 || value - 1 >= FoliageBlockGrid::MaxStates || !(grid.width[value - 1] > 0.0f))
                continue;
            const u32 state = value - 1;
            const f32 variance = grid.horizontalPositionVariance[state];
            FoliageBlockRecord record{};
            record.x = static_cast<f32>(blocks * ix + i) * grid.cellSize / blocksF +
                       (FoliageRandomTable::at(k) - 0.5f) * variance;
            record.z = static_cast<f32>(blocks * iz + j) * grid.cellSize / blocksF +
                       (FoliageRandomTable::at(k + 1) - 0.5f) * variance;
            record.r2 = FoliageRandomTable::at(k + 2);
            record.r3 = FoliageRandomTable::at(k + 3);
            record.state = static_cast<u8>(state);
            record.slot = static_cast<u16>(k / 4 % FoliageRandomTable::Slots);
            record.turn = computeFoliageBlockTurn(record.r2, record.r3);
            records.push_back(record);
        }
    }
    return records;
}

Vector3 turned(const Vector3& v, f32 c, f32 s) {
    return {c * v.x + s * v.z, v.y, c * v.z - s * v.x};
}

// The plain vertices of upright blocks on flat ground: every mesh vertex turned, scaled and
// moved, then packed.
std::vector<FoliageVertex> referenceVertices(const FoliageBlockMesh& mesh,
                                             const FoliageStateLooks& looks, f32 groundOffset,
                                             const std::vector<FoliageBlockRecord>& records) {
    std::vector<FoliageVertex> out;
    const f32 atlas = static_cast<f32>(looks.atlasSize);
    for (const FoliageBlockRecord& record : records) {
        const u32 s = record.state;
        const f32 ws = looks.width[s] + (record.r2 - 0.5f) * looks.widthVariance[s];
        const f32 hs = looks.height[s] + (record.r2 - 0.5f) * looks.heightVariance[s];
        const f32 angle = 6.28318530718f * (record.r2 + record.r3);
        const f32 c = std::cos(angle), sn = std::sin(angle);
        const f32 uOffset = std::floor(atlas * record.r3) / atlas + looks.texCoords[s].uOffset;
        const Vector3 base{record.x, groundOffset, record.z};
        for (const FoliageBlockVertex& m : mesh.getVertices()) {
            Vector3 q = turned(m.position, c, sn);
            q = {q.x * ws + base.x, q.y * hs + base.y, q.z * ws + base.z};
            const Vector3 normal =
                looks.useShapeNormals ? turned(m.normal, c, sn) : Vector3{0.0f, 1.0f, 0.0f};
            out.push_back(makeFoliageVertex(q, normal, m.u, m.v, uOffset, looks.texCoords[s]));
        }
    }
    return out;
}

struct RandomLayer {
    std::mt19937 random;
    f32 widths[16], heights[16], widthVariances[16], heightVariances[16], positionVariances[16];
    f32 cells[16][4];
    FoliageStateLooks looks;
    FoliageBlockGrid grid;
    std::vector<u8> states; // per pixel: 0 no plant, s + 1 state s (up to 17: beyond the tables)
    // The same as density pixels of 8 bits: 3 bits of type index, then 5 of value, read by
    // a layer of type 2 on some seeds and of fewer than 2 states (any value a plant of
    // state 0) on others; states above says what the layer sees.
    std::vector<u8> pixels;
    FoliageGrowth::StateReader reader;

    explicit RandomLayer(u32 seed) : random(seed) {
        std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
        for (u32 s = 0; s < 16; ++s) {
            widths[s] = unit(random) * 3.0f;
            heights[s] = s % 5 == 4 ? 0.0f : unit(random) * 2.0f; // some states switched off
            widthVariances[s] = unit(random);
            heightVariances[s] = unit(random);
            positionVariances[s] = unit(random) * 2.0f;
            cells[s][0] = static_cast<f32>(random() % 4);
            cells[s][1] = unit(random);
            cells[s][2] = unit(random) * 1.5f;
            cells[s][3] = unit(random) * 1.5f; // beyond 1: the clamps of the packing
        }
        looks.set(1 + random() % 6, widths, heights, widthVariances, heightVariances,
                  positionVariances, cells);
        grid = {static_cast<u32>(3 + random() % 40),
                8.0f + static_cast<f32>(random() % 33),
                4.0f + unit(random) * 30.0f,
                256,
                looks.width,
                looks.horizontalPositionVariance};
        reader.checkType = seed % 2 == 1;
        reader.typeChannels = 3;
        reader.typeIndex = 2;
        reader.valueChannel = 3;
        reader.valueChannels = 5;
        reader.valueIsState = seed % 5 != 0;
        states.resize(grid.mapSize * grid.mapSize);
        pixels.resize(states.size() + 3); // a pixel's read takes 4 bytes
        for (std::size_t p = 0; p < states.size(); ++p) {
            const u32 value = random() % 19, type = reader.checkType ? random() % 4 : 0;
            pixels[p] = static_cast<u8>(value << 3 | type);
            const bool ours = !reader.checkType || type == reader.typeIndex;
            states[p] = static_cast<u8>(!ours ? 0 : reader.valueIsState ? value : value != 0);
        }
        reader.bits = pixels.data();
    }
};

// A mesh of its own with one shared normal: 7 vertices (rows of the writers do not line up
// with it), or 31 (more rows than the writers unroll).
void setOwnMesh(FoliageBlockMesh& mesh, u32 vertexCount) {
    std::vector<Vector3> positions, normals(vertexCount, Vector3{0.3f, 0.9f, -0.1f});
    std::vector<f32> uvs;
    for (u32 i = 0; i < vertexCount; ++i) {
        positions.push_back({std::sin(i * 1.0f), i * 0.2f, std::cos(i * 2.0f)});
        uvs.insert(uvs.end(), {static_cast<f32>(i) / vertexCount, 1.0f - static_cast<f32>(i) / (vertexCount + 2)});
    }
    const std::vector<u32> triangles = {0, 1, 2, 2, 3, 4, 4, 5, 6};
    mesh.set(positions.data(), uvs.data(), normals.data(), vertexCount, triangles.data(), 9);
}

// The layer of a seed: every third one with a mesh of its own and its normals, the others
// the built-in mesh with shape normals on every other seed.
void setMesh(u32 seed, RandomLayer& layer, FoliageBlockMesh& mesh) {
    if (seed % 3 == 0) {
        setOwnMesh(mesh, seed % 2 == 0 ? 7 : 31);
        layer.looks.useShapeNormals = true;
    } else {
        mesh.setBuiltIn();
        layer.looks.useShapeNormals = seed % 2 == 0;
    }
}

// The layer's pixels as the placers read them.
auto stateReader(const RandomLayer& layer) {
    return [&layer](u32 x, u32 z, u32& state) {
        const u32 value = layer.states[z * layer.grid.mapSize + x];
        state = value - 1;
        return value != 0;
    };
}

// The records of a cell of the layer, as the layer places them from its pixels.
std::vector<FoliageBlockRecord> placeCell(const RandomLayer& layer, u32 ix, u32 iz) {
    std::vector<FoliageBlockRecord> records(layer.grid.numBlocks * layer.grid.numBlocks);
    records.resize(placeFoliageBlocks(layer.grid, ix, iz, stateReader(layer), records.data()));
    return records;
}

// The cell placed and written by the templates; returns the sum of the ground heights.
f32 buildFromTemplates(const FoliageBlockTemplates& templates, const RandomLayer& layer, u32 ix,
                       u32 iz, const FoliageGround& ground, std::vector<FoliageVertex>& vertices) {
    FoliageBlockStamps stamps;
    const u32 count = templates.placeBlocks(layer.grid, ix, iz, layer.reader, 8, ground, stamps);
    vertices.resize(std::size_t{count} * templates.getVertexCount() + 1);
    std::memset(vertices.data(), 0xA5, vertices.size() * sizeof(FoliageVertex));
    templates.writeBlocks(stamps, vertices.data());
    // The last block's vertices end the buffer: the writer must not run past them.
    const u8* const beyond = reinterpret_cast<const u8*>(&vertices.back());
    EXPECT_TRUE(std::all_of(beyond, beyond + sizeof(FoliageVertex), [](u8 b) { return b == 0xA5; }));
    vertices.pop_back();
    return stamps.heightSum;
}

TEST(FoliageCellBuildTest, MatchesThePlainBlockByBlockBuild) {
    for (u32 seed = 1; seed <= 24; ++seed) {
        RandomLayer layer(seed);
        FoliageBlockMesh mesh;
        setMesh(seed, layer, mesh);
        const u32 cellsPerSide = static_cast<u32>(layer.grid.mapSize / layer.grid.densityPixelsPerCell);
        const u32 ix = seed * 7 % (cellsPerSide + 1), iz = seed * 3 % (cellsPerSide + 1);
        const std::vector<FoliageBlockRecord> expectedRecords =
            referencePlacement(layer.grid, ix, iz, layer.states);

        const std::vector<FoliageBlockRecord> records = placeCell(layer, ix, iz);
        const u32 count = static_cast<u32>(records.size());
        ASSERT_EQ(count, expectedRecords.size()) << seed;
        ASSERT_EQ(std::memcmp(records.data(), expectedRecords.data(), count * sizeof(FoliageBlockRecord)), 0)
            << seed;

        // Every fourth seed stands the blocks on the ground itself.
        const f32 groundOffset = 0.25f * static_cast<f32>(seed % 4);
        const FoliageGround ground{nullptr, groundOffset};
        const std::vector<FoliageVertex> expected =
            referenceVertices(mesh, layer.looks, groundOffset, expectedRecords);
        std::vector<FoliageVertex> vertices(expected.size());
        EXPECT_EQ(mesh.writeBlocks(layer.looks, ground, records.data(), count, vertices.data()),
                  groundOffset * static_cast<f32>(count));
        ASSERT_EQ(std::memcmp(vertices.data(), expected.data(), expected.size() * sizeof(FoliageVertex)), 0)
            << seed;

        FoliageBlockTemplates templates;
        ASSERT_EQ(templates.build(mesh, layer.looks), cpuRunsAvx512()) << seed;
        if (templates.empty()) continue;
        EXPECT_EQ(buildFromTemplates(templates, layer, ix, iz, ground, vertices),
                  groundOffset * static_cast<f32>(count));
        ASSERT_EQ(vertices.size(), expected.size()) << seed;
        for (std::size_t v = 0; v < expected.size(); ++v)
            ASSERT_EQ(std::memcmp(&vertices[v], &expected[v], sizeof(FoliageVertex)), 0)
                << "seed " << seed << " vertex " << v << " of " << expected.size();
    }
}

// On a hilly terrain (heights and normals from the terrain), the templates write what the
// mesh's own writers write, and sum the same ground heights.
TEST(FoliageCellBuildTest, TemplatesMatchTheMeshWritersOnATerrain) {
    if (!cpuRunsAvx512()) GTEST_SKIP() << "the templates are kept only where AVX-512 runs";
    std::mt19937 random(7);
    std::vector<u8> heights(64 * 64 * 2);
    for (u8& byte : heights) byte = static_cast<u8>(random());
    const auto terrain = makeTerrain(64, 1.0f, 64, heights);
    ASSERT_NE(terrain, nullptr);
    for (u32 seed = 1; seed <= 12; ++seed) {
        RandomLayer layer(seed);
        FoliageBlockMesh mesh;
        setMesh(seed, layer, mesh);
        // Cells of 8 to 40 pixels over a map of 256: keep the blocks on the 64-unit terrain.
        layer.grid.cellSize = 64.0f * layer.grid.densityPixelsPerCell / 256.0f;
        const u32 ix = seed % 4, iz = seed % 3;
        const std::vector<FoliageBlockRecord> records = placeCell(layer, ix, iz);
        const u32 count = static_cast<u32>(records.size());
        ASSERT_GT(count, 0u) << seed;
        FoliageBlockTemplates templates;
        ASSERT_TRUE(templates.build(mesh, layer.looks)) << seed;
        const FoliageGround ground{terrain.get(), 0.5f};
        std::vector<FoliageVertex> expected(count * mesh.getVertexCount()), vertices;
        const f32 expectedSum = mesh.writeBlocks(layer.looks, ground, records.data(), count, expected.data());
        EXPECT_EQ(buildFromTemplates(templates, layer, ix, iz, ground, vertices), expectedSum);
        ASSERT_EQ(vertices.size(), expected.size()) << seed;
        ASSERT_EQ(std::memcmp(vertices.data(), expected.data(), expected.size() * sizeof(FoliageVertex)), 0)
            << seed;
    }
}

// Blocks leaning with the terrain, and shape normals that differ between vertices, are left
// to the mesh's block-by-block writer.
TEST(FoliageCellBuildTest, TemplatesTakeOnlyUprightBlocksOfOneNormal) {
    RandomLayer layer(5);
    FoliageBlockMesh mesh;
    mesh.setBuiltIn();
    layer.looks.useShapeNormals = false;
    layer.looks.alignWithTerrain = true;
    FoliageBlockTemplates templates;
    EXPECT_FALSE(templates.build(mesh, layer.looks));
    EXPECT_TRUE(templates.empty());

    const Vector3 positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Vector3 normals[3] = {{0, 1, 0}, {1, 0, 0}, {0, 1, 0}};
    const f32 uvs[6] = {0, 0, 1, 0, 0, 1};
    const u32 triangle[3] = {0, 1, 2};
    mesh.set(positions, uvs, normals, 3, triangle, 3);
    layer.looks.alignWithTerrain = false;
    layer.looks.useShapeNormals = true;
    EXPECT_FALSE(templates.build(mesh, layer.looks));
    layer.looks.useShapeNormals = false; // the terrain's normal for every vertex
    EXPECT_EQ(templates.build(mesh, layer.looks), cpuRunsAvx512());
}

} // namespace
