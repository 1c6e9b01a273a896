#include "PhysicsNodeFixtures.h"

#include "base/physics/IRaycastReport.h"
#include "base/physics/PhysicsMeshCache.h"
#include "base/physics/UserMemoryStream.h"
#include "base/scene/SceneTypes.h"
#include "base/terrain/TerrainHeightmap.h"
#include "platform/physics/PhysicsConvexMesh.h"
#include "platform/physics/PhysicsSdk.h"
#include "support/RecordingLogSink.h"

#include <cmath>
#include <cstring>

TEST(UserMemoryStreamTest, GrowsByWhatIsNeededPlus4096AndReadsBackInOrder) {
    UserMemoryStream stream;
    const u8 bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    stream.storeBuffer(bytes, 10);
    EXPECT_EQ(stream.getCapacity(), 4106u);
    stream.storeDword(0xA1B2C3D4u).storeFloat(2.5f);
    EXPECT_EQ(stream.getCapacity(), 4106u);
    u8 back[10];
    stream.readBuffer(back, 10);
    EXPECT_EQ(std::memcmp(back, bytes, 10), 0);
    EXPECT_EQ(stream.readDword(), 0xA1B2C3D4u);
    EXPECT_EQ(stream.readFloat(), 2.5f);
    EXPECT_EQ(stream.readDouble(), 0.0); // past the end: nothing to read
}

namespace {
// A set of count vertices along x, whose one triangle uses the last three.
IndexedTriangleSet* makeLineSet(u32 count) {
    auto* const set = new IndexedTriangleSet;
    set->allocateVertexData(count, 0);
    for (u32 v = 0; v < count; ++v) {
        set->positions[3 * v] = static_cast<f32>(v);
        set->positions[3 * v + 1] = static_cast<f32>(v % 2);
    }
    set->allocateIndices(3);
    for (u32 i = 0; i < 3; ++i)
        set->setIndex(i, count - 3 + i);
    return set;
}

struct OwnedGeometry {
    explicit OwnedGeometry(IndexedTriangleSet* set) : geometry(makeGeometry(set)) {}
    ~OwnedGeometry() { delete geometry; }
    Geometry* geometry;
};
} // namespace

// What the cooking is given: positions scaled, indices widened, the index width following
// the vertex count; hostile sets refused, degenerate triangles left out.
TEST(ExtractTrianglesTest, ReadsSetsAndRefusesHostileOnes) {
    MeshTriangles out;
    EXPECT_FALSE(PhysicsMeshCache::extractTriangles(nullptr, false, {1, 1, 1}, out));
    for (const u32 count : {65536u, 65537u}) {
        OwnedGeometry mesh(makeLineSet(count));
        ASSERT_TRUE(PhysicsMeshCache::extractTriangles(mesh.geometry, true, {2, 1, 1}, out));
        EXPECT_EQ(mesh.geometry->getSourceMesh() != nullptr &&
                      static_cast<IndexedTriangleSet*>(mesh.geometry->getSourceMesh())
                          ->hasWideIndices(),
                  count > 65536);
        EXPECT_EQ(out.vertexCount, count);
        EXPECT_EQ(out.triangleCount, 1u);
        // The geometry numbers its vertices in order of first use.
        EXPECT_EQ(out.indices, (std::vector<u32>{0, 1, 2}));
        EXPECT_EQ(out.vertices[0], 2.0f * static_cast<f32>(count - 3));
    }
    const struct {
        const char* what;
        void (*spoil)(IndexedTriangleSet&);
        bool accepted;
        u32 triangles;
    } cases[] = {
        {"two vertices", [](IndexedTriangleSet& s) { s.vertexCount = 2; }, false, 0},
        {"nan", [](IndexedTriangleSet& s) { s.positions[4] = NAN; }, false, 0},
        {"infinite", [](IndexedTriangleSet& s) { s.positions[0] = INFINITY; }, false, 0},
        {"index past", [](IndexedTriangleSet& s) { s.setIndex(5, 8); }, false, 0},
        {"too few indices", [](IndexedTriangleSet& s) { s.indexCount = 2; }, false, 0},
        {"index count past array", [](IndexedTriangleSet& s) { s.indexCount = 400; }, false, 0},
        {"degenerate", [](IndexedTriangleSet& s) { s.setIndex(1, s.getIndex(0)); }, true, 11},
        {"whole", [](IndexedTriangleSet&) {}, true, 12},
    };
    for (const auto& c : cases) {
        IndexedTriangleSet* const set = makeBoxSet({1, 1, 1});
        c.spoil(*set);
        OwnedGeometry mesh(set);
        EXPECT_EQ(PhysicsMeshCache::extractTriangles(mesh.geometry, false, {1, 1, 1}, out),
                  c.accepted)
            << c.what;
        EXPECT_EQ(out.triangleCount, c.triangles) << c.what;
    }
}

using PhysicsMeshCacheTest = PhysicsNodeTest;

