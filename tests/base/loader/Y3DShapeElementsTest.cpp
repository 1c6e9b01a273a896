// The "Shapes" section: triangle sets with their count limits and whole-set checks, curves,
// precipitation, navigation meshes, prefractured meshes and the external shapes file.

#include "base/navigation/NavigationMesh.h"
#include "base/core/StreamQueue.h"
#include "base/physics/DestructionChunk.h"
#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionGeometryShared.h"
#include "base/physics/DestructionShape.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/Spline.h"
#include "base/scene/SplineGeometry.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/Precipitation.h"
#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Wraps shape elements in a minimal map. The text in `before` lands ahead of the Shapes section,
// which is how the precipitation test declares the materials that its shapes then name by id.
std::string document(const std::string& shapes, const std::string& before = "") {
    return "<y3D name=\"s\" version=\"1.6\">" + before + "<Shapes>" + shapes + "</Shapes></y3D>";
}

// The Shapes section is empty apart from the attribute, so a shape found after loading can only
// come from the named file. The name is taken relative to the map's folder: "farm.shapes" is
// looked up as "memory/maps/farm.shapes".
std::string externalShapes(const std::string& file) {
    return "<y3D name=\"s\" version=\"1.6\"><Shapes externalShapesFile=\"" + file + "\"/></y3D>";
}

// A triangle set "box" of shape id 5 with the given inner elements.
std::string box(const std::string& inner, const char* extra = "isOptimized=\"true\"") {
    // Name and id are fixed because loadSet looks up id 5 and the expected messages quote 'box'
    // (5). `extra` goes into the opening tag unchanged.
    return std::string("<IndexedTriangleSet name=\"box\" shapeId=\"5\" ") + extra + ">" + inner +
           "</IndexedTriangleSet>";
}

// The declared count and the number of vertices written are independent. By default none are
// written, and the set still gets its full vertexCount, so a test can ask for 70000 vertices
// without a huge text. Written vertex i lies at (i, 0, 0).
std::string vertices(u32 count, const char* format = "", u32 written = 0) {
    std::string text = "<Vertices count=\"" + std::to_string(count) + "\" " + format + ">";
    for (u32 i = 0; i < written; ++i) text += "<v p=\"" + std::to_string(i) + " 0 0\"/>";
    return text + "</Vertices>";
}

// `count` is only what the element declares; `list` may hold more or fewer triangles, which lets
// tests go past the declared count.
std::string triangles(const std::string& list, u32 count = 1) {
    return "<Triangles count=\"" + std::to_string(count) + "\">" + list + "</Triangles>";
}

// Gives each test its own queue, loader and log, while the in-memory files are global and have to
// be cleaned up by hand.
class Y3DShapeElementsTest : public testing::Test {
protected:
    // The file table outlives the fixture, so without this a map or shapes file registered by one
    // test would still be found by the next.
    ~Y3DShapeElementsTest() override { MemoryFileLoader::global().files.clear(); }

    // A loader that has read the file and keeps its prototypes until it is deleted.
    Y3DLoader& load(const std::string& text) {
        // Every call uses the same path, so a second load in one test replaces the earlier text.
        MemoryFileLoader::global().files["memory/maps/shapes.y3d"] = text;
        // Assigning the new loader deletes the previous one along with its prototypes. References
        // and shape pointers from an earlier load must not be used after this.
        loader = std::make_unique<Y3DLoader>();
        // Set before the file is read, so that it is already in force when the prototypes are
        // made; the tests look them up after loadFile has returned.
        loader->setDeferReleases(true);
        // Loading succeeds even when a shape in the file is refused, and also when the external
        // shapes file is. Refusals therefore show only as a failed lookup or a logged message,
        // which is what the tests check.
        EXPECT_TRUE(loader->loadFile(&queue, "memory/maps/shapes.y3d", false)) << text;
        return *loader;
    }

    // Loads one "box" set and returns its data, or null if the loader dropped it. The result
    // points into the loader's geometry and is valid only until the next load.
    const IndexedTriangleSet* loadSet(const std::string& inner) {
        const BkShape* const shape = load(document(box(inner))).findShape(5);
        if (shape == nullptr) return nullptr;
        // The cast is unchecked; it holds because document(box(...)) puts nothing but a triangle
        // set under id 5.
        return &static_cast<IndexedTriangleSetGeometry*>(shape->getGeometry())->getTriangleSet();
    }

