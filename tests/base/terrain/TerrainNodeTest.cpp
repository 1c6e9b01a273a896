/*
 * Tests the scene node that owns a terrain: building patch children from a description, joining
 * and leaving the list of per-frame updates with the shown scene, refreshing the LOD texture, and
 * answering height queries in world space. The fixture holds a valid description of a 65 x 65 map,
 * which a test alters before it constructs its node, since the constructor builds the terrain from
 * it.
 */
#include "base/3d/ITextureObject.h"
#include "base/core/StreamQueue.h"
#include "base/core/UpdateableRendered.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/render/Texture.h"
#include "base/terrain/TerrainDesc.h"
#include "base/terrain/TerrainTransformGroup.h"

#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingTexture.h"
#include "support/TerrainFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

class TerrainNodeTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(terrainFixtureFolder().empty());
        desc.heightmapFile = "ramp64.png";
        // Raw heights are 16 bit, so a scale of 65535 makes one raw step one unit of height and
        // the ramp's values can be read off directly.
        desc.heightScale = 65535.0f;
        desc.unitsPerPixel = 1.0f;
        // 33 vertices span 32 cells, so the 64 cells of the map give two patches per side.
        desc.patchSize = 33;
        desc.lodTextureSize = 64;
        TerrainLayerDesc layer;
        layer.detailMapFile = "detail.png";
        layer.weightMapFile = "weights_left.png";
        layer.distanceColor = {10, 20, 30};
        layer.distanceWidth = layer.distanceHeight = 1;
        desc.layers.push_back(layer);
    }

    bool isRegistered(const TerrainTransformGroup& node) const {
        // The list holds pointers to the UpdateableRendered base, whose address may differ from
        // that of the node, hence the cast before the search.
        const auto* const entry = static_cast<const UpdateableRendered*>(&node);
        return std::find(renderedUpdateables.begin(), renderedUpdateables.end(), entry) !=
               renderedUpdateables.end();
    }

    TerrainDesc desc;
    StreamQueue queue{256};
    RecordingRenderDevice device;
    RecordingLogSink log;
};

TEST_F(TerrainNodeTest, PatchShapesNamedByRowAndColumn) {
    TerrainTransformGroup field("Field", desc, &queue);
    EXPECT_EQ(field.getScriptClassId(), 18u);
    EXPECT_TRUE(field.hasClassBits(EntityClassTerrainTransformGroup));
    // Two by two patches, stored row by row: index 1 is row 0, column 1 and index 2 is row 1,
    // column 0.
    ASSERT_EQ(field.getNumChildren(), 4u);
    EXPECT_STREQ(field.getChildAt(1)->getName(), "FieldPatch0x1");
    EXPECT_STREQ(field.getChildAt(2)->getName(), "FieldPatch1x0");
    desc.heightmapFile.clear();
    TerrainTransformGroup bare("Bare", desc, &queue);
    EXPECT_EQ(bare.getNumChildren(), 0u);
    EXPECT_EQ(bare.getTerrain().getSize(), 0u);
    desc.heightmapFile = "ramp64.png";
    desc.patchSize = 1;
    // A refused patch size leaves a usable node without children and reports the reason in the
    // log.
    TerrainTransformGroup refused("Refused", desc, &queue);
    EXPECT_EQ(refused.getNumChildren(), 0u);
    EXPECT_NE(log.joined().find("Error: Terrain patch size 1"), std::string::npos);
}

// Being constructed is not enough for updates; the node must hang below the scene root. Removal
// with false leaves the node alive, which is why it can be added again and is deleted by hand at
// the end.
TEST_F(TerrainNodeTest, UpdatesWhileInTheShownScene) {
    TransformGroup root("root");
    RawTransformGroup* const previous = RawTransformGroup::getSceneRoot();
    RawTransformGroup::setSceneRoot(&root);
    auto* const node = new TerrainTransformGroup("t", desc, &queue);
    EXPECT_FALSE(isRegistered(*node));
    root.addChild(node, AppendChildIndex);
    EXPECT_TRUE(isRegistered(*node));
    root.removeChildAt(0, false);
    EXPECT_FALSE(isRegistered(*node));
    root.addChild(node, AppendChildIndex);
    EXPECT_TRUE(isRegistered(*node));
    // The root is changed while the node is still attached, so the following removal happens
    // outside the shown scene. Even then the list must not keep a pointer to the deleted node.
    RawTransformGroup::setSceneRoot(previous);
    root.removeChildAt(0, false);
    delete node;
    for (UpdateableRendered* const entry : renderedUpdateables)
        EXPECT_NE(entry, static_cast<UpdateableRendered*>(node));
}

