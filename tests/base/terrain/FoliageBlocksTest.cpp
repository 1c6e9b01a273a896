/*
 * Checks the parts that turn a foliage density map into drawable vertices, from the random table
 * and block placement to vertex packing, per-state looks and the block mesh. Placement takes four
 * table values per block and asks a callback for the plant state at a pixel, and the mesh then
 * writes the vertices of the records it is given. A state whose width ends up 0 places no blocks,
 * which is how the looks switch a state off. Expected values are worked out by hand or by a
 * separate script, so the tests do not repeat the code they check.
 */
#include "base/terrain/FoliageBlockMesh.h"
#include "base/terrain/FoliageBlockPlacement.h"
#include "base/terrain/FoliageRandomTable.h"
#include "base/terrain/FoliageVertex.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// The multiply-with-carry generator written out in Python, independent of the engine.
constexpr char ReferenceScript[] =
    "z, w = 177062381, 533983477\n"
    "for i in range(2048):\n"
    "    z = ((z >> 16) + (z & 0xFFFF) * 36969) & 0xFFFFFFFF\n"
    "    w = ((w >> 16) + (w & 0xFFFF) * 18000) & 0xFFFFFFFF\n"
    "    v = ((z << 16) + w) & 0xFFFFFFFF\n"
    "    print(repr(v / 4294967297.0))\n";

TEST(FoliageRandomTableTest, MatchesTheMultiplyWithCarryGenerator) {
    ScratchFolder folder;
    // The array ends in a null character, and the minus one keeps it out of the script file.
    writeBinaryFile(folder.file("mwc.py"),
                    std::vector<unsigned char>(ReferenceScript,
                                               ReferenceScript + sizeof(ReferenceScript) - 1));
    const CommandResult result = runCommand("/usr/bin/python3 " + folder.file("mwc.py"));
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.text());
    // Python's repr prints enough digits to read the same double back, so after narrowing to f32
    // the values can be compared exactly, without a tolerance.
    const f32* const table = FoliageRandomTable::get();
    for (u32 i = 0; i < FoliageRandomTable::Size; ++i) {
        double expected = 0.0;
        ASSERT_TRUE(lines >> expected) << i;
        EXPECT_EQ(table[i], static_cast<f32>(expected)) << i;
        EXPECT_GE(table[i], 0.0f);
        // The divisor is 2^32 + 1, so the double stays below 1, but narrowing the largest values
        // to f32 can round them up to exactly 1. Code that uses the table must therefore allow for
        // 1.
        EXPECT_LE(table[i], 1.0f);
    }
}

TEST(FoliageVertexTest, PacksNormalHeightAndTextureCoordinates) {
    const FoliageTexCoords cell{0.25f, 0.5f, 0.25f, 0.5f};
    const FoliageVertex vertex =
        makeFoliageVertex({1.0f, 2.0f, -3.0f}, {0.0f, 1.0f, -1.0f}, 0.5f, 1.0f, 0.5f, cell);
    // Reading by byte offset pins the layout as well as the values: position at 0, normal at 12,
    // height fraction at 15, u at 16 and v at 18, 20 bytes in all.
    u8 bytes[sizeof(FoliageVertex)];
    std::memcpy(bytes, &vertex, sizeof(bytes));
    f32 position[3];
    std::memcpy(position, bytes, 12);
    EXPECT_EQ(position[0], 1.0f);
    EXPECT_EQ(position[2], -3.0f);
    EXPECT_EQ(bytes[12], 127); // trunc(127.5)
    EXPECT_EQ(bytes[13], 255);
    EXPECT_EQ(bytes[14], 0);
    EXPECT_EQ(bytes[15], 127); // trunc(255 * 1 * 0.5)
    i16 u, v;
    std::memcpy(&u, bytes + 16, 2);
    std::memcpy(&v, bytes + 18, 2);
    // The offset argument 0.5 is the whole offset in u, and the cell's own u offset is not added
    // on top. Here 0.5 * 0.25 + 0.5 = 0.625, and 0.625 * 32767 truncates to 20479.
    EXPECT_EQ(u, static_cast<i16>(std::trunc((0.5f * 0.25f + 0.5f) * 32767.0f)));
    EXPECT_EQ(v, static_cast<i16>(std::trunc((1.0f * 0.5f + 0.5f) * 32767.0f)));

    // A block mesh coordinate of 1.5 stays within the byte and the short.
    const FoliageVertex beyond = makeFoliageVertex({}, {2.0f, -2.0f, NAN}, 1.5f, 1.5f, 0.0f,
                                                   {0.0f, 0.0f, 1.0f, 1.0f});
    // Without a clamp, 2.0 would map to 382 and -2.0 to -127, neither of which fits a byte. NaN
    // has to end as 0, because converting it to an integer is undefined.
    EXPECT_EQ(beyond.normal[0], 255);
    EXPECT_EQ(beyond.normal[1], 0);
    EXPECT_EQ(beyond.normal[2], 0);
    EXPECT_EQ(beyond.heightFraction, 255);
    EXPECT_EQ(beyond.u, 32767);
}