    // Declared before the loader so that it is destroyed after it, since the loader is handed a
    // pointer to this queue.
    StreamQueue queue{64};
    std::unique_ptr<Y3DLoader> loader;
    // Collects messages over all loads of a test, so a test that compares the log more than once
    // has to clear `pieces` in between.
    RecordingLogSink log;
};

TEST_F(Y3DShapeElementsTest, VerticesAreReadUpToTheirCount) {
    // Four vertices are listed for a count of 3, so the last is ignored. Flags are read without
    // regard to case ("TRUE"), and both spaces and semicolons separate numbers.
    const IndexedTriangleSet* const set = loadSet(
        "<Vertices count=\"3\" normal=\"true\" uv0=\"TRUE\" color=\"true\">"
        "<v p=\"1 2 3\" n=\"0 1\" t0=\"0.5 8\" c=\"1 0.5 0.25\"/><v p=\"4;5;6\" t0=\"-7.5\"/>"
        "<v p=\"7\"/><v p=\"9 9 9\"/></Vertices>" +
        triangles("<t vi=\"0 1 2\"/>"));
    ASSERT_NE(set, nullptr) << log.joined();
    EXPECT_EQ(set->vertexCount, 3u);
    EXPECT_EQ(set->formatMask, u32{VertexFormatNormal | VertexFormatTexCoord0 | VertexFormatColor});
    // Components that are not given become zero: the third vertex has only "7" and ends up as 7 0
    // 0.
    EXPECT_EQ(set->positions, (std::vector<f32>{1, 2, 3, 4, 5, 6, 7, 0, 0}));
    EXPECT_EQ(set->normals, (std::vector<f32>{0, 1, 0, 0, 0, 0, 0, 0, 0}));
    // Two values per vertex: the second vertex gives only -7.5 and gets 0 for the other, and the
    // third has no t0 at all and gets 0 0.
    EXPECT_EQ(set->texCoords[0], (std::vector<f32>{0.5f, 8, -7.5f, 0, 0, 0}));
    EXPECT_EQ(set->colors, (std::vector<f32>{1, 0.5f, 0.25f, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(log.joined(), ""); // 8 is inside the uv range
}

TEST_F(Y3DShapeElementsTest, BlendWeightsAreNormalisedAndIndicesKeepTheirLowByte) {
    // The set has no triangles and is still accepted. The second vertex lists five indices, one
    // more than the four kept per vertex.
    const IndexedTriangleSet* const set = loadSet(
        "<Vertices count=\"3\" blendweights=\"true\"><v p=\"0 0 0\" bw=\"2 2 0 0\" bi=\"3 260\"/>"
        "<v p=\"0 0 0\" bw=\"0 0 0 0\" bi=\"1 2 3 4 5\"/><v p=\"0 0 0\" bw=\"1\"/></Vertices>");
    ASSERT_NE(set, nullptr) << log.joined();
    // Weights are divided by their sum: 2 2 0 0 adds up to 4 and gives 0.5 0.5 0 0. A sum of zero
    // must not be divided by, so the second vertex keeps its zeros.
    EXPECT_EQ(set->blendWeights, (std::vector<f32>{0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    // 260 is 256 + 4, so its low byte is 4. The fifth index of the second vertex is dropped
    // instead of running into the third vertex's slots.
    EXPECT_EQ(set->blendIndices, (std::vector<u8>{3, 4, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0}));
}

TEST_F(Y3DShapeElementsTest, TrianglesAndSubsetsFillTheirArrays) {
    // The declared counts are 2 triangles and 1 subset. "1 2" is too short and is skipped without
    // using up the count, "2 3 1 0" gives its first three indices, and "3 3 3" comes after the
    // count is full. The second subset is likewise one too many.
    const IndexedTriangleSet* const set = loadSet(
        vertices(4, "", 4) +
        triangles("<t vi=\"0 1 2\"/><t vi=\"1 2\"/><t vi=\"2 3 1 0\"/><t vi=\"3 3 3\"/>", 2) +
        "<Subsets count=\"1\"><Subset firstVertex=\"0\" numVertices=\"4\" firstIndex=\"0\" "
        "numIndices=\"6\"/><Subset firstVertex=\"0\" numVertices=\"4\" firstIndex=\"0\" "
        "numIndices=\"3\"/><Subset firstVertex=\"0\"/></Subsets>");
    ASSERT_NE(set, nullptr) << log.joined();
    EXPECT_FALSE(set->hasWideIndices());
    EXPECT_EQ(set->indices16, (std::vector<u16>{0, 1, 2, 2, 3, 1}));
    ASSERT_EQ(set->subsets.size(), 1u);
    // Six indices identify the first subset; the surplus one, with three, did not overwrite it.
    EXPECT_EQ(set->subsets[0].indexCount, 6u);
    // The incomplete subset is reported even though the count was already full, but the set is
    // kept.
    EXPECT_EQ(log.joined(), "Error: Missing attribute in subset in triangle set 'box' (5).\n");
}

TEST_F(Y3DShapeElementsTest, IndexWidthFollowsTheVertexCount) {
    // With 65536 vertices the highest index is 65535, which still fits in 16 bits, so only a
    // larger count needs wide indices. Index 65535 is valid for both counts, so the same triangle
    // serves for each.
    for (const auto& [count, wide] : {std::pair{65536u, false}, std::pair{70000u, true}}) {
        const IndexedTriangleSet* const set =
            loadSet(vertices(count) + triangles("<t vi=\"0 65535 65535\"/>"));
        ASSERT_NE(set, nullptr) << count << log.joined();
        EXPECT_EQ(set->hasWideIndices(), wide);
        EXPECT_EQ(set->getIndex(1), 65535u);
    }
}

TEST_F(Y3DShapeElementsTest, UvsOutsideTheRangeAreReportedAndKept) {
    // Here -8 is reported, whereas the 8 in the first test is not. The report is only a message:
    // the value is stored unchanged and the set survives.
    const IndexedTriangleSet* const set =
        loadSet("<Vertices count=\"1\" uv0=\"true\"><v p=\"0 0 0\" t0=\"1 -8\"/></Vertices>" +
                triangles("<t vi=\"0 0 0\"/>"));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->texCoords[0], (std::vector<f32>{1, -8}));
    EXPECT_EQ(log.joined(), "Error: UVs out of range [-8,8] box'\n");
}

// Counts decide allocations: they are checked against fixed limits, and the set as a whole
// against its counts, before a geometry is made of it.
TEST_F(Y3DShapeElementsTest, BadCountsAndIndicesDropTheSet) {
    // The large counts are one past a power of two (2097152, 4194304 and 65536), and the
    // twenty-digit one does not even fit in 64 bits, so it must be refused rather than wrapped.
    // Without vertices even index 0 is out of range. In the subset cases, 1 + 3 runs past three
    // indices, while -3 + 3 gives 0 and would pass a check of the end alone.
    const struct {
        std::string inner;
        // Only the middle of the message; the loop adds the "Error: " in front and the name and id
        // of the set behind.
        const char* message;
    } cases[] = {
        {"<Vertices/>", "Missing vertices count attribute"},
        {"<Vertices count=\"-1\"/>", "Invalid vertices count attribute"},
        {"<Vertices count=\"2097153\"/>", "Invalid vertices count attribute"},
        {"<Vertices count=\"99999999999999999999\"/>", "Invalid vertices count attribute"},
        {vertices(3, "", 3) + "<Triangles/>", "Missing indices count attribute"},
        {vertices(3, "", 3) + "<Triangles count=\"-2\"/>", "Invalid indices count attribute"},
        {vertices(3, "", 3) + "<Triangles count=\"4194305\"/>", "Invalid indices count attribute"},
        {"<Subsets/>", "Missing subset count attribute"},
        {"<Subsets count=\"65537\"/>", "Invalid subset count attribute"},
        {vertices(3, "", 2) + "<Vertices count=\"1\"><v n=\"0 0 1\"/></Vertices>",
         "Missing position data in vertex"},
        {"<Vertices count=\"2\"><v n=\"0 0 1\"/></Vertices>", "Missing position data in vertex"},
        {vertices(3, "", 3) + triangles("<t vi=\"0 1 3\"/>"), "Indices or subsets out of range"},
        {triangles("<t vi=\"0 0 0\"/>"), "Indices or subsets out of range"},
        // Triangles declared before the vertices are 16-bit; a vertex count that would make
        // them 32-bit comes too late.
        {triangles("", 2) + vertices(70000) + triangles("<t vi=\"0 1 2\"/><t vi=\"2 1 0\"/>", 2),
         "Vertices change the index width"},
        {vertices(3, "", 3) + triangles("<t vi=\"0 1 2\"/>") +
             "<Subsets count=\"1\"><Subset firstVertex=\"0\" numVertices=\"3\" firstIndex=\"1\" "
             "numIndices=\"3\"/></Subsets>",
         "Indices or subsets out of range"},
        {vertices(3, "", 3) + triangles("<t vi=\"0 1 2\"/>") +
             "<Subsets count=\"1\"><Subset firstVertex=\"0\" numVertices=\"3\" firstIndex=\"-3\" "
             "numIndices=\"3\"/></Subsets>",
         "Indices or subsets out of range"},
    };
    for (const auto& c : cases) {
        // Without this, the second case would be compared with the messages of the first as well.
        log.pieces.clear();
        // Each case gets a new loader, so a null result cannot be affected by an earlier case. The
        // exact comparison that follows also shows that a dropped set is reported once, with no
        // further errors after the first.
        EXPECT_EQ(loadSet(c.inner), nullptr) << c.inner;
        EXPECT_EQ(log.joined(), std::string("Error: ") + c.message + " in triangle set 'box' (5).\n")
            << c.inner;
    }
}

TEST_F(Y3DShapeElementsTest, TriangleSetsNeedANameAndAnIdAndTheFirstOfAnIdStays) {
    // In order: no name, id 0, a valid set, and a second set with the id of the third.
    // Precipitation differs, as its test accepts both a missing name and id 0.
    Y3DLoader& loaded = load(document(
        "<IndexedTriangleSet shapeId=\"1\">" + vertices(1, "", 1) + "</IndexedTriangleSet>"
        "<IndexedTriangleSet name=\"a\" shapeId=\"0\">" + vertices(1, "", 1) + "</IndexedTriangleSet>"
        "<IndexedTriangleSet name=\"b\" shapeId=\"2\">" + vertices(1, "", 1) + "</IndexedTriangleSet>"
        "<IndexedTriangleSet name=\"c\" shapeId=\"2\">" + vertices(1, "", 1) + "</IndexedTriangleSet>"));
    EXPECT_EQ(loaded.findShape(1), nullptr);
    EXPECT_EQ(loaded.findShape(0), nullptr);
    ASSERT_NE(loaded.findShape(2), nullptr);
    EXPECT_STREQ(loaded.findShape(2)->getName(), "b");
}

TEST_F(Y3DShapeElementsTest, CurvesNeedTwoControlPoints) {
    // The empty control point in "track" is skipped, leaving three of the four. The form is
    // compared with case: "open" gives an open curve, while "Open" does not match and the curve is
    // closed.
    Y3DLoader& loaded = load(document(
        "<NurbsCurve name=\"one\" shapeId=\"1\"><cv c=\"0 0 0\"/></NurbsCurve>"
        "<NurbsCurve name=\"track\" shapeId=\"2\" form=\"open\"><cv c=\"0 0 0\"/><cv/>"
        "<cv c=\"10 0 0\"/><cv c=\"10 0 10\"/></NurbsCurve>"
        "<NurbsCurve name=\"ring\" shapeId=\"3\" form=\"Open\"><cv c=\"0 0 0\"/>"
        "<cv c=\"1 0 0\"/><cv c=\"1 0 1\"/></NurbsCurve>"));
    EXPECT_EQ(loaded.findShape(1), nullptr);
    for (const auto& [id, closed, points] : {std::tuple{2u, false, 3u}, std::tuple{3u, true, 3u}}) {
        const BkShape* const shape = loaded.findShape(id);
        ASSERT_NE(shape, nullptr) << id;
        // Stops the test before the unchecked cast below if the geometry is not a spline.
        ASSERT_TRUE(shape->getGeometry()->getFlags() & GeometrySpline);
        const Spline& spline = static_cast<SplineGeometry*>(shape->getGeometry())->getSpline();
        EXPECT_EQ(spline.isClosed(), closed) << id;
        EXPECT_EQ(spline.getPointCount(), points) << id;
        // The curves name no materials in the file, yet each shape has two material slots.
        EXPECT_EQ(shape->getMaterials().size(), 2u);
    }
}

TEST_F(Y3DShapeElementsTest, PrecipitationDescriptionsStartFromTheDefaults) {
    // Only materials 1 and 2 exist, so the last precipitation, which asks for drop material 9, has
    // nothing to refer to.
    const std::string materials =
        "<Materials><Material name=\"drop\" materialId=\"1\"/>"
        "<Material name=\"splash\" materialId=\"2\" cosPower=\"3\"/></Materials>";
    Y3DLoader& loaded = load(document(
        "<Precipitation shapeId=\"0\" dropMaterialId=\"1\"/>"
        "<Precipitation name=\"rain\" shapeId=\"4\" dropMaterialId=\"1\" maxNumDrops=\"500\" "
        "boundsWidth=\"20\" dropMinVelocity=\"2\" dropMaxVelocity=\"1\" dropMinMass=\"0.5\" "
        "splashMaterialId=\"2\" generateSplashes=\"TRUE\" splashWidth=\"3\" splashAtlasSize=\"4\" "
        "windVelocity=\"1 0 2\" rotateWithCameraVelocity=\"true\" "
        "useVelocityAlignedBillboards=\"no\"/>"
        "<Precipitation shapeId=\"6\" dropMaterialId=\"9\"/>",
        materials));
    // Velocity 2 exceeds the given maximum of 1. For the mass only the minimum is given, so 0.5 is
    // compared with the default maximum. The shape with the unknown material adds no message.
    EXPECT_EQ(log.joined(), "Error: dropMinVelocity is bigger than dropMaxVelocity\n"
                            "Error: dropMinMass is bigger than dropMaxMass\n");
    EXPECT_EQ(loaded.findShape(6), nullptr);
    const BkShape* const plain = loaded.findShape(0);
    ASSERT_NE(plain, nullptr);
    // Expected values come from a fresh description instead of literals, so the test follows any
    // change to the defaults.
    const PrecipitationDesc defaults;
    const PrecipitationDesc& d0 = static_cast<Precipitation*>(plain->getGeometry())->getDesc();
    EXPECT_EQ(d0.name, "Unknown");
    EXPECT_EQ(d0.maxNumDrops, defaults.maxNumDrops);
    // Only the drop material here; the rain below also has a splash material and so has two.
    EXPECT_EQ(plain->getMaterials().size(), 1u);

    const BkShape* const rain = loaded.findShape(4);
    ASSERT_NE(rain, nullptr);
    // The shape carries a fixed name of its own; the name from the file goes into the description,
    // checked below as "rain".
    EXPECT_STREQ(rain->getName(), "PrecipitationProtoype");
    EXPECT_TRUE(rain->hasFlags(NodeFlagCullOverride));
    EXPECT_EQ(rain->getMaterials().size(), 2u);
    const PrecipitationDesc& d = static_cast<Precipitation*>(rain->getGeometry())->getDesc();
    EXPECT_EQ(d.name, "rain");
    EXPECT_EQ(d.maxNumDrops, 500u);
    EXPECT_EQ(d.boundsWidth, 20.0f);
    EXPECT_EQ(d.boundsHeight, defaults.boundsHeight);
    // A minimum above its maximum is lowered to the maximum, here from 2 to 1, and the description
    // is still used. The mass is treated the same way with the default maximum.
    EXPECT_EQ(d.dropMinVelocity, 1.0f);
    EXPECT_EQ(d.dropMaxVelocity, 1.0f);
    EXPECT_EQ(d.dropMinMass, defaults.dropMaxMass);
    EXPECT_TRUE(d.generateSplashes);
    EXPECT_EQ(d.splashWidth, 3.0f);
    EXPECT_EQ(d.splashHeight, defaults.splashHeight);
    EXPECT_EQ(d.splashAtlasSize, 4u);
    EXPECT_EQ(d.windVelocity.x, 1.0f);
    EXPECT_EQ(d.windVelocity.z, 2.0f);
    EXPECT_TRUE(d.rotateWithCameraVelocity);
    // The text "no" does not switch this flag off.
    EXPECT_TRUE(d.useVelocityAlignedBillboards);
}

TEST_F(Y3DShapeElementsTest, NavigationMeshesTakeTheirPolygonsWithinTheirCapacities) {
    // The attributes declare room for 3 vertices, 2 nodes and 6 edges. The empty vertex is
    // skipped, so "1 0 1" becomes index 2 and "5 5 5" no longer fits. The second node has four
    // vertices but three neighbours, and would bring the edges to 3 + 4 = 7; the third node has no
    // neighbours listed at all.
    const std::string mesh =
        "<NavigationMesh name=\"yard\" shapeId=\"8\" cellSize=\"0.5\" cellHeight=\"0.25\" "
        "gridMinBound=\"0 0 0\" gridMaxBound=\"10 2 10\" vertices=\"3\" nodes=\"2\" edges=\"6\">"
        "<Vertices><v p=\"0 0 0\"/><v p=\"1 0 0\"/><v/><v p=\"1 0 1\"/><v p=\"5 5 5\"/></Vertices>"
        "<Nodes><Node vi=\"0 1 2\" ci=\"-1 7 -1\"/><Node vi=\"0 1 2 3\" ci=\"1 2 3\"/>"
        "<Node vi=\"0 1\"/></Nodes></NavigationMesh>";
    // 4000000000 still fits in an unsigned 32-bit number, so it has to be stopped by a limit, not
    // by parsing. The mesh without its attributes is left out with no message.
    Y3DLoader& loaded = load(document(
        mesh + "<NavigationMesh name=\"huge\" shapeId=\"9\" cellSize=\"1\" cellHeight=\"1\" "
               "gridMinBound=\"0 0 0\" gridMaxBound=\"1 1 1\" vertices=\"4000000000\" nodes=\"1\" "
               "edges=\"1\"/><NavigationMesh name=\"partial\" shapeId=\"10\"/>"));
    EXPECT_EQ(log.joined(), "Error: Invalid vertices, nodes or edges count attribute in "
                            "navigation mesh 'huge' (9).\n");
    const NavigationMesh* const navigation = loaded.findNavigationMesh(8);
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->getVertexCount(), 3u);
    // An x of 1 shows that the empty vertex took no slot; stored as zeros it would be found here.
    EXPECT_EQ(navigation->getVertices()[2].x, 1.0f);
    ASSERT_EQ(navigation->getPolygonCount(), 1u);
    const NavigationMeshPolygon& polygon = navigation->getPolygon(0);
    EXPECT_EQ(polygon.vertexCount, 3u);
    // The -1 in the file stands for an edge without a neighbour.
    EXPECT_EQ(polygon.neighbourIndices[0], NavigationMesh::NoNeighbour);
    EXPECT_EQ(polygon.neighbourIndices[1], 7u);
    EXPECT_EQ(loaded.findNavigationMesh(9), nullptr);
    EXPECT_EQ(loaded.findNavigationMesh(10), nullptr);
}

// Builds one chunk element with a small fixed hull of two points and one index. `count` is the
// declared number of indices, independent of the list, so that a case can declare 5000000 and
// write three. The defaults describe a chunk without children.
std::string chunk(const char* indices, u32 count, u32 vertices, const char* children = "0",
                  const char* firstChild = "-1") {
    std::string text = std::string("<c nc=\"") + children + "\" fci=\"" + firstChild +
                       "\" ni=\"" + std::to_string(count) + "\" i=\"" +
                       indices + "\" nhv=\"2\" hv=\"0 0 0 1 1 1\" nhei=\"1\" hei=\"7\">";
    for (u32 i = 0; i < vertices; ++i) text += "<v p=\"" + std::to_string(i) + " 0 0\"/>";
    return text + "</c>";
}

TEST_F(Y3DShapeElementsTest, PrefracturedMeshesOffsetEachChunksIndices) {
    // Both chunks number their vertices from 0, but share one triangle set of 3 + 3 vertices.
    Y3DLoader& loaded = load(document(
        "<PrefracturedMesh name=\"wall\" shapeId=\"3\"><Chunks count=\"2\" vertexCount=\"6\" "
        "startLevel=\"2\" normal=\"true\">" +
        chunk("0 1 2", 3, 3) + chunk("2 1 0", 3, 3) + "</Chunks></PrefracturedMesh>"));
    EXPECT_EQ(log.joined(), "");
    const BkShape* const shape = loaded.findShape(3);
    ASSERT_NE(shape, nullptr);
    EXPECT_TRUE(shape->hasClassBits(EntityClassDestructionShape | EntityClassBkShape));
    const DestructionShape& breakable = static_cast<const DestructionShape&>(*shape);
    // The element does not give this value or the next, so both are defaults; 0.70710677 is the
    // cosine of 45 degrees.
    EXPECT_EQ(breakable.innerJointsBreakForce, 50.0f);
    EXPECT_EQ(breakable.cosAngularBreakThreshold, 0.70710677f);
    const DestructionGeometryShared& shared =
        static_cast<DestructionGeometry*>(shape->getGeometry())->getShared();
    EXPECT_EQ(shared.getStartLevel(), 0u); // chunk 0 has no children: one level
    EXPECT_EQ(shared.getTriangleSet().vertexCount, 6u);
    // Three floats per vertex, so this is the x of vertex 4, the second vertex of the second
    // chunk, written as "1 0 0".
    EXPECT_EQ(shared.getTriangleSet().positions[3 * 4], 1.0f);
    ASSERT_EQ(shared.getChunkCount(), 2u);
    const DestructionChunk& second = shared.getChunk(1);
    // The three vertices of the first chunk come before, so 2 1 0 becomes 5 4 3.
    EXPECT_EQ(std::vector<u16>(second.getIndices(), second.getIndices() + 3),
              (std::vector<u16>{5, 4, 3}));
    EXPECT_EQ(second.getFirstChildIndex(), -1);
    EXPECT_EQ(second.getHullPoints()[5], 1.0f);
    EXPECT_EQ(second.getHullIndices()[0], 7u);
    EXPECT_EQ(second.getShrinkDistance(), 0.01f);
}

TEST_F(Y3DShapeElementsTest, PrefracturedMeshesThatCannotBeIndexedAreRefused) {
    // Indices are stored in 16 bits, which limits the shared vertices to 65536. In the first chunk
    // 65535 fits but names no vertex; in the second, 65533 is moved up by 3 to 65536, which would
    // wrap to 0. The hierarchy cases are two children starting at chunk 1 of a list of two, chunk
    // 1 as its own child, and chunk 0 as its own child.
    const struct {
        std::string chunks;
        const char* message;
    } cases[] = {
        {"<Chunks count=\"1\" vertexCount=\"65537\"/>", "Too many chunks or chunk vertices"},
        {"<Chunks count=\"70000\" vertexCount=\"3\"/>", "Too many chunks or chunk vertices"},
        {"<Chunks count=\"1\" vertexCount=\"3\">" + chunk("0 1 65535", 3, 3) + "</Chunks>",
         "Chunk indices out of range"},
        {"<Chunks count=\"2\" vertexCount=\"6\">" + chunk("0 1 2", 3, 3) +
             chunk("0 1 65533", 3, 3) + "</Chunks>",
         "Chunk indices past 65535"},
        {"<Chunks count=\"1\" vertexCount=\"3\">" + chunk("0 1 2", 5000000, 3) + "</Chunks>",
         "Invalid chunk counts"},
        {"<Chunks count=\"2\" vertexCount=\"6\">" + chunk("0 1 2", 3, 3, "2", "1") +
             chunk("0 1 2", 3, 3) + "</Chunks>",
         "Chunk hierarchy past the chunk list or looping"},
        {"<Chunks count=\"2\" vertexCount=\"6\">" + chunk("0 1 2", 3, 3, "1", "1") +
             chunk("0 1 2", 3, 3, "1", "1") + "</Chunks>",
         "Chunk hierarchy past the chunk list or looping"},
        {"<Chunks count=\"2\" vertexCount=\"6\">" + chunk("0 1 2", 3, 3, "1", "0") +
             chunk("0 1 2", 3, 3) + "</Chunks>",
         "Chunk hierarchy past the chunk list or looping"},
        {"<Chunks count=\"1\" vertexCount=\"3\"><c nc=\"0\" fci=\"0\" ni=\"3\" i=\"0 1 2\" "
         "nhv=\"0\" hv=\"\" nhei=\"0\" hei=\"\"><v/></c></Chunks>",
         "Missing position data in vertex"},
    };
    for (const auto& c : cases) {
        log.pieces.clear();
        const Y3DLoader& loaded = load(document(
            "<PrefracturedMesh name=\"wall\" shapeId=\"3\">" + c.chunks + "</PrefracturedMesh>"));
        // A single bad chunk refuses the whole mesh; the chunks read before it are not kept as a
        // partial shape.
        EXPECT_EQ(loaded.findShape(3), nullptr) << c.chunks;
        EXPECT_EQ(log.joined(), std::string("Error: ") + c.message + " in prefractured mesh wall' (3).\n")
            << c.chunks;
    }
}

TEST_F(Y3DShapeElementsTest, TheExternalShapesFileGivesItsRecordsAsShapes) {
    const std::vector<unsigned char> bytes =
        readBinaryFile(std::string(SAMPLE_DIR) + "/maps/farm/farm.shapes");
    // Built from iterators so that zero bytes in the binary file are kept and do not end the
    // string.
    MemoryFileLoader::global().files["memory/maps/farm.shapes"] =
        std::string(bytes.begin(), bytes.end());
    // A separate Python reader lists the same file, one "kind id name" line per record, so the
    // expected records do not come from the loader being tested.
    const std::string listed =
        runCommand("python3 -c \"import sys; sys.path.insert(0, '" + std::string(SAMPLE_DIR) +
                   "/../scripts'); import shapesfile\nfor kind, r in shapesfile.read('" +
                   SAMPLE_DIR + "/maps/farm/farm.shapes'): print(kind, r['id'], r['name'])\"")
            .text();
    Y3DLoader& loaded = load(externalShapes("farm.shapes"));
    u32 records = 0;
    const std::regex line("([0-9]+) ([0-9]+) (\\S+)");
    // The default-constructed `end` marks the end of the matches. The iterators refer to `listed`
    // and `line`, which must therefore be named variables that outlive the loop.
    for (std::sregex_iterator it(listed.begin(), listed.end(), line), end; it != end; ++it, ++records) {
        const u32 kind = std::stoul((*it)[1]);
        const u32 id = std::stoul((*it)[2]);
        // Records of kind 3 are navigation meshes, which are looked up through findNavigationMesh
        // rather than findShape.
        if (kind == 3) {
            EXPECT_NE(loaded.findNavigationMesh(id), nullptr) << (*it)[3];
            continue;
        }
        const BkShape* const shape = loaded.findShape(id);
        ASSERT_NE(shape, nullptr) << (*it)[3];
        EXPECT_EQ(shape->getName(), (*it)[3].str());
        // Kind 2 records have two material slots, as the shapes in the curves test do; the other
        // kinds here have none.
        EXPECT_EQ(shape->getMaterials().size(), kind == 2 ? 2u : 0u);
    }
    // If the command failed or printed nothing, the loop would run no checks and the test would
    // pass; this makes that case fail.
    EXPECT_GT(records, 3u);
    EXPECT_EQ(log.joined(), "");

    // The explicit length is needed because the data begins with a zero byte; taken as a C string
    // it would be empty.
    MemoryFileLoader::global().files["memory/maps/old.shapes"] = std::string("\0\0\0\1\0\0\0\0", 8);
    load(externalShapes("old.shapes"));
    EXPECT_EQ(log.joined(), "Error: Unsupported shape format version found 'old.shapes'.\n");
    log.pieces.clear();
    // The name is joined to the map's folder before it is checked, so the message shows the joined
    // path. As with the unsupported version, the map itself still loads.
    load(externalShapes("../../../etc/passwd"));
    EXPECT_EQ(log.joined(), "Error: Refusing to read outside the program's folders: "
                            "'memory/maps/../../../etc/passwd'\n");
}

} // namespace
