// Render queues: which light sets of a shape each stage draws, the draw order, the stage
// states, per-depth render data and the shared render textures.

#include "SceneRendererFixture.h"
#include "base/3d/ITextureObject.h"
#include "base/scenerender/RenderQueue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

using namespace scenerenderertest;

namespace {

// Works below the level of a frame: shapes are handed to the renderer one at a time, and the queue
// is then built, sorted or given states directly, so a test controls distances, light sets and
// keys itself.
class SceneRendererQueueTest : public SceneRendererFixture {
protected:
    // The shape's render data at distance 10 for the main pass.
    ShapeRenderObject& prepare(BkShape& shape) {
        // processShape sets up the render object that is returned here and also lists the shape as
        // visible. The list is emptied so that the pass starts clean, while the render object
        // keeps its data.
        renderer.processShape(*pass, shape, shape.getWorldTransform(), 10.0f);
        pass->visibleShapes.clear();
        return *shape.getRenderObject();
    }

    // One queue serves all the cases of a test, so anything it keeps between builds must not
    // affect the next one.
    RenderQueue queue;
};

TEST_F(SceneRendererQueueTest, EachStageDrawsTheLightSetsItsLightModeAndSelectionAsk) {
    const MaterialSortKey opaque = stageKey(ShaderKeyAmbient);
    const MaterialSortKey blended = stageKey(ShaderKeyAlphaBlended);
    // Each stage gets a key of its own, so the check of materialKey below can tell when an entry
    // was built from the wrong stage.
    KeyedMaterial* const m = material({{MaterialPassShadowMap, stageKey(ShaderKeyDepthVis)},
                                       {MaterialPassOpaque, opaque},
                                       {MaterialPassSubsequentOpaque, opaque | ShaderKeySubsequentPass},
                                       {MaterialPassBlended, blended},
                                       {MaterialPassSubsequentBlended, blended | ShaderKeySubsequentPass}});
    BkShape& shape = addShape({0, 0, -10}, {m});
    ShapeRenderObject& object = prepare(shape);

    constexpr u8 U = 0xFF; // unlit
    struct Case {
        u32 lightSets;
        u32 stage;
        std::vector<u8> drawn; // light set index of each queued entry
    };
    // The shadow stage queues one unlit entry whatever the lights. The base stages draw set 0, or
    // one unlit entry if there are no sets. The subsequent stages add the remaining sets, so three
    // sets give {1, 2} and one set gives nothing.
    const Case cases[] = {
        {0, MaterialPassShadowMap, {U}},       {3, MaterialPassShadowMap, {U}},
        {0, MaterialPassOpaque, {U}},          {1, MaterialPassOpaque, {0}},
        {3, MaterialPassOpaque, {0}},          {0, MaterialPassSubsequentOpaque, {}},
        {1, MaterialPassSubsequentOpaque, {}}, {3, MaterialPassSubsequentOpaque, {1, 2}},
        {0, MaterialPassBlended, {U}},         {1, MaterialPassBlended, {0}},
        {0, MaterialPassSubsequentBlended, {}}, {1, MaterialPassSubsequentBlended, {}},
        {2, MaterialPassSubsequentBlended, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lightSets);
        SCOPED_TRACE(c.stage);
        // The sets are written straight into the render object, replacing those of the case
        // before, so no real lights are needed.
        object.lightSets.assign(c.lightSets, LightSet{});
        // Gives each set a different nonzero pattern, so that a wrong set, or an unlit entry in
        // its place, is noticed in the key.
        for (u32 j = 0; j < c.lightSets; ++j) object.lightSets[j].bits = u64{j + 1} << 23;
        RenderQueue::Items items;
        queue.buildRenderQueue(*pass, c.stage, items, {&shape});
        std::vector<u8> drawn;
        for (const PassRenderEntry* item : items) {
            drawn.push_back(item->lightSetIndex);
            const u64 light = item->lightSetIndex == U ? 0 : object.lightSets[item->lightSetIndex].bits;
            // The shift binds tighter than the mask: the light bits are moved down first, then cut
            // to 32 bits. The largest pattern here, 3 << 23, fits in them.
            EXPECT_EQ(item->variantKey >> ShaderKeyLightBitsShift & 0xFFFFFFFFull, light);
            EXPECT_EQ(item->materialKey, m->getKey(c.stage, 0));
        }
        EXPECT_EQ(drawn, c.drawn);
    }
}

TEST_F(SceneRendererQueueTest, TheViewSetsTheHighBitsOfEveryKey) {
    state.fogMode = 2;
    state.volumeFogMode = 1;
    state.debugShowAlpha = true;
    state.showTerrainInfoLayer = true;
    // globalVariantKey returns the bits moved down by the light shift. Moving them back up puts
    // them where the field accessors expect them in a full key.
    const u64 key = RenderQueue::globalVariantKey(*pass) << ShaderKeyLightBitsShift;
    EXPECT_EQ(ShaderKeyFogMode.get(key), 2u);
    EXPECT_EQ(ShaderKeyVolumeFogMode.get(key), 1u);
    EXPECT_EQ(key & ShaderKeyDebugShowAlpha, ShaderKeyDebugShowAlpha);
    EXPECT_EQ(key & ShaderKeyShowTerrainInfoLayer, ShaderKeyShowTerrainInfoLayer);
    // Switches that were not turned on must leave their bits at zero, or they would select other
    // shader variants.
    EXPECT_EQ(key & (ShaderKeyDepthBlendMapRendering | ShaderKeyDebugShowParallax), 0u);
    // The field is two bits wide, so the class is masked in the same way before it is compared.
    EXPECT_EQ(ShaderKeyGpuProfile.get(key), EngineManager::getInstance().gpuPerformanceClass & 3);
    EXPECT_EQ(key & 0x7FFFFFFFFFFull, 0u); // nothing below the fog bits
}

// Entries of one subset record whose order fields the test sets; programs and buffers are
// stand-ins that the order only compares.
class RenderItemOrderTest : public SceneRendererQueueTest {
protected:
    // Builds an entry by value, with small integers in place of the program and buffer pointers.
    // They may be compared but must not be followed, so these entries cannot be drawn.
    PassRenderEntry item(BkShape& shape, bool isBlended, uintptr_t vertex, uintptr_t fragment,
                         uintptr_t buffer) {
        PassRenderEntry entry;
        // The entry points into the shape's render object, so the shape has to be processed before
        // this call and must outlive the entry.
        entry.subset = &shape.getRenderObject()->getSubset(0, 0);
        entry.materialKey = stageKey(isBlended ? u64{ShaderKeyAlphaBlended} : 0);
        entry.vertexShader = reinterpret_cast<Shader*>(vertex);
        entry.fragmentShader = reinterpret_cast<Shader*>(fragment);
        entry.vertexBuffer = reinterpret_cast<IVertexBuffer*>(buffer);
        return entry;
    }
    // The distance is handed to processShape directly and not measured from a camera, which lets a
    // test use exact ties and even NaN.
    BkShape& shapeAt(f32 distance) {
        BkShape& shape = addShape({0, 0, -distance}, {opaqueMaterial()});
        renderer.processShape(*pass, shape, shape.getWorldTransform(), distance);
        pass->visibleShapes.clear();
        return shape;
    }
    static bool before(const PassRenderEntry& a, const PassRenderEntry& b) {
        return RenderQueue::compareRenderItems(&a, &b, 0);
    }
};

TEST_F(RenderItemOrderTest, BlendedItemsGoFarToNearAfterTheOthersThenByProgramsAndBuffers) {
    BkShape& near = shapeAt(5.0f);
    // A second shape at the same distance, so that ties occur between entries of different shapes.
    BkShape& near2 = shapeAt(5.0f);
    BkShape& far = shapeAt(50.0f);
    BkShape& unordered = shapeAt(std::numeric_limits<f32>::quiet_NaN());
    struct Case {
        PassRenderEntry a, b;
        bool aFirst, bFirst;
    };
    // The pairs are chosen so that a later criterion argues against an earlier one: the far
    // blended item has the smaller programs in the first case and still goes last.
    const Case cases[] = {
        // blended against opaque, either way round: the opaque one first
        {item(far, true, 1, 1, 1), item(near, false, 9, 9, 9), false, true},
        {item(near, false, 9, 9, 9), item(far, true, 1, 1, 1), true, false},
        // blended: far to near whatever the programs
        {item(far, true, 9, 9, 9), item(near, true, 1, 1, 1), true, false},
        // a NaN distance counts as the nearest
        {item(near, true, 9, 9, 9), item(unordered, true, 1, 1, 1), true, false},
        // equal distances: vertex program, fragment program, buffer
        {item(near, true, 1, 5, 5), item(near2, true, 2, 1, 1), true, false},
        {item(near, true, 1, 2, 5), item(near2, true, 1, 1, 9), false, true},
        {item(near, true, 1, 1, 3), item(near2, true, 1, 1, 4), true, false},
        {item(unordered, true, 1, 1, 3), item(unordered, true, 1, 1, 4), true, false},
        // opaque: the distance does not count
        {item(far, false, 1, 1, 1), item(near, false, 2, 1, 1), true, false},
    };
    // Both directions are asked, since a comparison that returns true both ways would pass a check
    // of one direction.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(before(cases[i].a, cases[i].b), cases[i].aFirst);
        EXPECT_EQ(before(cases[i].b, cases[i].a), cases[i].bFirst);
    }
    // Entries equal in all of that still have an order of their own.
    const PassRenderEntry entries[2] = {item(near, true, 1, 1, 3), item(near2, true, 1, 1, 3)};
    EXPECT_TRUE(before(entries[0], entries[1]));
    EXPECT_FALSE(before(entries[1], entries[0]));
}

