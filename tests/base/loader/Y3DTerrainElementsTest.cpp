/*
 * Checks how terrain elements in a scene file become terrain nodes, and which attributes and
 * defaults reach them. Most tests wrap their attributes and layers in a terrain element through
 * one helper, which loads it with a fixed table of file ids and hands back the typed node. They
 * then read the node, its patches, its physics object or its layers. Distance maps are also loaded
 * directly through a loader, to show its caching and its error messages.
 */
#include "base/physics/PhysicsRBObject.h"
#include "base/scene/BkShape.h"
#include "base/terrain/TerrainTransformGroup.h"
#include "support/TerrainFixtures.h"
#include "Y3DLoadFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

class Y3DTerrainElementsTest : public Y3DLoadFixture {
protected:
    // A fatal failure here keeps the test body from running, so a missing fixture folder is
    // reported once and not as a string of failed loads.
    void SetUp() override { ASSERT_FALSE(terrainFixtureFolder().empty()); }

    // The ids are what the heightMapId, detailMapId, weightMapId and distanceMapId attributes
    // below refer to. Id 9 is left unregistered, which one of the layer tests relies on.
    static void addFiles(Y3DLoader& loader) {
        loader.addFile(1, "hills257.png");
        loader.addFile(2, "detail.png");
        loader.addFile(3, "weights_left.png");
        loader.addFile(4, "weights_right.png");
        loader.addFile(5, "detail_grey.png");
    }

    // A terrain element with the given attributes and children inside "Layers".
    TerrainTransformGroup* loadTerrain(const std::string& attributes, const std::string& layers,
                                       u32 expectedChildren = 1) {
        TransformGroup* const scene =
            load("<TerrainTransformGroup name=\"Field\" heightMapId=\"1\" patchSize=\"65\" "
                 "lodTextureSize=\"64\" " + attributes + "><Layers>" + layers +
                     "</Layers></TerrainTransformGroup>",
                 addFiles);
        // A failed load and an unexpected number of children both come back as null, so callers
        // assert on the pointer before using it.
        if (scene == nullptr || scene->getNumChildren() != expectedChildren) return nullptr;
        if (expectedChildren == 0) return nullptr;
        auto* const node = static_cast<TransformGroup*>(scene->getChildAt(0));
        // The class bits are tested before the downcast, because the static_cast itself checks
        // nothing.
        return node->hasClassBits(EntityClassTerrainTransformGroup)
                   ? static_cast<TerrainTransformGroup*>(node)
                   : nullptr;
    }

    static constexpr const char* OneLayer =
        "<Layer name=\"grass\" detailMapId=\"2\" weightMapId=\"3\" unitSize=\"4\"/>";
};

TEST_F(Y3DTerrainElementsTest, TerrainWithoutLayersMakesNoNode) {
    EXPECT_EQ(loadTerrain("", "<InfoLayer name=\"soil\" fileId=\"3\"/>", 0), nullptr);
    EXPECT_EQ(root->getNumChildren(), 0u);
}

TEST_F(Y3DTerrainElementsTest, DescriptionAndPatches) {
    TerrainTransformGroup* const terrain =
        loadTerrain("unitsPerPixel=\"2\" heightScale=\"400\" lodBlendStart=\"50\" nodeId=\"7\"",
                    OneLayer);
    ASSERT_NE(terrain, nullptr);
    const GeoMipMappingTerrain& map = terrain->getTerrain();
    EXPECT_EQ(map.getSize(), 257u);
    EXPECT_FLOAT_EQ(map.getUnitsPerPixel(), 2.0f);
    // The height scale is stored per step of a 16-bit sample: 400 / 65535 is about 0.0061 units,
    // so the highest sample, 65535, gives 400.
    EXPECT_FLOAT_EQ(map.getHeightScale(), 400.0f / 65535.0f);
    EXPECT_FLOAT_EQ(map.lodBlendStart, 50.0f);
    EXPECT_FLOAT_EQ(map.lodBlendStartDynamic, 50.0f);
    // Only lodBlendStart was given. The end keeps its default of 220, and each dynamic value
    // starts out equal to its fixed one.
    EXPECT_FLOAT_EQ(map.lodBlendEnd, 220.0f);
    EXPECT_FLOAT_EQ(map.lodBlendEndDynamic, 220.0f);
    // 257 samples have 256 quads a side and a patch of 65 samples covers 64 of them, so there are
    // 4 x 4 patches.
    ASSERT_EQ(terrain->getNumChildren(), 16u);
    EXPECT_STREQ(terrain->getChildAt(1)->getName(), "FieldPatch0x1");
    // The second number runs fastest: child 15 is 3 * 4 + 3, hence 3x3.
    EXPECT_STREQ(terrain->getChildAt(15)->getName(), "FieldPatch3x3");
    EXPECT_TRUE(terrain->getPatchVisibility());
    const auto* const patch = static_cast<const BkShape*>(terrain->getChildAt(0));
    EXPECT_TRUE(patch->hasClassBits(EntityClassTerrainPatchShape));
    EXPECT_EQ(patch->getShapeFlags() & ShapeFlagNonRenderable, 0u);
    EXPECT_EQ(patch->getObjectMask(), 0xFFFFFFFFu);
}