TEST(FoliageBlockPlacementTest, BlocksPerSideTruncate) {
    // The product is cut, not rounded: 7.9 * 1 gives 7. Zero, negative and NaN densities give 0
    // blocks, and a huge one stops at the maximum, which bounds the record buffers sized from it.
    const struct {
        f32 cellSize, perUnit;
        u32 blocks;
    } cases[] = {{7.9f, 1.0f, 7}, {16.0f, 2.0f, 32}, {4.0f, 0.0f, 0},
                 {4.0f, -1.0f, 0}, {4.0f, NAN, 0}, {64.0f, 1e9f, FoliageBlockGrid::MaxBlocksPerSide}};
    for (const auto& c : cases)
        EXPECT_EQ(computeFoliageBlocksPerSide(c.cellSize, c.perUnit), c.blocks) << c.cellSize;
}

// A layer of 4 x 4 blocks per cell. A cell is 16 units and 8 density pixels wide, so neighbouring
// blocks are 4 units and 2 pixels apart, and the map of 32 pixels holds 4 cells a side.
struct PlacementFixture {
    f32 width[16];
    f32 variance[16];
    FoliageBlockGrid grid;

    PlacementFixture() {
        for (u32 s = 0; s < 16; ++s) {
            width[s] = 1.0f;
            variance[s] = 0.3f;
        }
        grid.numBlocks = 4;
        grid.densityPixelsPerCell = 8.0f;
        grid.cellSize = 16.0f;
        grid.mapSize = 32;
        // The grid keeps pointers into this object's own arrays, so a copied fixture would still
        // read the tables of the one it was copied from.
        grid.width = width;
        grid.horizontalPositionVariance = variance;
    }

    std::vector<FoliageBlockRecord> place(u32 ix, u32 iz, u32 plantState = 2) const {
        // The placer writes through a bare pointer and reports the count afterwards, so the buffer
        // needs room for a full cell before it is cut to size.
        std::vector<FoliageBlockRecord> records(grid.numBlocks * grid.numBlocks);
        const u32 count = placeFoliageBlocks(
            grid, ix, iz,
            [&](u32, u32, u32& s) {
                s = plantState;
                return true;
            },
            records.data());
        records.resize(count);
        return records;
    }
};

// Two cells (and two layers with the same settings) use one pattern within the cell, and
// a rebuilt cell is byte-identical.
TEST(FoliageBlockPlacementTest, EveryCellUsesThePatternOfTheTable) {
    const PlacementFixture layer;
    const auto first = layer.place(0, 0);
    const auto second = layer.place(2, 1);
    const auto again = layer.place(2, 1);
    ASSERT_EQ(first.size(), 16u);
    ASSERT_EQ(second.size(), 16u);
    EXPECT_EQ(std::memcmp(second.data(), again.data(), second.size() * sizeof(FoliageBlockRecord)), 0);
    for (u32 b = 0; b < 16; ++b) {
        // Cell (2, 1) starts at x = 32 and z = 16. The tolerance is there because f32 rounds
        // differently at the larger coordinates.
        EXPECT_NEAR(second[b].x - 2 * 16.0f, first[b].x, 1e-5f);
        EXPECT_NEAR(second[b].z - 16.0f, first[b].z, 1e-5f);
        EXPECT_EQ(second[b].r2, first[b].r2);
        // Block b uses table entries 4b to 4b + 3: the x shift, the z shift, r2 and r3.
        EXPECT_EQ(first[b].r2, FoliageRandomTable::at(4 * b + 2));
        EXPECT_EQ(first[b].state, 2);
    }
    // Block 5 is column 1 of row 1, so its entries start at 20. It stands at 4 units, shifted by
    // at most half the variance, 0.15.
    EXPECT_FLOAT_EQ(first[5].x, 1 * 4.0f + (FoliageRandomTable::at(20) - 0.5f) * 0.3f);
}

