/*
 * Checks how lights are collected and shared out to shapes, and how render queue items are
 * ordered. The light tests place lights under a scene root, record them in RenderLightLists and
 * run assignLightsToShape for a sphere at the origin, then read the returned sets. Light factor,
 * distance, shadow quality and record flags steer that result. The queue tests try
 * compareRenderQueueItems on fixed pairs and random items, then use it to judge
 * sortRenderQueueItems. Shadow quality and the scene root are global, so TearDown resets both.
 */
#include "base/app/EngineManager.h"
#include "base/scenerender/RenderLightLists.h"
#include "base/scenerender/RenderQueueItem.h"
#include "base/scene/LightSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Holds the scene root and the light lists, with helpers that add a light and assign the recorded
// lights to a sphere.
class LightAssignmentTest : public ::testing::Test {
protected:
    void SetUp() override { RawTransformGroup::setSceneRoot(&root); }
    void TearDown() override {
        // Some tests switch shadows off through this global setting, so it goes back to full
        // quality for the next one.
        EngineManager::getInstance().shadowQuality = 1.0f;
        RawTransformGroup::setSceneRoot(nullptr);
    }

    LightSource* addLight(u32 type, bool shadows, const Vector3& at = {0.0f, 0.0f, 0.0f}) {
        LightSourceDesc desc;
        desc.type = type;
        desc.castShadowMap = shadows;
        // The range is far larger than the shape distances used in most tests, so a light is out
        // of reach only when it is placed far away.
        desc.range = 1000.0f;
        desc.shadowFarDistance = 10.0f;
        auto* light = new LightSource("light", desc);
        root.addChild(light, AppendChildIndex);
        // The light gets its place before it is recorded, so the lists see it where it will stay.
        light->setTranslation(at);
        lists.addVisibleLight(*light, 7, 1.0f);
        return light;
    }

    // The shape: a unit sphere at the given viewer distance, receiving shadows.
    std::vector<LightSet> assign(f32 distance, f32 radius = 1.0f, bool receives = true) {
        ShapeLightQuery shape;
        shape.worldSphere = BoundingSphere({0.0f, 0.0f, 0.0f}, radius);
        shape.distance = distance;
        shape.receivesShadows = receives;
        std::vector<LightSet> sets;
        assignLightsToShape(shape, lists, sets);
        return sets;
    }

    // Unused slots of a set are null, so counting the other ones gives the lights in it.
    static u32 lightCount(const LightSet& set) {
        return static_cast<u32>(std::count_if(std::begin(set.lights), std::end(set.lights),
                                              [](const LightSetEntry* e) { return e != nullptr; }));
    }

    static bool shadowed(const LightSet& set) { return (set.bits & LightSetShadow) != 0; }

    TransformGroup root{"root"};
    RenderLightLists lists{3};
};

TEST_F(LightAssignmentTest, AddVisibleLightKeepsOneRecordPerLight) {
    LightSource* const plain = addLight(LightTypePoint, false);
    LightSource* const caster = addLight(LightTypeSpot, true);
    ASSERT_EQ(lists.getVisibleLights().size(), 2u);
    ASSERT_EQ(lists.getShadowLights().size(), 1u);
    // The caster is in both lists: among the visible lights and, in addition, among the shadow
    // lights.
    EXPECT_EQ(lists.getShadowLights()[0]->light, caster);
    EXPECT_EQ(lists.getPassKey(), 3u);
    EXPECT_EQ(lists.getLightFactor(), 0.0f);

    LightRenderRecord* const record = lists.getVisibleLights()[0];
    // The list holds the light's own record and not a copy, which is why the same pointer turns up
    // again below.
    EXPECT_EQ(record, plain->getRenderRecord());
    EXPECT_EQ(record->flags, 0u);
    EXPECT_EQ(record->depthScale, 1.0f);
    EXPECT_EQ(record->frameStamp, 0u);

    lists.clear();
    EXPECT_TRUE(lists.getVisibleLights().empty());
    EXPECT_TRUE(lists.getShadowLights().empty());
    // With shadow quality 0 the caster is still recorded as visible but no longer enters the
    // shadow list.
    EngineManager::getInstance().shadowQuality = 0.0f;
    lists.addVisibleLight(*plain, 9, 4.5f);
    lists.addVisibleLight(*caster, 9, 4.5f);
    EXPECT_EQ(lists.getVisibleLights()[0], record);
    // Adding the light again overwrites the key and distance of its record, here 7 and 1 with 9
    // and 4.5.
    EXPECT_EQ(record->key, 9u);
    EXPECT_EQ(record->distance, 4.5f);
    EXPECT_TRUE(lists.getShadowLights().empty());
}

