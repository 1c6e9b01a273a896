/*
 * Checks how a light adjusts its settings, computes its cone and bounding sphere, and gets into
 * and out of the renderer's light grid. Changes to a light put it on the pending list, drain()
 * works through that list, and only then does a grid lookup show the new state. The scene root,
 * the pending lists, the grid and the LOD table are global, so the tests delete the lights they
 * link before they end.
 */
#include "base/scene/LightSource.h"
#include "base/scene/LODTransformGroup.h"
#include "base/scenerender/SceneRenderer.h"
#include "CullingFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

class LightSourceTest : public ::testing::Test {
protected:
    void SetUp() override { RawTransformGroup::setSceneRoot(&root); }
    // Runs before the member root is destroyed, so no stale scene root is left for the next test.
    void TearDown() override { RawTransformGroup::setSceneRoot(nullptr); }

    static std::vector<ScenegraphNode*>& pending() {
        return SceneRenderer::getInstance().getList(PendingLightSources);
    }

    static void drain() { drainPendingList(PendingLightSources); }

    // Asks the grid, not the light: a move or a new range shows here only after drain().
    static bool foundAt(const Vector3& point, const LightSource* light) {
        return foundInGrid(SceneRenderer::getInstance().lightGrid, point, light);
    }

    // The light is linked under root at once. Callers delete it while it is still linked, and its
    // destructor has to take it out of the scene and the pending list.
    LightSource* addLight(const LightSourceDesc& desc) {
        auto* light = new LightSource("light", desc);
        root.addChild(light, AppendChildIndex);
        return light;
    }

    TransformGroup root{"root"};
};

// The cone is the full opening angle in degrees: 90 gives an outer half angle of 45.
LightSourceDesc spot(f32 range, f32 cone, f32 dropOff) {
    LightSourceDesc desc;
    desc.type = LightTypeSpot;
    desc.range = range;
    desc.coneAngle = cone;
    desc.dropOff = dropOff;
    return desc;
}

} // namespace