TEST(FoliageBlockPlacementTest, PixelsWithoutPlantsOrWidthPlaceNothing) {
    PlacementFixture layer;
    layer.width[3] = 0.0f;
    EXPECT_TRUE(layer.place(1, 1, 3).empty());
    EXPECT_TRUE(layer.place(1, 1, 16).empty()); // beyond the per-state tables
    std::vector<FoliageBlockRecord> records(16);
    std::vector<std::pair<u32, u32>> pixels;
    EXPECT_EQ(placeFoliageBlocks(
                  layer.grid, 1, 2,
                  [&](u32 x, u32 z, u32&) {
                      pixels.emplace_back(x, z);
                      return false;
                  },
                  records.data()),
              0u);
    ASSERT_EQ(pixels.size(), 16u);
    // Cell (1, 2) begins at pixel (8, 16). Blocks advance 2 pixels in x first, and the fifth read
    // starts the next row at z = 18.
    EXPECT_EQ(pixels[0], std::make_pair(8u, 16u));
    EXPECT_EQ(pixels[1], std::make_pair(10u, 16u));
    EXPECT_EQ(pixels[4], std::make_pair(8u, 18u));
}

TEST(FoliageStateLooksTest, EmptyCellsOrHeightsSwitchAStateOff) {
    f32 widths[16], heights[16], zeros[16] = {}, cells[16][4];
    for (u32 s = 0; s < 16; ++s) {
        widths[s] = 2.0f;
        heights[s] = 1.0f;
        cells[s][0] = 1.0f;
        cells[s][1] = 0.0f;
        cells[s][2] = 1.0f;
        cells[s][3] = 1.0f;
    }
    // States 1 to 3 each get one fault: no height, a cell without width, and a cell of negative
    // height. All three must show up as width 0, the value placement tests.
    heights[1] = 0.0f;
    cells[2][2] = 0.0f;
    cells[3][3] = -1.0f;
    FoliageStateLooks looks;
    looks.set(0, widths, heights, zeros, zeros, zeros, cells);
    // An atlas size of 0 is raised to 1, since the size is used as a divisor.
    EXPECT_EQ(looks.atlasSize, 1u);
    EXPECT_EQ(looks.width[0], 2.0f);
    EXPECT_EQ(looks.width[1], 0.0f);
    EXPECT_EQ(looks.width[2], 0.0f);
    EXPECT_EQ(looks.width[3], 0.0f);
    looks.set(4, widths, heights, zeros, zeros, zeros, cells);
    // Cells are given in atlas columns, so column 1 of 4 starts at 0.25 and is 0.25 wide.
    EXPECT_EQ(looks.texCoords[0].uOffset, 0.25f);
    EXPECT_EQ(looks.texCoords[0].uSize, 0.25f);
}

TEST(FoliageBlockMeshTest, BuiltInMeshIsThreeCrossedQuads) {
    FoliageBlockMesh mesh;
    mesh.setBuiltIn();
    ASSERT_EQ(mesh.getVertexCount(), 12u);
    // Three quads of two triangles, with both windings listed so that each quad shows from either
    // side.
    EXPECT_EQ(mesh.getTriangleCount(), 12u);
    const auto& v = mesh.getVertices();
    // The corners lie 0.5 from the axis: 0.25 is 0.5 * cos 60° and 0.4330125 is 0.5 * sin 60°.
    EXPECT_FLOAT_EQ(v[4].position.x, -0.25f);
    EXPECT_FLOAT_EQ(v[4].position.z, 0.4330125f);
    EXPECT_FLOAT_EQ(v[9].position.x, -0.25f);
    EXPECT_FLOAT_EQ(v[9].position.z, -0.4330125f);
    EXPECT_EQ(v[10].v, 1.0f);
    mesh.buildIndexList(2);
    const std::vector<u32> firstQuad = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    ASSERT_EQ(mesh.getIndexList().size(), 72u);
    EXPECT_TRUE(std::equal(firstQuad.begin(), firstQuad.end(), mesh.getIndexList().begin()));
    EXPECT_EQ(mesh.getIndexList()[36], 12u);
    // The second block's vertices start at 12 and its third quad at 8 more. The last triangle ends
    // on corner 2, giving index 22.
    EXPECT_EQ(mesh.getIndexList()[71], 12u + 8 + 2);
}