TEST_F(RenderItemOrderTest, TheOrderIsStrictAndWeak) {
    // The NaN shape matters here: with a plain comparison NaN would be equivalent to both 5 and 20
    // while those two differ, which breaks the rule that equivalence carries over.
    std::vector<BkShape*> shapes = {&shapeAt(5.0f), &shapeAt(5.0f), &shapeAt(20.0f),
                                    &shapeAt(std::numeric_limits<f32>::quiet_NaN())};
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 random(7);
    std::vector<PassRenderEntry> items;
    // Each field takes just two values and there are four shapes, so 48 entries contain many full
    // and partial ties.
    for (u32 i = 0; i < 48; ++i)
        items.push_back(item(*shapes[random() % 4], random() % 2 == 0, 1 + random() % 2,
                             1 + random() % 2, 1 + random() % 2));
    // Checks what sorting demands of a comparison: no entry precedes itself, no pair precedes both
    // ways, and both the order and equivalence are transitive. All 48 x 48 x 48 = 110,592 triples
    // are tried.
    for (const PassRenderEntry& a : items) {
        EXPECT_FALSE(before(a, a));
        for (const PassRenderEntry& b : items) {
            if (before(a, b)) {
                EXPECT_FALSE(before(b, a));
            }
            const bool abEquivalent = !before(a, b) && !before(b, a);
            for (const PassRenderEntry& c : items) {
                if (before(a, b) && before(b, c)) {
                    EXPECT_TRUE(before(a, c));
                }
                const bool bcEquivalent = !before(b, c) && !before(c, b);
                if (abEquivalent && bcEquivalent) {
                    EXPECT_TRUE(!before(a, c) && !before(c, a));
                }
            }
        }
    }
    // The queue's sort gives that order and keeps every entry.
    RenderQueue::Items queue;
    // The queue holds pointers into items, so that vector must not grow from here on.
    for (PassRenderEntry& item : items) queue.push_back(&item);
    const RenderQueue::Items unsorted = queue;
    RenderQueue().sortRenderQueue(queue, 0);
    // A sorted result alone could hide a lost or doubled entry; comparing with the unsorted copy
    // rules that out.
    EXPECT_TRUE(std::is_permutation(queue.begin(), queue.end(), unsorted.begin()));
    EXPECT_TRUE(std::is_sorted(queue.begin(), queue.end(),
                               [](const PassRenderEntry* a, const PassRenderEntry* b) {
                                   return RenderQueue::compareRenderItems(a, b, 0);
                               }));
}