// "True" with a capital is not "true", so it switches visibility off, although leaving the
// attribute out leaves it on. The patches then carry the non-renderable flag.
TEST_F(Y3DTerrainElementsTest, PatchVisibilityComparesExactly) {
    TerrainTransformGroup* const terrain = loadTerrain("patchVisibility=\"True\"", OneLayer);
    ASSERT_NE(terrain, nullptr);
    EXPECT_FALSE(terrain->getPatchVisibility());
    const auto* const patch = static_cast<const BkShape*>(terrain->getChildAt(0));
    EXPECT_NE(patch->getShapeFlags() & ShapeFlagNonRenderable, 0u);
}

TEST_F(Y3DTerrainElementsTest, ScaleIsDroppedTranslationAndRotationKept) {
    TerrainTransformGroup* const terrain =
        loadTerrain("translation=\"1 2 3\" rotation=\"0 90 0\" scale=\"2 2 2\"", OneLayer);
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->getScale().x, 1.0f);
    EXPECT_EQ(terrain->getScale().y, 1.0f);
    EXPECT_EQ(terrain->getTranslation().z, 3.0f);
    // 90 degrees in the file are pi / 2 radians in the node.
    EXPECT_NEAR(terrain->getRotation().y, 1.5707964f, 1e-6f);
}

TEST_F(Y3DTerrainElementsTest, OnlyStaticBodiesAreCarriedOver) {
    TerrainTransformGroup* const moving = loadTerrain("dynamic=\"true\"", OneLayer);
    ASSERT_NE(moving, nullptr);
    EXPECT_EQ(moving->getPhysicsObject()->flags & PhysicsObjectRigidBody, 0u);
    TerrainTransformGroup* const ground = loadTerrain(
        "static=\"true\" staticFriction=\"0.9\" dynamicFriction=\"0.7\" restitution=\"0.2\"",
        OneLayer);
    ASSERT_NE(ground, nullptr);
    const auto& body = static_cast<const PhysicsRBObject&>(*ground->getPhysicsObject());
    // Comparing the masked flags with both bits demands both; a test for nonzero would accept
    // either one.
    EXPECT_EQ(body.flags & (PhysicsObjectRigidBody | PhysicsObjectStatic),
              PhysicsObjectRigidBody | PhysicsObjectStatic);
    EXPECT_FLOAT_EQ(body.staticFriction, 0.9f);
    EXPECT_FLOAT_EQ(body.dynamicFriction, 0.7f);
    EXPECT_FLOAT_EQ(body.restitution, 0.2f);
}