// Nodes share the mesh of their geometry and scale; a scale within 0.025 of a cooked one
// finds it; the mesh stays until the last actor using it is released.
TEST_F(PhysicsMeshCacheTest, NodesShareMeshesByGeometryAndScale) {
    PhysicsMeshCache& cache = context->getMeshCache();
    PhysicsSdk& sdk = context->getScene()->getPhysicsSDK();
    BkShape* const a = addShape("a", StaticBody, {0, 0, 0});
    BkShape* const b = addShape("b", StaticBody, {5, 0, 0});
    context->addToPhysics(a);
    context->addToPhysics(b);
    EXPECT_EQ(cache.getNumTriangleMeshes(), 1u);
    EXPECT_EQ(actorOf(a)->getShapes()[0].triangleMesh, actorOf(b)->getShapes()[0].triangleMesh);
    const u32 shared = sdk.getNbTriangleMeshes();
    context->removeFromPhysics(a);
    EXPECT_EQ(sdk.getNbTriangleMeshes(), shared);
    EXPECT_EQ(cache.getNumTriangleMeshes(), 1u);
    context->removeFromPhysics(b);
    EXPECT_EQ(sdk.getNbTriangleMeshes(), shared - 1);
    EXPECT_EQ(cache.getNumTriangleMeshes(), 0u);
    context->addToPhysics(a);
    const struct {
        Vector3 scale;
        size_t meshes;
    } scales[] = {{{2, 2, 2}, 2}, {{1.02f, 1, 1}, 2}, {{2, 2, 2.02f}, 2}, {{1.03f, 1, 1}, 3}};
    for (const auto& s : scales) {
        BkShape* const scaled = addShape("scaled", StaticBody, {0, 10, 0});
        scaled->setScale(s.scale);
        context->addToPhysics(scaled);
        ASSERT_NE(actorOf(scaled), nullptr);
        EXPECT_EQ(cache.getNumTriangleMeshes(), s.meshes) << s.scale.x << " " << s.scale.z;
    }
}

// Convex hulls are computed from the points: a cube with points inside keeps its corners.
TEST_F(PhysicsMeshCacheTest, ConvexMeshesAreHullsOfThePoints) {
    IndexedTriangleSet* const set = makeBoxSet({1, 1, 1});
    IndexedTriangleSet* const inner = makeBoxSet({0.5f, 0.5f, 0.5f});
    auto* const both = new IndexedTriangleSet;
    both->allocateVertexData(16, 0);
    std::copy(set->positions.begin(), set->positions.end(), both->positions.begin());
    std::copy(inner->positions.begin(), inner->positions.end(), both->positions.begin() + 24);
    both->allocateIndices(36);
    for (u32 i = 0; i < 36; ++i)
        both->setIndex(i, set->getIndex(i) + (i % 2 == 0 ? 8 : 0));
    delete set;
    delete inner;
    Geometry* const geometry = makeGeometry(both);
    BkShape* const crate = addShape("crate", DynamicBody, {0, 5, 0}, nullptr, geometry);
    context->addToPhysics(crate);
    ASSERT_NE(actorOf(crate), nullptr);
    EXPECT_EQ(actorOf(crate)->getShapes()[0].convexMesh->getHull().vertices.size(), 8u);
    EXPECT_NEAR(actorOf(crate)->getMass(), 8.0f, 1e-4f);
}

TEST_F(PhysicsMeshCacheTest, BadGeometryGetsNoConvexShapeAndAMessage) {
    IndexedTriangleSet* const flat = makeLineSet(4); // all points in one plane
    for (u32 v = 0; v < 4; ++v)
        flat->positions[3 * v + 2] = 0.0f;
    BkShape* const crate = addShape("crate", DynamicBody, {0, 5, 0}, nullptr, makeGeometry(flat));
    RecordingLogSink log;
    context->addToPhysics(crate);
    EXPECT_EQ(actorOf(crate), nullptr);
    EXPECT_EQ(log.joined(), "Physics: crate failed. Too many vertices or bad geometry.\n");
}

namespace {
// A terrain node over a heightmap it owns.
class TestTerrain : public TransformGroup, public ITerrainHeightmapSource {
public:
    TestTerrain(u32 size, f32 heightScale, f32 unitsPerPixel)
        : TransformGroup("terrain"), heights(static_cast<size_t>(size) * size, 0) {
        addClassBits(EntityClassTerrainTransformGroup);
        map = {size, heights.data(), heightScale, unitsPerPixel};
        giveBody(this, StaticBody);
    }
    TerrainHeightmap getPhysicsHeightmap() const override { return map; }
    u16& at(u32 x, u32 z) { return heights[static_cast<size_t>(z) * map.size + x]; }

    std::vector<u16> heights;
    TerrainHeightmap map;

private:
    static void giveBody(RawTransformGroup* node, u32 flags) {
        auto* const body = new PhysicsRBObject(node);
        body->flags |= flags;
        node->setPhysicsObject(body);
    }
};

struct HeightProbe : IRaycastReport {
    bool onRaycastHit(RawTransformGroup*, const Vector3& position, f32, const Vector3&,
                      i32) override {
        y = position.y;
        return false;
    }
    f32 y = NAN;
};
} // namespace