// The queue's own sort (programs and buffers numbered, packed into one number with the
// blended rank and the entry, radix-sorted) against std::sort of the records, on random
// queues: few or many program and buffer triples, with and without blended records, entries
// close together or spread so wide that the packed number would not fit in 64 bits.
TEST(RenderQueueSortTest, DrawOrderEqualsSortingTheRecords) {
    struct Case {
        u32 count;
        u32 triples;  // distinct values of each program and buffer
        bool blended; // some records blended, with far-to-near ranks
        u32 entryBits; // how far apart the entries lie
    };
    // Large and small queues follow each other on one RenderQueue, so leftovers of the queue of
    // 5000 would show in the one of 3000. The last case, with one triple and no entry spread, is
    // already in order when it arrives.
    const Case cases[] = {{1, 1, false, 8},       {2, 1, true, 8},       {100, 1, false, 12},
                          {1000, 3, false, 20},   {1000, 40, true, 20},  {5000, 200, true, 24},
                          {3000, 5, true, 47},    {3000, 5, false, 47},  {4096, 1, false, 0}};
    std::mt19937_64 random(11);
    RenderQueue queue;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Distinct values lie 0x40 apart from 0x5000 on. With three of them the results are
        // 0x5000, 0x5040 and 0x5080, and the two programs and the buffer are drawn independently.
        const auto program = [&] { return uintptr_t{0x5000} + 0x40 * (random() % c.triples); };
        // Zero bits give a mask of 0, so the entries then follow one another in steps of 16. At 47
        // bits the later shift by 4 spreads them over 51 bits, too many to pack beside a blended
        // rank.
        const u64 entryMask = (u64{1} << c.entryBits) - 1;
        // The extremes of a 32-bit rank, including the values on both sides of its top bit, where
        // signed handling would reverse the order.
        const u32 ranks[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
        std::vector<RenderQueue::SortRecord> records;
        std::vector<uintptr_t> used;
        for (u32 i = 0; i < c.count; ++i) {
            u64 order = 0;
            if (c.blended && random() % 3 == 0) {
                const u32 rank = random() % 4 == 0 ? ranks[random() % 5]
                                                   : static_cast<u32>(random() % 64);
                // Bit 32 marks a blended record, so even rank 0 gives 0x100000000 and sorts after
                // the opaque records, whose order is 0. A smaller rank comes earlier among the
                // blended ones.
                order = u64{1} << 32 | rank;
            }
            // Entries are distinct, 16 bytes apart at least (none at all when the mask is 0).
            const uintptr_t entry = 0x10000 + ((random() & entryMask) << 4) + 16 * i;
            records.push_back({order, program(), program(), program(), entry});
        }
        std::vector<u32> order;
        // The result is a list of indices into records and not a sorted copy, so it is read back
        // through records[order[i]].
        queue.sortInDrawOrder(records, order);
        std::vector<RenderQueue::SortRecord> expected = records;
        std::sort(expected.begin(), expected.end());
        // Stops the test if the lengths differ, because the loop below indexes expected by the
        // length of order.
        ASSERT_EQ(order.size(), records.size());
        for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(records[order[i]], expected[i]) << i;
    }
}

