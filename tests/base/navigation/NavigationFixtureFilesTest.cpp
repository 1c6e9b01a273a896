/*
 * Ties the sample game's navigation scene and shapes file to the code that generates them, and
 * checks that a mesh stored as shapes records and read back yields the same Detour tile as the
 * Recast mesh itself. The first test compares files on disk and can rewrite them; the second stays
 * in memory.
 */
#include "NavigationFixtures.h"

#include "base/loader/ExternalShapesFile.h"
#include "support/MemoryFileLoader.h"
#include "support/TempDir.h"

#include <DetourAlloc.h>

#include <cstdlib>

namespace {

// The converter's output kept in the sample game. Run the tests with
// BK_NAVIGATION_REGENERATE=1 to rewrite it after changing the yard or the converter.
const char* const SampleScene = SAMPLE_DIR "/maps/farm/navigation.y3d";
const char* const SampleShapes = SAMPLE_DIR "/maps/farm/navigation.shapes";

// The length comes from the iterators, so zero bytes in the binary data are kept.
std::string shapesText(const std::vector<u8>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(NavigationFixtureFilesTest, SampleNavigationFilesAreTheConvertersOutput) {
    const RecastPolyMesh yard = buildRecastPolyMesh(makeSampleYard());
    ASSERT_NE(yard, nullptr);
    const std::string scene = toY3DNavigationScene(*yard, "navigation", "yardNavigation");
    const std::string shapes =
        shapesText(makeShapesFile({toShapesFileRecord(*yard, "yardNavigation", 1)}));
    // Only the variable's presence counts, not its value. The comparisons below still run after
    // rewriting and then read back the new files.
    if (std::getenv("BK_NAVIGATION_REGENERATE") != nullptr) {
        TempDir::write(SampleScene, scene);
        TempDir::write(SampleShapes, shapes);
    }
    EXPECT_EQ(TempDir::read(SampleScene), scene) << "regenerate with BK_NAVIGATION_REGENERATE=1";
    EXPECT_EQ(TempDir::read(SampleShapes), shapes) << "regenerate with BK_NAVIGATION_REGENERATE=1";
}

// Read back by the shapes file's reader, the records give Detour the tiles Recast's meshes
// give it directly.
TEST(NavigationFixtureFilesTest, ShapesFileRecordsBuildRecastsTiles) {
    for (TriangleSoup (*make)() : {makePlaneWithBoxes, makeRamp, makeStairs, makeSampleYard}) {
        const RecastPolyMesh mesh = buildRecastPolyMesh(make());
        // Two records with different names and ids show that the reader finds where the first one
        // ends.
        const std::vector<u8> file = makeShapesFile(
            {toShapesFileRecord(*mesh, "first", 4), toShapesFileRecord(*mesh, "second", 9)});
        MemoryFileLoader::global().files["memory/navigation.shapes"] = shapesText(file);
        const std::vector<ExternalShapeRecord> records =
            readExternalShapesFile("memory/navigation.shapes", "navigation.shapes");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].name.name, "second");
        EXPECT_EQ(records[1].name.shapeId, 9u);
        const NavigationMesh& read = *records[0].navigationMesh;
        EXPECT_EQ(read.getPolygonCount(), static_cast<u32>(mesh->npolys));
        unsigned char* data = nullptr;
        int size = 0;
        ASSERT_TRUE(DetourNavigationMeshQuery::createTileData(read, data, size));
        // Compared byte for byte, so the mesh must survive the file without any rounding that
        // reaches the tile.
        EXPECT_EQ(std::vector<u8>(data, data + size), createReferenceTileData(*mesh));
        // The tile data comes from Detour's allocator and belongs to the caller once created.
        dtFree(data);
    }
}

} // namespace
