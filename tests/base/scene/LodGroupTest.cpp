/*
 * Checks LOD groups together with the table that holds one record per registered group. A group
 * queues itself when it moves or is shown or hidden; updateLodEntry() then adds, updates or
 * removes its record and passes its children keys made of level and record index. Removing a
 * record changes the index of another group, so much here checks that indices and keys stay in
 * step. The table and the pending list are global, and each fixture test must leave both empty.
 */
#include "base/scene/LODTransformGroup.h"
#include "base/scenerender/SceneRenderer.h"
#include "base/scenerender/SceneRenderer.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Remembers the last key handed to it.
class KeyedNode : public TransformGroup {
public:
    KeyedNode() : TransformGroup("keyed") {}
    // Notes the key and passes it on, so the node still behaves like an ordinary group.
    void setLodKey(LodKey key) override {
        lastKey = key;
        TransformGroup::setLodKey(key);
    }
    LodKey lastKey = NoLodKey;
};

class LodGroupTest : public ::testing::Test {
protected:
    void SetUp() override { RawTransformGroup::setSceneRoot(&root); }
    void TearDown() override { RawTransformGroup::setSceneRoot(nullptr); }

    // A group under the root at x with count children, registered as the renderer would.
    LODTransformGroup* addGroup(f32 x, u32 count, std::vector<f32> distances = {0, 50, 120}) {
        // The children are added before drain(), so that registering the group already gives them
        // their keys.
        auto* group =
            new LODTransformGroup("lod", static_cast<u32>(distances.size()), distances.data());
        for (u32 i = 0; i < count; ++i)
            group->addChild(new KeyedNode, AppendChildIndex);
        group->setTranslation({x, 0, 0});
        root.addChild(group, AppendChildIndex);
        drain();
        return group;
    }

    static void drain() {
        std::vector<ScenegraphNode*>& list =
            SceneRenderer::getInstance().getList(PendingLodGroups);
        // Works on a copy and clears the list first, so whatever is queued during the updates
        // stays for the next drain and cannot disturb this loop.
        const std::vector<ScenegraphNode*> taken = list;
        list.clear();
        for (ScenegraphNode* node : taken)
            static_cast<LODTransformGroup*>(node)->updateLodEntry();
    }

    static LodTable& table() { return SceneRenderer::getInstance().lodTable; }

    // The cast holds only for groups from addGroup(), whose children are all KeyedNodes.
    static KeyedNode* child(LODTransformGroup* group, u32 i) {
        return static_cast<KeyedNode*>(group->getChildAt(i));
    }

    TransformGroup root{"root"};
};

} // namespace