// Splits are held to 1 to 4 for directional lights and are 1 for the other types, drop-off is held
// to 0 to 5, and a decay rate of 0 becomes 1. In the first row 6 splits become 4, drop-off 7
// becomes 5 and decay 0 becomes 1.
TEST_F(LightSourceTest, ConstructionAdjustsValues) {
    struct Case {
        u32 type;
        u32 splits, expectedSplits;
        f32 dropOff, expectedDropOff;
        u32 decay, expectedDecay;
    };
    const Case cases[] = {
        {LightTypeDirectional, 6, 4, 7.0f, 5.0f, 0, 1},
        {LightTypeDirectional, 0, 1, -1.0f, 0.0f, 2, 2},
        {LightTypeDirectional, 3, 3, 2.5f, 2.5f, 1, 1},
        {LightTypePoint, 3, 1, 0.0f, 0.0f, 3, 3},
        {LightTypeSpot, 4, 1, 5.0f, 5.0f, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        LightSourceDesc desc;
        desc.type = c.type;
        desc.numShadowMapSplits = c.splits;
        desc.dropOff = c.dropOff;
        desc.decayRate = c.decay;
        const LightSource light("light", desc);
        EXPECT_EQ(light.getSettings().numShadowMapSplits, c.expectedSplits);
        EXPECT_EQ(light.getSettings().dropOff, c.expectedDropOff);
        EXPECT_EQ(light.getSettings().decayRate, c.expectedDecay);
        EXPECT_TRUE(light.hasClassBits(EntityClassLightSource | EntityClassTransformGroup));
        EXPECT_EQ(light.getScriptClassId(), 21u);
        EXPECT_EQ(light.getAffectedLightMask(), 0xFFFFFFFFu);
        EXPECT_EQ(light.getStoredLodKey(), NoLodKey);
    }

    // The flags are compared as one whole word, 0x125, so an extra bit fails the test just as a
    // missing one does.
    LightSourceDesc desc;
    desc.emitDiffuse = false;
    desc.castShadowMap = true;
    desc.shadowPerspective = true;
    EXPECT_EQ(LightSource("light", desc).getLightFlags(), 0x1u | 0x4u | 0x20u | 0x100u);
}

// The inner half angle is the outer one times (1 - dropOff / 5): a 60 degree cone with drop-off
// 2.5 gives 30 * 0.5 = 15 degrees. A spot's centre lies range / 2 / cosInner along its axis, so
// range 10 with a hard 90 degree cone gives 5 / 0.7071 = 7.071. The radius stays the full range. A
// point light keeps its centre at its position.
TEST_F(LightSourceTest, ConesAndBounds) {
    struct Case {
        const char* what;
        LightSourceDesc desc;
        Vector3 position;
        Vector3 rotation;
        f32 cosOuter, cosInner;
        Vector3 centre;
    };
    const f32 c45 = std::cos(0.25f * 3.1415927f);
    LightSourceDesc point;
    point.range = 30.0f;
    const Case cases[] = {
        {"90 degree spot, hard cone",
         spot(10, 90, 0),
         {0, 0, 0},
         {0, 0, 0},
         c45,
         c45,
         {0, 0, -7.0710678f}},
        {"soft cone: inner half angle 0",
         spot(10, 90, 5),
         {0, 0, 0},
         {0, 0, 0},
         c45,
         1.0f,
         {0, 0, -5.0f}},
        {"moved and turned spot",
         spot(10, 90, 0),
         {1, 2, 3},
         {0, 3.1415927f / 2, 0},
         c45,
         c45,
         {1.0f - 7.0710678f, 2, 3}},
        {"60 degree spot, drop-off 2.5",
         spot(8, 60, 2.5f),
         {0, 0, 0},
         {0, 0, 0},
         std::cos(3.1415927f / 6),
         std::cos(3.1415927f / 12),
         {0, 0, -4.0f / std::cos(3.1415927f / 12)}},
        {"point light",
         point,
         {4, 5, 6},
         {1, 1, 1},
         std::cos(3.1415927f / 8),
         std::cos(3.1415927f / 8),
         {4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LightSource* const light = addLight(c.desc);
        // A spot looks along its negative z axis. The quarter turn about y makes that negative x,
        // hence the centre at 1 - 7.071 in the third case. The point light's rotation must have no
        // effect.
        light->setTRS(c.position, c.rotation, {1, 1, 1});
        // Called directly, as the bounds do not depend on the light being filed in the grid.
        light->updateBoundingSphere();
        EXPECT_NEAR(light->getCosOuterCone(), c.cosOuter, 1e-6f);
        EXPECT_NEAR(light->getCosInnerCone(), c.cosInner, 1e-6f);
        EXPECT_NEAR(light->getBounds().centre.x, c.centre.x, 1e-4f);
        EXPECT_NEAR(light->getBounds().centre.y, c.centre.y, 1e-4f);
        EXPECT_NEAR(light->getBounds().centre.z, c.centre.z, 1e-4f);
        EXPECT_EQ(light->getBounds().radius, c.desc.range);
        delete light;
    }
    // None of these lights was drained, so an empty list means that deleting them left no dangling
    // pointers in it.
    EXPECT_TRUE(pending().empty());
}

// Follows one light through its states: hidden, shown, moved, found everywhere, hidden again and
// deleted. Its visibility is changed only through its parent, so the change has to travel down to
// the light.
TEST_F(LightSourceTest, FiledInTheGridAsItMovesAndShows) {
    TransformGroup* const hidden = new TransformGroup("hidden");
    hidden->setVisibility(false);
    root.addChild(hidden, AppendChildIndex);
    LightSourceDesc desc;
    desc.range = 5.0f;
    auto* const light = new LightSource("light", desc);
    hidden->addChild(light, AppendChildIndex);
    drain();
    light->setTranslation({100, 0, 100});
    EXPECT_TRUE(pending().empty()); // invisible and not filed: moves do not queue it

    hidden->setVisibility(true);
    EXPECT_EQ(std::count(pending().begin(), pending().end(), light), 1);
    drain();
    EXPECT_TRUE(light->hasFlags(NodeFlagHasCullingEntry));
    EXPECT_FALSE(light->hasFlags(NodeFlagQueued));
    // The point is 2 units from the light, within its range of 5; the next one is 200 units away.
    EXPECT_TRUE(foundAt({102, 0, 100}, light));
    EXPECT_FALSE(foundAt({-100, 0, 100}, light));

    light->setRange(50.0f);
    light->setTranslation({-120, 0, 100});
    // The new range and the move both ask for an update, but the light may stand in the list only
    // once. At x = -120 with range 50 it reaches x = -100, 20 units away, and no longer x = 102.
    EXPECT_EQ(std::count(pending().begin(), pending().end(), light), 1);
    drain();
    EXPECT_TRUE(foundAt({-100, 0, 100}, light));
    EXPECT_FALSE(foundAt({102, 0, 100}, light));

    // The cull override files it without a volume: found everywhere.
    light->setCullOverride(true);
    light->setClipDistance(500.0f);
    drain();
    // More than 1400 units from the light, far beyond both its range of 50 and its clip distance
    // of 500.
    EXPECT_TRUE(foundAt({900, 0, -900}, light));

    // Hidden while filed: queued and taken out.
    hidden->setVisibility(false);
    drain();
    EXPECT_FALSE(light->hasFlags(NodeFlagHasCullingEntry));
    EXPECT_FALSE(foundAt({-100, 0, 100}, light));

    hidden->setVisibility(true);
    light->setTranslation({0, 0, 0});
    delete hidden; // queued and filed: leaves both
    EXPECT_TRUE(pending().empty());
}

TEST_F(LightSourceTest, LodKeysRequeueAndTheLodBitResetsThem) {
    LightSource* const light = addLight(LightSourceDesc());
    drain();
    // The top two bits hold the level and the rest the record index, so 0x40000003 is level 1 of
    // record 3.
    light->setLodKey(0x40000003);
    EXPECT_EQ(light->getStoredLodKey(), 0x40000003u);
    EXPECT_TRUE(light->hasFlags(NodeFlagUnderLodGroup | NodeFlagQueued));
    drain();
    light->setLodKey(0x40000003); // unchanged: nothing to do
    EXPECT_TRUE(pending().empty());
    // A change of LOD membership drops the key back to NoLodKey and queues the light, so that its
    // entry does not go on using the old record.
    light->markDirty(DirtyLodMembership, DirtyModeOrdinary);
    EXPECT_EQ(light->getStoredLodKey(), NoLodKey);
    EXPECT_TRUE(light->hasFlags(NodeFlagQueued | NodeFlagCullingEntryDirty));
    delete light;
    EXPECT_TRUE(pending().empty());
}

// The range, mask and specular colour are changed after construction, so the copy must take the
// light's current state and not the description it was built from. Drop-off 9 was already cut to
// 5, and the copy holds 5 too.
TEST_F(LightSourceTest, CloneKeepsValuesFlagsAndMask) {
    LightSourceDesc desc = spot(12, 70, 9);
    desc.castShadowMap = true;
    desc.diffuseColor = {0.5f, 0.25f, 1};
    LightSource light("light", desc);
    light.setAffectedLightMask(0x5);
    light.setRange(20.0f);
    light.specularColor() = {0.1f, 0.2f, 0.3f};
    light.setTranslation({1, 2, 3});
    LightSource* const copy = light.clone();
    EXPECT_STREQ(copy->getName(), "light");
    EXPECT_EQ(copy->getAffectedLightMask(), 0x5u);
    EXPECT_EQ(copy->getLightFlags(), light.getLightFlags());
    EXPECT_EQ(copy->getRange(), 20.0f);
    EXPECT_EQ(copy->getSettings().dropOff, 5.0f);
    EXPECT_EQ(copy->getSettings().coneAngle, 70.0f);
    EXPECT_EQ(copy->specularColor().z, 0.3f);
    EXPECT_EQ(copy->diffuseColor().y, 0.25f);
    EXPECT_EQ(copy->getCosInnerCone(), light.getCosInnerCone());
    EXPECT_EQ(copy->getTranslation().z, 3.0f);
    delete copy;
}

// The light owns its render record through a unique_ptr to the base type. The record writes to a
// local flag by reference, so the flag has to outlive the light.
TEST_F(LightSourceTest, RenderRecordIsDeletedWithTheLight) {
    struct Record : LightSource::RenderRecord {
        explicit Record(bool& deleted) : deleted(deleted) {}
        ~Record() override { deleted = true; }
        bool& deleted;
    };
    bool deleted = false;
    auto* const light = new LightSource("light", LightSourceDesc());
    EXPECT_EQ(light->getRenderRecord(), nullptr);
    light->setRenderRecord(std::make_unique<Record>(deleted));
    delete light;
    EXPECT_TRUE(deleted);
}

TEST_F(LightSourceTest, UnderALodGroupFoundOnlyAtItsLevel) {
    const f32 distances[2] = {0, 50};
    auto* const group = new LODTransformGroup("lod", 2, distances);
    auto* const nearLight = new LightSource("near", LightSourceDesc());
    auto* const farLight = new LightSource("far", LightSourceDesc());
    group->addChild(nearLight, AppendChildIndex);
    group->addChild(farLight, AppendChildIndex);
    root.addChild(group, AppendChildIndex);
    // The groups go first: updateLodEntry() registers the record and hands the children their
    // keys, and the lights drained afterwards are filed with those keys. The exchange empties the
    // list before the loop, so the vector being walked cannot change under it.
    std::vector<ScenegraphNode*>& groups =
        SceneRenderer::getInstance().getList(PendingLodGroups);
    for (ScenegraphNode* node : std::exchange(groups, {}))
        static_cast<LODTransformGroup*>(node)->updateLodEntry();
    drain();
    const u32 index = group->getLodTableIndex();
    EXPECT_EQ(nearLight->getStoredLodKey(), index);
    // The second child is level 1, which puts a 1 in the key's top two bits; the first is level 0,
    // so its key is the bare index.
    EXPECT_EQ(farLight->getStoredLodKey(), (1u << 30) | index);

    LodTable& table = SceneRenderer::getInstance().lodTable;
    for (const f32 viewX : {10.0f, 80.0f}) {
        // Only the view moves between the rounds. The lights are not filed again, so the lookup
        // itself must choose the level: at x = 10 the near light, at x = 80, past the switch at
        // 50, the far one.
        table.setView({viewX, 0, 0}, 1.0f);
        EXPECT_EQ(foundAt({0, 0, 0}, nearLight), viewX < 50) << viewX;
        EXPECT_EQ(foundAt({0, 0, 0}, farLight), viewX >= 50) << viewX;
    }
    delete group;
    EXPECT_EQ(table.getCount(), 0u);
}
