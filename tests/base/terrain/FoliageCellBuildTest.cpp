// A cell build (placement and vertices) against a plain reference written out block by
// block, over random maps and looks: the output must be the same to the byte.
#include "base/terrain/FoliageBlockMesh.h"
#include "base/terrain/FoliageBlockPlacement.h"
#include "base/terrain/FoliageRandomTable.h"
#include "base/terrain/FoliageVertex.h"

#include <gtest/gtest.h>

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
        grid = {3 + random() % 40, 8.0f + static_cast<f32>(random() % 33), 4.0f + unit(random) * 30.0f,
                256, looks.width, looks.horizontalPositionVariance};
        states.resize(grid.mapSize * grid.mapSize);
        for (u8& state : states) state = static_cast<u8>(random() % 19);
    }
};

TEST(FoliageCellBuildTest, MatchesThePlainBlockByBlockBuild) {
    for (u32 seed = 1; seed <= 24; ++seed) {
        RandomLayer layer(seed);
        FoliageBlockMesh mesh;
        if (seed % 3 == 0) {
            // A mesh of its own: 7 vertices (groups of 8 blocks do not line up with it)
            // with one shared normal, used as shape normals.
            std::vector<Vector3> positions, normals(7, Vector3{0.3f, 0.9f, -0.1f});
            std::vector<f32> uvs;
            for (u32 i = 0; i < 7; ++i) {
                positions.push_back({std::sin(i * 1.0f), i * 0.2f, std::cos(i * 2.0f)});
                uvs.insert(uvs.end(), {i / 7.0f, 1.0f - i / 9.0f});
            }
            const std::vector<u32> triangles = {0, 1, 2, 2, 3, 4, 4, 5, 6};
            mesh.set(positions.data(), uvs.data(), normals.data(), 7, triangles.data(), 9);
            layer.looks.useShapeNormals = true;
        } else {
            mesh.setBuiltIn();
            layer.looks.useShapeNormals = seed % 2 == 0;
        }
        const u32 cellsPerSide = static_cast<u32>(layer.grid.mapSize / layer.grid.densityPixelsPerCell);
        const u32 ix = seed * 7 % (cellsPerSide + 1), iz = seed * 3 % (cellsPerSide + 1);
        const std::vector<FoliageBlockRecord> expectedRecords =
            referencePlacement(layer.grid, ix, iz, layer.states);

        std::vector<FoliageBlockRecord> records(layer.grid.numBlocks * layer.grid.numBlocks);
        const u32 count = placeFoliageBlocks(
            layer.grid, ix, iz,
            [&](u32 x, u32 z, u32& state) {
                const u32 value = layer.states[z * layer.grid.mapSize + x];
                state = value - 1;
                return value != 0;
            },
            records.data());
        ASSERT_EQ(count, expectedRecords.size()) << seed;
        records.resize(count);
        ASSERT_EQ(std::memcmp(records.data(), expectedRecords.data(), count * sizeof(FoliageBlockRecord)), 0)
            << seed;

        // Every fourth seed stands the blocks on the ground itself.
        const f32 groundOffset = 0.25f * static_cast<f32>(seed % 4);
        const std::vector<FoliageVertex> expected =
            referenceVertices(mesh, layer.looks, groundOffset, expectedRecords);
        std::vector<FoliageVertex> vertices(expected.size());
        const f32 heightSum =
            mesh.writeBlocks(layer.looks, FoliageGround{nullptr, groundOffset}, records.data(), count,
                             vertices.data());
        EXPECT_EQ(heightSum, groundOffset * static_cast<f32>(count));
        for (std::size_t v = 0; v < expected.size(); ++v)
            ASSERT_EQ(std::memcmp(&vertices[v], &expected[v], sizeof(FoliageVertex)), 0)
                << "seed " << seed << " vertex " << v << " of " << expected.size();
    }
}

} // namespace