// The name comes from name, then from detailMap, then from a fixed fallback. Plane names compare
// by exact case, so "XY" falls back to 0 while "xy" gives 0.5 and "zy" gives 1. Colour parts are
// clamped and cut to bytes: 0.5 * 255 = 127.5 becomes 127, and 2 becomes 255.
TEST_F(Y3DTerrainElementsTest, LayerAttributes) {
    struct Case {
        const char* layer;
        const char* name;
        f32 plane;
        std::vector<u8> color;
    };
    const Case cases[] = {
        {"detailMap=\"grass\" detailMapId=\"2\" weightMapId=\"3\" unitSize=\"4\"", "grass", 0.0f, {}},
        {"detailMapId=\"2\" weightMapId=\"3\" unitSize=\"4\" plane=\"XY\"", "UnnamedLayer", 0.0f, {}},
        {"name=\"a\" detailMapId=\"2\" weightMapId=\"3\" unitSize=\"4\" plane=\"xy\"", "a", 0.5f, {}},
        {"name=\"a\" detailMapId=\"2\" weightMapId=\"3\" unitSize=\"4\" plane=\"zy\"", "a", 1.0f, {}},
        {"name=\"a\" detailMapId=\"2\" weightMapId=\"3\" unitSize=\"4\" distanceColor=\"1 0.5 2\"",
         "a", 0.0f, {255, 127, 255}},
    };
    for (const Case& c : cases) {
        TerrainTransformGroup* const terrain = loadTerrain("", std::string("<Layer ") + c.layer + "/>");
        ASSERT_NE(terrain, nullptr) << c.layer;
        const TerrainLayer& layer = terrain->getTerrain().getLayers().at(0);
        EXPECT_EQ(layer.name, c.name);
        EXPECT_EQ(layer.plane, c.plane);
        // An empty colour in the table means that the case makes no claim about it.
        if (!c.color.empty()) {
            EXPECT_EQ(layer.distanceColor, c.color);
        }
    }
    // Required attributes missing: the layer adds nothing, and the terrain is not made.
    EXPECT_EQ(loadTerrain("", "<Layer name=\"a\" detailMapId=\"2\" weightMapId=\"3\"/>", 0), nullptr);
    // The layer has all its attributes here, but no file is registered under id 9.
    EXPECT_EQ(loadTerrain("", "<Layer name=\"a\" detailMapId=\"9\" weightMapId=\"3\" unitSize=\"1\"/>", 0),
              nullptr);
}

TEST_F(Y3DTerrainElementsTest, DistanceMapsAreReadOnceAndCopied) {
    const std::string memoryPath = "memory/distance.png";
    const std::vector<unsigned char> png = readBinaryFile(terrainFixtureFolder() + "/detail.png");
    MemoryFileLoader::global().files[memoryPath] = std::string(png.begin(), png.end());
    Y3DLoader loader;
    std::vector<u8> first, second;
    u32 width = 0, height = 0;
    ASSERT_TRUE(loader.loadDistanceMap(memoryPath, "Terrain", first, width, height));
    EXPECT_EQ(width, 8u);
    // Eight by eight pixels with three bytes each.
    EXPECT_EQ(first.size(), 8u * 8u * 3u);
    EXPECT_EQ(first[0], 200);
    // With the file gone, the second load can only succeed from what the loader kept. Changing the
    // first result beforehand shows that callers get a copy: the second still starts with 200.
    MemoryFileLoader::global().files.erase(memoryPath);
    first[0] = 1;
    ASSERT_TRUE(loader.loadDistanceMap(memoryPath, "Terrain", second, width, height));
    EXPECT_EQ(second[0], 200);
    EXPECT_FALSE(loader.loadDistanceMap("memory/none.png", "Terrain", second, width, height));
    // This file is found but refused for its pixel format, which gives a different message from a
    // missing one. The second argument only labels the messages.
    EXPECT_FALSE(loader.loadDistanceMap("detail_grey.png", "TerrainDetail", second, width, height));
    EXPECT_EQ(log.joined(),
              "Error: Terrain distance texture 'memory/none.png' not found.\n"
              "Error: TerrainDetail distance texture 'detail_grey.png' incorrect format. Must be "
              "8bit RGB format.\n");
}

TEST_F(Y3DTerrainElementsTest, LayerWithDistanceMap) {
    TerrainTransformGroup* const terrain = loadTerrain(
        "", "<Layer name=\"a\" detailMapId=\"2\" weightMapId=\"3\" unitSize=\"4\" distanceMapId=\"2\" "
            "distanceMapUnitSize=\"16\"/><Layer name=\"b\" detailMapId=\"2\" weightMapId=\"4\" "
            "unitSize=\"4\" distanceMapId=\"2\"/>");
    ASSERT_NE(terrain, nullptr);
    const auto& layers = terrain->getTerrain().getLayers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].distanceColorWidth, 8u);
    EXPECT_TRUE(layers[0].distanceColorGiven);
    // 256 * 1.6 = 409.6 units; divided by 16 that is 25.6, cut to 25. Layer "b" gives no distance
    // unit size and gets 409, as with a unit size of 1.
    EXPECT_EQ(layers[0].distanceRepeat, 25); // 256 quads of 1.6 units over 16
    EXPECT_EQ(layers[1].distanceRepeat, 409);
    // Both layers name the same file, yet each owns its pixels.
    EXPECT_NE(layers[0].distanceColor.data(), layers[1].distanceColor.data());
}

} // namespace