TEST_F(TerrainNodeTest, LodTextureRefreshedOnEvery51stDrawnFrame) {
    desc.dynamicLodTexture = true;
    TerrainTransformGroup node("t", desc, &queue);
    GeoMipMappingTerrain& terrain = node.getTerrain();
    ASSERT_TRUE(terrain.streamIn(&device, nullptr, nullptr));
    const auto& texture = static_cast<const RecordingTexture&>(*terrain.getLodTexture()->getDeviceTexture());
    const u8 color[3] = {200, 100, 50};
    const u8 tolerance[3] = {1, 1, 1};
    // Changes the texel in the terrain's own copy; the device texture follows with the refresh.
    terrain.blendLodTexel(terrain.takeLodOwnerId(), 0, 0, color, 1.0f, tolerance);
    RenderState state(&device, nullptr);
    CameraState camera(state);
    // Fifty frames must leave the device texture alone; the next call is the 51st.
    for (u32 frame = 1; frame <= 50; ++frame) node.updateRendered(16.0f, camera);
    EXPECT_EQ(texture.texels[3], 0); // still the initial alpha
    node.updateRendered(16.0f, camera);
    // The texture stores blue first, so the colour 200, 100, 50 arrives as 50 in byte 0 and 200 in
    // byte 2. The full weight of 1 becomes alpha 255.
    EXPECT_EQ(texture.texels[0], 50);
    EXPECT_EQ(texture.texels[2], 200);
    EXPECT_EQ(texture.texels[3], 255);
}

TEST_F(TerrainNodeTest, HeightsAtWorldPositions) {
    TerrainTransformGroup node("t", desc, &queue);
    node.setTRS({10.0f, 5.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
    // Local x = -22 is pixel 10: raw 10000; the height stays in local units.
    EXPECT_FLOAT_EQ(node.getHeightAtWorldPos({-12.0f, 100.0f, 0.0f}), 10000.0f);
    // Local x is 100 - 10 = 90, beyond the map's edge at 32. Outside, the height is 0 and the
    // normal points straight up.
    EXPECT_EQ(node.getHeightAtWorldPos({100.0f, 0.0f, 0.0f}), 0.0f);
    const Vector3 outside = node.getNormalAtWorldPos({100.0f, 0.0f, 0.0f});
    EXPECT_EQ(outside.y, 1.0f);
    EXPECT_EQ(outside.x, 0.0f);
    // A transform without inverse answers as outside.
    node.setTRS({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    EXPECT_EQ(node.getHeightAtWorldPos({0.0f, 0.0f, 0.0f}), 0.0f);
    const Vector3 flat = node.getNormalAtWorldPos({0.0f, 0.0f, 0.0f});
    EXPECT_EQ(flat.x, 0.0f);
    EXPECT_EQ(flat.y, 1.0f);
    EXPECT_EQ(flat.z, 0.0f);
}

TEST_F(TerrainNodeTest, HeightmapRecordForThePhysicsHeightField) {
    TerrainTransformGroup node("t", desc, &queue);
    const TerrainHeightmap map = node.getPhysicsHeightmap();
    EXPECT_EQ(map.size, 65u);
    // Column 7 of the last row: the ramp rises by 1000 per column, and using row 64 shows that the
    // record reaches the end of the map.
    EXPECT_EQ(map.heights[64 * 65 + 7], 7000);
    // The scale per raw step, 65535 / 65535, and not the full height of the description.
    EXPECT_FLOAT_EQ(map.heightScale, 1.0f);
    EXPECT_FLOAT_EQ(map.unitsPerPixel, 1.0f);
}

} // namespace