TEST_F(LightAssignmentTest, DistanceTimesFactorLimitsTheLights) {
    // Six lights are more than the limit of four, so the limit decides the count and not the
    // supply.
    for (int i = 0; i < 6; ++i) addLight(LightTypePoint, false);
    struct Case {
        f32 distance, factor;
        u32 lights;
    };
    // The rows fit four lights less the product of distance and factor, rounded down: 2.5 leaves
    // 2, 3.9 leaves 1 and 4 leaves none. In the last row infinity times 0 is NaN, which must also
    // give no lights.
    const Case cases[] = {
        {10.0f, 0.0f, 4},  {10.0f, 0.1f, 3},  {10.0f, 0.25f, 2},
        {10.0f, 0.39f, 1}, {10.0f, 0.4f, 0},  {10.0f, 1e30f, 0},
        {std::numeric_limits<f32>::infinity(), 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        lists.setLightFactor(c.factor);
        u32 total = 0;
        // Lights are spread over several sets, so they are added up across them.
        for (const LightSet& set : assign(c.distance)) total += lightCount(set);
        EXPECT_EQ(total, c.lights);
    }
}

TEST_F(LightAssignmentTest, ShadowedLightsComeFirstThenUnshadowedPairs) {
    addLight(LightTypePoint, false);
    addLight(LightTypeSpot, false);
    addLight(LightTypePoint, false);
    std::vector<LightSet> sets = assign(1.0f);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(lightCount(sets[0]), 2u);
    EXPECT_EQ(lightCount(sets[1]), 1u);
    // Unshadowed lights keep the order in which they were recorded, so the third ends up in the
    // second set.
    EXPECT_EQ(sets[1].lights[0], lists.getVisibleLights()[2]);
    EXPECT_FALSE(shadowed(sets[0]) || shadowed(sets[1]));

    // This empties the lists but leaves the lights in the scene, so the sets below come from the
    // three new lights alone.
    lists.clear();
    addLight(LightTypePoint, false);
    LightSource* const caster = addLight(LightTypeSpot, true);
    addLight(LightTypePoint, false);
    sets = assign(1.0f);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(shadowed(sets[0]));
    // A shadowed light does not share its set, although two plain lights are waiting.
    EXPECT_EQ(lightCount(sets[0]), 1u);
    EXPECT_EQ(sets[0].lights[0]->light, caster);
    EXPECT_EQ(lightCount(sets[1]), 2u);
    EXPECT_FALSE(shadowed(sets[1]));

    // The same light on a shape that takes no shadows, or with shadows off, pairs up.
    EXPECT_EQ(assign(1.0f, 1.0f, false).size(), 2u);
    EXPECT_EQ(lightCount(assign(1.0f, 1.0f, false)[0]), 2u);
    // The caster is already in the shadow list at this point, so the assignment itself has to look
    // at the quality setting.
    EngineManager::getInstance().shadowQuality = 0.0f;
    EXPECT_FALSE(shadowed(assign(1.0f)[0]));
}

TEST_F(LightAssignmentTest, EachShadowedLightHasASetOfItsOwn) {
    addLight(LightTypePoint, false);
    addLight(LightTypePoint, false);
    addLight(LightTypePoint, true);
    const std::vector<LightSet> sets = assign(1.0f);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(shadowed(sets[0]));
    // The caster was recorded last but takes the first set, and the two plain lights share the
    // second.
    EXPECT_EQ(sets[0].lights[0], lists.getVisibleLights()[2]);
    EXPECT_EQ(lightCount(sets[1]), 2u);
    EXPECT_FALSE(shadowed(sets[1]));

    // Now all four lights are used: two shadowed sets in the order recorded, then one pair.
    addLight(LightTypeSpot, true);
    const std::vector<LightSet> four = assign(1.0f);
    ASSERT_EQ(four.size(), 3u);
    EXPECT_TRUE(shadowed(four[0]) && shadowed(four[1]) && !shadowed(four[2]));
    EXPECT_EQ(four[0].lights[0], lists.getVisibleLights()[2]);
    EXPECT_EQ(four[1].lights[0], lists.getVisibleLights()[3]);
}

TEST_F(LightAssignmentTest, DirectionalShadowEndsAtOneAndAHalfFarDistances) {
    addLight(LightTypeDirectional, true);
    // reach = distance - radius; the light's shadow far distance is 10.
    struct Case {
        f32 distance;
        bool shadow;
    };
    // The radius is 1 and the limit is 1.5 * 10 = 15. Distance 16 gives a reach of exactly 15 and
    // keeps its shadow, while 16.5 gives 15.5 and loses it.
    const Case cases[] = {{14.0f, true}, {16.0f, true}, {16.5f, false}, {100.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        const std::vector<LightSet> sets = assign(c.distance);
        // Past the limit the light still shines on the shape, just without a shadow, so there is
        // one set either way.
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(shadowed(sets[0]), c.shadow);
    }
}

TEST_F(LightAssignmentTest, SkippedLightsDoNotCount) {
    addLight(LightTypeAmbient, false);
    addLight(LightTypePoint, false, {0.0f, 5000.0f, 0.0f}); // out of reach
    LightSource* const excluded = addLight(LightTypePoint, false);
    // The flag is set after the light was recorded, because a freshly recorded light has its flags
    // at 0.
    static_cast<LightRenderRecord*>(excluded->getRenderRecord())->flags =
        LightRecordExcludeFromShapes;
    LightSource* const lit = addLight(LightTypeSpot, false);
    // Distance 10 times 0.3 is 3, which leaves one of the four places. The usable light is
    // recorded last, so it would miss out if any light skipped before it took that place.
    lists.setLightFactor(0.3f); // one light at distance 10
    const std::vector<LightSet> sets = assign(10.0f);
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(lightCount(sets[0]), 1u);
    EXPECT_EQ(sets[0].lights[0]->light, lit);

    lists.clear();
    // Without lights there are no sets at all, not one empty set.
    EXPECT_TRUE(assign(1.0f).empty());
}

TEST_F(LightAssignmentTest, LightsSortByReach) {
    // Reach is distance less range, so the pairs give 10, -5, 0 and NaN.
    const f32 ranges[] = {10.0f, 50.0f, 5.0f, std::numeric_limits<f32>::quiet_NaN()};
    const f32 distances[] = {20.0f, 45.0f, 5.0f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        LightSourceDesc desc;
        desc.range = ranges[i];
        auto* light = new LightSource("light", desc);
        root.addChild(light, AppendChildIndex);
        lists.addVisibleLight(*light, 0, distances[i]);
    }
    // NaN compares false with everything, so the sort has to treat it specially to put it last in
    // a dependable order.
    lists.sortByReach();
    std::vector<f32> order;
    for (const LightRenderRecord* record : lists.getVisibleLights())
        order.push_back(record->light->getRange());
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 50.0f); // reach -5
    EXPECT_EQ(order[1], 5.0f);  // 0
    EXPECT_EQ(order[2], 10.0f); // 10
    // NaN is not equal to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(order[3]));
}

// Builds an item from the fields the order looks at; keys that are left out are 0.
RenderQueueItem item(bool backToFront, f32 distance, u32 k1, u32 k2 = 0, u32 k3 = 0) {
    RenderQueueItem result;
    result.distance = distance;
    result.k1 = k1;
    result.k2 = k2;
    result.k3 = k3;
    result.flags = backToFront ? RenderQueueBackToFront : 0u;
    return result;
}

TEST(RenderQueueOrder, Cases) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case {
        RenderQueueItem a, b;
        bool aFirst, bFirst;
    };
    // Keys are compared in the order k1, k2, k3, smaller first. The third row pits 0xFFFFFFFF
    // against 1, which a signed comparison would get the wrong way round. Among back-to-front
    // items the farther one comes first, a NaN distance comes last, and equal or two NaN distances
    // leave it to the keys.
    const Case cases[] = {
        {item(false, 0, 1), item(false, 0, 2), true, false},
        {item(false, 0, 1, 2), item(false, 0, 1, 1), false, true},
        {item(false, 0, 1, 1, 0xFFFFFFFF), item(false, 0, 1, 1, 1), false, true},
        {item(false, 0, 1, 1, 1), item(false, 0, 1, 1, 1), false, false},
        // Distances only order items that both ask for back-to-front order.
        {item(false, 1, 9), item(false, 5, 1), false, true},
        {item(true, 5, 9), item(true, 1, 1), true, false},
        {item(true, 3, 2), item(true, 3, 1), false, true},
        // Items without the flag come before blended ones, whatever their distance or keys.
        {item(true, 100, 0), item(false, 1, 9), false, true},
        {item(false, 100, 9), item(true, 1, 0), true, false},
        {item(true, nan, 0), item(true, 1, 9), false, true},
        {item(true, nan, 2), item(true, nan, 1), false, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Both directions are checked, since a tie must answer false each way, as in the fourth
        // row.
        EXPECT_EQ(compareRenderQueueItems(cases[i].a, cases[i].b), cases[i].aFirst);
        EXPECT_EQ(compareRenderQueueItems(cases[i].b, cases[i].a), cases[i].bFirst);
    }
}

// Mixed items with few distinct distances and keys, so that ties are common.
std::vector<RenderQueueItem> randomItems(size_t count, u32 seed) {
    // The generator starts from the given seed, so a failing seed can be run again.
    std::mt19937 random(seed);
    // The value 2.5 is listed twice to make equal distances likelier, and NaN and infinity are
    // included as the awkward cases.
    const f32 distances[] = {0.0f, 1.0f, 2.5f, 2.5f, 7.0f, -1.0f,
                             std::numeric_limits<f32>::quiet_NaN(),
                             std::numeric_limits<f32>::infinity()};
    std::vector<RenderQueueItem> items;
    for (size_t i = 0; i < count; ++i)
        items.push_back(item(random() % 2 == 0, distances[random() % std::size(distances)],
                             random() % 3, random() % 3, random() % 3));
    return items;
}

// Sorting with std::sort is undefined unless the comparison is a strict weak order, so its rules
// are tried on all pairs and triples of 60 items, 216000 triples in all.
TEST(RenderQueueOrder, IsAStrictWeakOrder) {
    const std::vector<RenderQueueItem> items = randomItems(60, 1);
    const auto less = compareRenderQueueItems;
    for (const RenderQueueItem& a : items) {
        EXPECT_FALSE(less(a, a));
        for (const RenderQueueItem& b : items) {
            EXPECT_FALSE(less(a, b) && less(b, a));
            // Equivalent means that neither comes first. This must carry over from a to b to c as
            // well, which is where a careless treatment of NaN distances would fail.
            const bool equivalentAB = !less(a, b) && !less(b, a);
            for (const RenderQueueItem& c : items) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                const bool equivalentBC = !less(b, c) && !less(c, b);
                if (equivalentAB && equivalentBC) {
                    EXPECT_FALSE(less(a, c) || less(c, a));
                }
            }
        }
    }
}