TEST_F(SceneRendererQueueTest, StageStatesReachTheDeviceWithMirroredViewsCullingTheOtherFaces) {
    struct Case {
        u32 cullMode;
        bool mirrored;
        CullMode expected;
    };
    // A mirrored view reverses the winding of triangles on screen, so front and back trade places.
    // CullNone has no side to trade and stays.
    const Case cases[] = {{CullBack, false, CullBack}, {CullBack, true, CullFront},
                          {CullFront, false, CullFront}, {CullFront, true, CullBack},
                          {CullNone, true, CullNone}};
    for (const Case& c : cases) {
        RenderStateBlock stage;
        stage.cullMode = c.cullMode;
        pass->camera.mirrored = c.mirrored;
        RenderQueue::applyStageStates(stage, *pass);
        EXPECT_EQ(device.state.cullMode, c.expected) << c.cullMode << c.mirrored;
    }

    const RenderStateBlock* const table = getMaterialPassTable(&device);
    // A copy, so that changing the fill mode does not alter the shared table of pass states.
    RenderStateBlock additive = table[MaterialPassSubsequentOpaque];
    additive.fillMode = FillWireframe;
    RenderQueue::applyStageStates(additive, *pass);
    // Later light sets draw the same surfaces again and add to them with One and One. Their depth
    // is already in the buffer, so it is not written again, and equal depths have to pass the
    // test.
    EXPECT_FALSE(device.state.depthWrite);
    EXPECT_TRUE(device.state.depthTest);
    EXPECT_EQ(device.state.depthFunc, CompareLessEqual);
    EXPECT_EQ(device.state.blendSource, BlendOne);
    EXPECT_EQ(device.state.blendDestination, BlendOne);
    EXPECT_EQ(device.state.fillMode, FillWireframe);

    RenderStateBlock mask = table[MaterialPassRefractionMask];
    // A comparison that always passes is the same as no depth test, and it reaches the device as
    // the test switched off.
    mask.depthFunction = CompareAlways;
    RenderQueue::applyStageStates(mask, *pass);
    EXPECT_FALSE(device.state.depthTest);
    EXPECT_EQ(device.state.blendSource, BlendOne); // off
    EXPECT_EQ(device.state.blendDestination, BlendZero);
    // The mask goes into alpha alone, so the colours already in the target stay as they are.
    EXPECT_EQ(device.state.colorWriteMask, (std::array<bool, 4>{false, false, false, true}));
}