class HeightFieldTest : public PhysicsNodeTest {
protected:
    f32 heightAt(f32 x, f32 z) {
        HeightProbe probe;
        context->raycast({x, 5000, z}, {0, -1, 0}, &probe, 10000, true, ~0u, false);
        return probe.y;
    }
    TestTerrain* addTerrain(u32 size, f32 heightScale, f32 unitsPerPixel) {
        auto* const terrain = new TestTerrain(size, heightScale, unitsPerPixel);
        roots.emplace_back(terrain);
        return terrain;
    }
};

// On a ramp h = 100 + 7x a ray down at any (x, z) reads the ramp back: the samples lie
// where the heightmap has them, not transposed or shifted.
TEST_F(HeightFieldTest, RaysReadTheRampBack) {
    TestTerrain* const terrain = addTerrain(9, 0.5f, 2.0f);
    for (u32 z = 0; z < 9; ++z)
        for (u32 x = 0; x < 9; ++x)
            terrain->at(x, z) = static_cast<u16>(100 + 7 * x);
    context->addToPhysics(terrain);
    ASSERT_NE(actorOf(terrain), nullptr);
    for (const f32 x : {-8.0f, -3.3f, 0.0f, 5.9f, 7.5f})
        for (const f32 z : {-7.0f, 0.25f, 6.0f}) {
            const f32 sample = x / 2.0f + 4.0f;
            EXPECT_NEAR(heightAt(x, z), (100.0f + 7.0f * sample) * 0.5f, 1e-3f) << x << "," << z;
        }
}

// The cells alternate their diagonals as the tessellation flag says: a bump at the centre
// sample reads 50 off the diagonal in both cells next to it, 75 on the other diagonal.
TEST_F(HeightFieldTest, CellsSplitAlongTheDiagonalsTheFlagsAsk) {
    TestTerrain* const terrain = addTerrain(3, 1.0f, 1.0f);
    terrain->at(1, 1) = 100;
    context->addToPhysics(terrain);
    // Sample (r, c) lies at x = r − 1, z = c − 1.
    EXPECT_NEAR(heightAt(0.75f - 1.0f, 0.75f - 1.0f), 50.0f, 1e-3f); // cell (0, 0), flag clear
    EXPECT_NEAR(heightAt(0.75f - 1.0f, 1.25f - 1.0f), 50.0f, 1e-3f); // cell (0, 1), flag set
    const std::vector<u32> samples = makeHeightFieldSamples(terrain->map, 0);
    EXPECT_EQ(samples[0] >> 23 & 1, 0u);
    EXPECT_EQ(samples[1] >> 23 & 1, 1u);
}

// n = 1025 samples u = 2 apart span −1024 to 1024 around the node; the top raw height is
// stored one unit low.
TEST_F(HeightFieldTest, TerrainsAreCentredOnTheirNode) {
    TestTerrain* const terrain = addTerrain(1025, 0.01f, 2.0f);
    std::fill(terrain->heights.begin(), terrain->heights.end(), u16{1000});
    terrain->at(1000, 1000) = 65535;
    context->addToPhysics(terrain);
    EXPECT_NEAR(heightAt(-1023.5f, -1023.5f), 10.0f, 1e-3f);
    EXPECT_NEAR(heightAt(1023.9f, 0.0f), 10.0f, 1e-3f);
    EXPECT_TRUE(std::isnan(heightAt(1024.5f, 0.0f)));
    EXPECT_NEAR(heightAt(976.0f, 976.0f), 655.34f, 0.01f);
}

// A box dropped on the height field comes to rest on it; scaled terrains are refused.
TEST_F(HeightFieldTest, ABoxRestsOnTheHeightField) {
    TestTerrain* const terrain = addTerrain(17, 0.01f, 1.0f);
    std::fill(terrain->heights.begin(), terrain->heights.end(), u16{500});
    terrain->at(0, 0) = 400;
    context->addToPhysics(terrain);
    BkShape* const crate = addShape("crate", DynamicBody, {0.3f, 6, -0.2f});
    context->addToPhysics(crate);
    for (int frame = 0; frame < 120; ++frame)
        context->update(16.666f);
    const Vector3 v = actorOf(crate)->getLinearVelocity();
    EXPECT_LT(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1e-3f);
    EXPECT_NEAR(crate->getWorldTransform()[13], 5.5f, 0.02f);

    TestTerrain* const scaled = addTerrain(5, 1, 1);
    scaled->setScale({2, 1, 1});
    RecordingLogSink log;
    context->addToPhysics(scaled);
    EXPECT_EQ(actorOf(scaled), nullptr);
    EXPECT_EQ(log.joined(), "Physics: terrain failed. Scale not allowed for terrain.\n");
}

// A heightmap of one sample makes no height field: the terrain gets no actor and keeps no
// material of the scene.
TEST_F(HeightFieldTest, ATerrainWithoutAHeightFieldKeepsNoMaterial) {
    TestTerrain* const terrain = addTerrain(1, 1.0f, 1.0f);
    context->addToPhysics(terrain);
    EXPECT_EQ(actorOf(terrain), nullptr);
    EXPECT_EQ(context->getScene()->getHighestMaterialIndex(), 0u);
}