bool sameItem(const RenderQueueItem& a, const RenderQueueItem& b) {
    // Distances are compared by their bits, because a NaN would not equal itself and an item with
    // one would seem lost.
    return a.subset == b.subset &&
           std::bit_cast<u32>(a.distance) == std::bit_cast<u32>(b.distance) && a.k1 == b.k1 &&
           a.k2 == b.k2 && a.k3 == b.k3 && a.flags == b.flags;
}

// The queue's own sort (partitioned first) gives the order of compareRenderQueueItems and
// loses no item.
TEST(RenderQueueOrder, TheQueueSortKeepsTheOrder) {
    for (u32 seed = 0; seed < 20; ++seed) {
        // The input is kept unchanged so that the sorted items can be compared with it.
        const std::vector<RenderQueueItem> input = randomItems(3000, seed);
        std::vector<RenderQueueItem> items = input;
        sortRenderQueueItems(items.data(), items.data() + items.size());
        // Tied items may come out in any order, so the test asks for a sorted result with the same
        // items and not for one exact sequence.
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), compareRenderQueueItems));
        EXPECT_TRUE(std::is_permutation(items.begin(), items.end(), input.begin(), sameItem));
    }
}

TEST(RenderQueueOrder, SortsMixedQueues) {
    for (u32 seed = 0; seed < 20; ++seed) {
        std::vector<RenderQueueItem> items = randomItems(5000, seed);
        std::sort(items.begin(), items.end(), compareRenderQueueItems);
        // Finds where the back-to-front items begin; the check after it shows that no other item
        // follows them.
        const auto firstBlended = std::find_if(items.begin(), items.end(), [](const auto& i) {
            return (i.flags & RenderQueueBackToFront) != 0;
        });
        EXPECT_TRUE(std::all_of(firstBlended, items.end(), [](const auto& i) {
            return (i.flags & RenderQueueBackToFront) != 0;
        }));
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), compareRenderQueueItems));
        for (auto it = firstBlended; it + 1 < items.end(); ++it)
            if (!std::isnan(it[1].distance)) {
                // Distances must not grow towards the end. A NaN followed by a number would fail
                // here too, since the comparison is then false.
                EXPECT_GE(it->distance, it[1].distance);
            }
    }
}

} // namespace