TEST_F(SceneRendererQueueTest, ADeeperPassKeepsTheDistancesAndLodLevelsOfTheOuterOne) {
    // The second level starts at 100, between the two distances used below: 10 selects level 0 and
    // 500 selects level 1.
    desc.customShader = customShader("<LodLevel startDistance=\"0\"/>"
                                     "<LodLevel startDistance=\"100\"/>");
    KeyedMaterial* const m = opaqueMaterial();
    BkShape& shape = addShape({0, 0, -10}, {m});
    // A nested pass at depth 1 with the main pass as its parent. Distances and subsets are stored
    // per depth, so the two passes do not share a slot.
    RenderPass reflection(state, RenderPass::ReflectionPassFlags, 1, pass.get());

    renderer.processShape(*pass, shape, shape.getWorldTransform(), 10.0f);
    renderer.processShape(reflection, shape, shape.getWorldTransform(), 500.0f);
    const ShapeRenderObject& object = *shape.getRenderObject();
    // Checked after both calls, so a deeper pass that overwrote the outer slot would show here as
    // 500 and level 1.
    EXPECT_EQ(object.distance[0], 10.0f);
    EXPECT_EQ(object.getSubset(0, 0).lodLevel, 0u);
    EXPECT_EQ(object.distance[1], 500.0f);
    EXPECT_EQ(object.getSubset(1, 0).lodLevel, 1u);
    EXPECT_EQ(pass->visibleShapes.size(), 1u);
    EXPECT_EQ(reflection.visibleShapes.size(), 1u);

    // Drawing the deeper pass leaves the outer depth current again.
    lookFrom(reflection.camera, {0, 0, 0});
    // renderView collects the visible shapes itself. The entry left from the direct call is
    // removed first so that the shape is not listed twice.
    reflection.visibleShapes.clear();
    renderer.updateDirtyNodes();
    renderer.renderView(reflection);
    // The current depth must return to that of the outer pass, or what is drawn next would read
    // the distances and levels of the nested one.
    EXPECT_EQ(renderer.getCurrentPassDepth(), 0u);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].depth, 1u);
    EXPECT_EQ(object.distance[0], 10.0f);
    EXPECT_EQ(object.getSubset(0, 0).lodLevel, 0u);
}

TEST_F(SceneRendererQueueTest, RenderTexturesAreSharedBySizeClass) {
    // Makes square textures that can be rendered to. The caller owns them, and they live to the
    // end of the test, longer than their use through the shared targets.
    const auto texture = [this](u32 width, PixelFormat format) {
        TextureObjectDesc objectDesc;
        objectDesc.width = objectDesc.height = width;
        objectDesc.format = format;
        objectDesc.usage = UsageRenderTarget;
        return std::unique_ptr<ITextureObject>(device.createTexture(objectDesc));
    };
    const auto t300 = texture(300, PF_BYTE_RGBA32);
    const auto t256 = texture(256, PF_BYTE_RGBA32);
    const auto t512 = texture(512, PF_BYTE_RGBA32);
    const auto depth300 = texture(300, PF_DEPTH24);
    IRenderTexture* const shared = renderer.getRenderTexture(t300.get(), *pass);
    ASSERT_NE(shared, nullptr);
    // A width of 300 falls in the 256 class and takes slot 1, as the 256 texture does on the next
    // line, while 512 takes slot 2.
    EXPECT_EQ(state.renderTextures[1], shared);
    EXPECT_EQ(renderer.getRenderTexture(t256.get(), *pass), shared);
    EXPECT_NE(renderer.getRenderTexture(t512.get(), *pass), shared);
    // Asking again for the same size class returns the target already stored and does not make
    // another.
    EXPECT_EQ(state.renderTextures[2], renderer.getRenderTexture(t512.get(), *pass));
    IRenderTexture* const depth = renderer.getRenderTexture(depth300.get(), *pass);
    // Depth formats have slots of their own: 300 in depth lands in 7, where the same width in
    // colour used 1.
    EXPECT_EQ(state.renderTextures[7], depth);
    // Needed beside the line above, which would also hold if both the slot and the result were
    // null.
    EXPECT_NE(depth, nullptr);
}

} // namespace