// With none or one distance given, the defaults 0, 100, 100, 100 apply, and the single 30 is
// dropped. With three, the last is repeated: 0, 50, 120 becomes 0, 50, 120, 120. Beyond four the
// rest is ignored.
TEST_F(LodGroupTest, SwitchDistancesFromConstructionAndClone) {
    struct Case {
        std::vector<f32> given;
        f32 expected[4];
    };
    const Case cases[] = {
        {{}, {0, 100, 100, 100}},
        {{30}, {0, 100, 100, 100}},
        {{0, 50, 120}, {0, 50, 120, 120}},
        {{0, 10, 20, 30, 40, 50}, {0, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        LODTransformGroup group("lod", static_cast<u32>(c.given.size()), c.given.data());
        EXPECT_TRUE(group.hasFlags(NodeFlagUnderLodGroup));
        EXPECT_TRUE(group.hasClassBits(EntityClassLODTransformGroup));
        EXPECT_EQ(group.getScriptClassId(), 27u);
        // Construction alone does not register a group; it has no index until updateLodEntry()
        // runs for it in the scene.
        EXPECT_EQ(group.getLodTableIndex(), LodTable::NoIndex);
        LODTransformGroup* const copy = group.clone();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(group.getLodDistances()[i], c.expected[i]) << i;
            EXPECT_EQ(copy->getLodDistances()[i], c.expected[i]) << i;
        }
        delete copy;
    }
}

// The level has two bits in the key, so it is the child's position modulo 4: the fifth child, i =
// 4, shares level 0 with the first.
TEST_F(LodGroupTest, ChildrenGetLevelAndRecordKeys) {
    LODTransformGroup* const group = addGroup(0, 5);
    const u32 index = group->getLodTableIndex();
    ASSERT_NE(index, LodTable::NoIndex);
    EXPECT_TRUE(group->hasFlags(NodeFlagHasCullingEntry));
    for (u32 i = 0; i < 5; ++i) {
        const LodKey expected = ((i % 4) << 30) | index;
        EXPECT_EQ(child(group, i)->lastKey, expected) << i;
        EXPECT_EQ(group->getLodKey(group->getChildAt(i)), expected) << i;
    }
    // A node that is not a child gets NoLodKey, and asking must not disturb the group's record.
    TransformGroup stranger("stranger");
    EXPECT_EQ(group->getLodKey(&stranger), NoLodKey);
    EXPECT_EQ(group->getLodTableIndex(), index);
    delete group;
}

// The level never exceeds the last child: at 5000 a group of one child stays at level 0, one of
// three at level 2. A switch distance belongs to the farther level, so exactly 50 is level 1.
TEST_F(LodGroupTest, LevelChoiceByDistance) {
    struct Case {
        f32 viewX;
        f32 scaleSquared;
        u32 children;
        u32 level;
    };
    // Distances (0, 50, 120): level 1 from 50, level 2 from 120; the scale multiplies d².
    const Case cases[] = {
        {10, 1, 3, 0},   {49.9f, 1, 3, 0}, {50, 1, 3, 1},     {119, 1, 3, 1},  {120, 1, 3, 2},
        {5000, 1, 3, 2}, {60, 4, 3, 0},    {60, 0.25f, 3, 2}, {5000, 1, 1, 0}, {80, 1, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.viewX << " scale " << c.scaleSquared << " children " << c.children);
        LODTransformGroup* const group = addGroup(0, c.children);
        // By the expected levels, scale 4 doubles the switch distances, so 60 lies before 100 and
        // stays level 0. Scale 0.25 halves them, so 60 just reaches the switch at 120 and gives
        // level 2.
        table().setView({c.viewX, 0, 0}, c.scaleSquared);
        LodSelectionContext context = table().getSelectionContext();
        ASSERT_EQ(context.records, &table().getRecord(0));
        EXPECT_EQ(selectLodLevel(context.records[group->getLodTableIndex()], context), c.level);
        delete group;
        EXPECT_EQ(table().getCount(), 0u);
    }
}

// Records stay packed: the last one fills the gap. Here the groups start at 0, 1 and 2; deleting
// the first moves the third from 2 to 0, and its children's keys must follow, or they would point
// to a slot that is no longer theirs.
TEST_F(LodGroupTest, RemovingARecordMovesTheLastAndRekeysItsChildren) {
    LODTransformGroup* const first = addGroup(1, 2);
    LODTransformGroup* const second = addGroup(2, 2);
    LODTransformGroup* const third = addGroup(3, 2);
    ASSERT_EQ(table().getCount(), 3u);
    const u32 firstIndex = first->getLodTableIndex();

    delete first;
    EXPECT_EQ(table().getCount(), 2u);
    EXPECT_EQ(third->getLodTableIndex(), firstIndex);
    EXPECT_EQ(table().getGroup(firstIndex), third);
    EXPECT_EQ(table().getRecord(firstIndex).centre.x, 3.0f);
    EXPECT_EQ(child(third, 1)->lastKey, (1u << 30) | firstIndex);

    // Hidden: the record goes, the children keep their stale keys.
    third->setVisibility(false);
    drain();
    EXPECT_FALSE(third->hasFlags(NodeFlagHasCullingEntry));
    EXPECT_EQ(third->getLodTableIndex(), LodTable::NoIndex);
    EXPECT_EQ(table().getCount(), 1u);
    EXPECT_EQ(child(third, 1)->lastKey, (1u << 30) | firstIndex);
    // The third held slot 0, so removing it moved the second from 1 to 0.
    EXPECT_EQ(table().getGroup(0), second);

    // Shown again: registered anew.
    third->setVisibility(true);
    drain();
    // Slot 0 is taken now, so the third gets 1, and its first child's key, level 0, is just that
    // index.
    EXPECT_EQ(third->getLodTableIndex(), 1u);
    EXPECT_EQ(child(third, 0)->lastKey, 1u);
    delete second;
    delete third;
    EXPECT_EQ(table().getCount(), 0u);
}

TEST_F(LodGroupTest, QueuedOnceAndLeavesTheListWhenDeleted) {
    LODTransformGroup* const group = addGroup(0, 2);
    // A reference to the live list, so the checks below see each later change.
    const std::vector<ScenegraphNode*>& list =
        SceneRenderer::getInstance().getList(PendingLodGroups);
    group->setTranslation({5, 0, 0});
    group->setRotation({0, 1, 0});
    EXPECT_EQ(std::count(list.begin(), list.end(), group), 1);
    EXPECT_TRUE(group->hasFlags(NodeFlagCullingEntryDirty));
    // A mask without transform or visibility bits does not queue.
    drain();
    group->markDirty(DirtyClipDistances, DirtyModeOrdinary);
    EXPECT_TRUE(list.empty());

    group->setTranslation({7, 0, 0});
    drain();
    // The move reaches the record only through the drain, which updates the centre of the
    // registered group.
    EXPECT_EQ(table().getRecord(group->getLodTableIndex()).centre.x, 7.0f);

    // Queued again and still registered, so deletion has to clear both the list and the table.
    group->setTranslation({9, 0, 0});
    delete group;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(table().getCount(), 0u);

    // An invisible group without a record is not queued by moves.
    LODTransformGroup loose("loose", 0, nullptr);
    loose.setTranslation({1, 0, 0});
    EXPECT_TRUE(list.empty());
}

// Fills a table of its own, leaving the renderer's alone. insert() does not look for duplicates,
// so one group can fill every slot, and the returned index counts up from 0. When full it returns
// NoIndex, logs an error and leaves the count unchanged.
TEST(LodTableTest, FullTableRefusesInsteadOfWrapping) {
    LodTable local;
    LODTransformGroup group("lod", 0, nullptr);
    const f32 distances[4] = {0, 100, 100, 100};
    for (u32 i = 0; i < LodTable::MaxRecords; ++i)
        ASSERT_EQ(local.insert(&group, distances, 2, {0, 0, 0}), i);
    EXPECT_EQ(local.getCapacity(), LodTable::MaxRecords);

    RecordingLogSink log;
    EXPECT_EQ(local.insert(&group, distances, 2, {0, 0, 0}), LodTable::NoIndex);
    EXPECT_EQ(local.getCount(), LodTable::MaxRecords);
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(log.joined().rfind("Error: LOD table is full", 0), 0u) << log.joined();

    // Removing the last record frees a slot again.
    local.remove(LodTable::MaxRecords - 1);
    EXPECT_EQ(local.insert(&group, distances, 2, {0, 0, 0}), LodTable::MaxRecords - 1);
}

// Thresholds are the squares of the second to fourth distances, 3, 5 and 7 giving 9, 25 and 49.
// The first distance needs none, as level 0 applies until a threshold is reached. The first insert
// allocates a whole CapacityStep.
TEST(LodTableTest, InsertSquaresDistancesAndGrowsInSteps) {
    LodTable local;
    LODTransformGroup group("lod", 0, nullptr);
    const f32 distances[4] = {0, 3, 5, 7};
    EXPECT_EQ(local.insert(&group, distances, 4, {1, 2, 3}), 0u);
    EXPECT_EQ(local.getCapacity(), LodTable::CapacityStep);
    const LodGroupRecord& record = local.getRecord(0);
    EXPECT_EQ(record.thresholds[0], 9.0f);
    EXPECT_EQ(record.thresholds[1], 25.0f);
    EXPECT_EQ(record.thresholds[2], 49.0f);
    EXPECT_EQ(record.levelCount, 4);
    EXPECT_EQ(record.centre.z, 3.0f);
    // Chosen on the next query whatever the stamp.
    EXPECT_NE(record.stamp, local.getSelectionContext().frameStamp);
    local.update(5, {0, 0, 0}, distances, 2); // out of range: ignored
    local.remove(5);
    EXPECT_EQ(local.getCount(), 1u);
}