// 32² blocks of a 72-vertex mesh need 73,728 vertices: 16-bit indices would wrap.
TEST(FoliageBlockMeshTest, LargeCellsGetIndicesThatDoNotWrap) {
    std::vector<Vector3> positions(72, Vector3{0, 0, 0});
    std::vector<f32> uvs(144, 0.5f);
    std::vector<u32> triangles;
    for (u32 i = 0; i + 2 < 72; i += 3)
        triangles.insert(triangles.end(), {i, i + 1, i + 2});
    FoliageBlockMesh mesh;
    ASSERT_TRUE(mesh.set(positions.data(), uvs.data(), nullptr, 72, triangles.data(),
                         static_cast<u32>(triangles.size())));
    EXPECT_FALSE(mesh.hasNormals());
    mesh.buildIndexList(32 * 32);
    EXPECT_TRUE(mesh.needs32BitIndices());
    EXPECT_EQ(mesh.getIndexList().back(), 32u * 32 * 72 - 1);

    FoliageBlockMesh small;
    small.setBuiltIn();
    small.buildIndexList(32 * 32);
    EXPECT_FALSE(small.needs32BitIndices());
    // The 1024 blocks have 12,288 vertices, which 16 bits can address. The last block starts at
    // 12,276 and its final index is 10 further on.
    EXPECT_EQ(small.getIndexList16().back(), 32 * 32 * 12 - 12 + 8 + 2);
    // A cell side no vertex buffer could hold gets an index list of what can be drawn.
    small.buildIndexList(1024 * 1024);
    // A block takes 36 indices and 12 vertices of 20 bytes, so the byte limit divided by 240 is
    // the number of blocks listed.
    EXPECT_EQ(small.getIndexList().size() / 36, FoliageBlockMesh::MaxCellBytes / (12 * 20));
}

TEST(FoliageBlockMeshTest, TextureCoordinatesOutsideTheUnitRangeAreReported) {
    const Vector3 positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Vector3 normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const f32 inside[6] = {0, 0, 1, 0, 0, 1};
    const f32 beyond[6] = {0, 0, 1.5f, 0, 0, 1};
    const u32 triangle[3] = {0, 1, 2};
    FoliageBlockMesh mesh;
    EXPECT_TRUE(mesh.set(positions, inside, normals, 3, triangle, 3));
    EXPECT_TRUE(mesh.hasNormals());
    EXPECT_FALSE(mesh.set(positions, beyond, normals, 3, triangle, 3));
    // False is a report about the coordinates. The mesh still holds its triangle afterwards.
    EXPECT_EQ(mesh.getTriangleCount(), 1u);
}

// Without a terrain the ground is flat at the offset; atlas columns come from r3.
TEST(FoliageBlockMeshTest, BlocksStandOnTheGroundInTheirAtlasColumn) {
    FoliageBlockMesh mesh;
    mesh.setBuiltIn();
    f32 ones[16], zeros[16] = {}, cells[16][4];
    for (u32 s = 0; s < 16; ++s) {
        ones[s] = 1.0f;
        cells[s][0] = 0.0f;
        cells[s][1] = 0.0f;
        cells[s][2] = 1.0f;
        cells[s][3] = 1.0f;
    }
    FoliageStateLooks looks;
    looks.set(4, ones, ones, zeros, zeros, zeros, cells);
    looks.useShapeNormals = false;
    // The column is floor(4 * r3): 0.4, 1.2, 2.4 and 3.6 give columns 0, 1, 2 and 3.
    const f32 r3s[] = {0.1f, 0.3f, 0.6f, 0.9f};
    for (u32 column = 0; column < 4; ++column) {
        const FoliageBlockRecord record{5.0f, 7.0f, 0.0f, r3s[column], 0, 0,
                                        computeFoliageBlockTurn(0.0f, r3s[column])};
        FoliageVertex out[12];
        const FoliageGround ground{nullptr, 0.5f};
        // The return value is the sum of the ground heights under the blocks, here one block at
        // 0.5.
        EXPECT_EQ(mesh.writeBlocks(looks, ground, &record, 1, out), 0.5f);
        // Corner 1 of the first quad has u = 1: the right edge of its column.
        EXPECT_EQ(out[0].u, static_cast<i16>(std::trunc(column * 0.25f * 32767.0f)));
        EXPECT_EQ(out[1].u, static_cast<i16>(std::trunc((column + 1) * 0.25f * 32767.0f)));
        // Corner 2 is at the top of the quad, so it ends at the ground height 0.5 plus the state's
        // height of 1.
        EXPECT_EQ(out[2].position[1], 1.5f);
        EXPECT_EQ(out[0].normal[1], 255);
    }
}

} // namespace
