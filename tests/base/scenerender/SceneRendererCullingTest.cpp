// Culling of the lit pass: the shapes drawn against a brute-force test of every shape, the
// query buffer that grows for crowded views and the light limit.

#include "SceneRendererFixture.h"
#include "base/geometry/BoundingSphere.h"
#include "base/scene/LODTransformGroup.h"
#include "base/scene/LightSource.h"
#include "base/util/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace scenerenderertest;

namespace {

// The tests build a scene and render it, then compare the logged draws with an independent answer.
// The random test keeps a Placed record for each shape and asks expectedVisible about it, so a
// record must hold the same values as the shape itself.
class SceneRendererCullingTest : public SceneRendererFixture {
protected:
    // What the brute force knows of a shape: its world sphere, clip distances, object mask
    // and, under a LOD group, the group's position, switch distance and the shape's level.
    struct Placed {
        const BkShape* shape;
        Vector3 centre;
        f32 radius;
        f32 clip;
        f32 minClip;
        u32 mask;
        bool underLod;
        Vector3 lodCentre;
        f32 lodSwitch;
        u32 lodLevel;
    };

    // Tests the shape against pass->camera.frustum, so lookFrom must have run first, with the same
    // eye as is passed here.
    bool expectedVisible(const Placed& p, const Vector3& eye, f32 viewCoeff, f32 lodCoeff,
                         u32 objectMask) const {
        const Vector3 d = p.centre - eye;
        const f32 distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (!pass->camera.frustum.intersectsSphere(p.centre, p.radius)) return false;
        // The near edge of the sphere counts, and the limit itself is already out: with clip 100,
        // coefficient 0.5 and radius 5, a shape vanishes from distance 55 on.
        if (distance - p.radius >= p.clip * viewCoeff) return false;
        // Here the far edge counts: with a minimum of 40, coefficient 1 and radius 5, the shape is
        // hidden only below distance 35.
        if (p.minClip * viewCoeff > distance + p.radius) return false;
        if ((p.mask & objectMask) == 0) return false;
        if (!p.underLod) return true;
        const Vector3 g = p.lodCentre - eye;
        const f32 groupDistance = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
        // The level depends on the distance to the group's position, without any radius. With a
        // switch at 60 and coefficient 0.5, level 0 is shown below 30 and level 1 from exactly 30
        // on.
        return (groupDistance >= p.lodSwitch * lodCoeff ? 1u : 0u) == p.lodLevel;
    }

    // The set hides repeated draws, so a caller that cares about them must also compare
    // draws.size().
    std::set<const Geometry*> drawnGeometries() const {
        std::set<const Geometry*> drawn;
        for (const LoggedDraw& d : draws) drawn.insert(d.geometry);
        return drawn;
    }
};

TEST_F(SceneRendererCullingTest, RandomScenesDrawWhatABruteForceTestOfEveryShapeSees) {
    for (const u32 seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        KeyedMaterial* const shared = opaqueMaterial(); // goes with the scene
        std::mt19937 random(seed);
        std::uniform_real_distribution<f32> across(-150.0f, 150.0f), height(-20.0f, 20.0f),
            size(0.5f, 6.0f), clip(20.0f, 250.0f), unit(0.0f, 1.0f);
        // Each seed gets a subtree of its own, so that one delete at the end of the round removes
        // all its shapes.
        TransformGroup* const scene = new TransformGroup("scene");
        root.addChild(scene, AppendChildIndex);
        std::vector<Placed> placed;
        for (u32 i = 0; i < 400; ++i) {
            const Vector3 at{across(random), height(random), across(random)};
            const f32 radius = size(random);
            BkShape& shape = addShape(at, {shared}, radius, nullptr, scene);
            // The starting values describe a shape on which no setter is called. The clip distance
            // is far beyond the scene, and the mask passes both object masks used below.
            Placed p{&shape, at, radius, 1000000.0f, 0.0f, 0xFFFF, false, {}, 0.0f, 0};
            // The assignment inside the call gives the shape and its record the same random value.
            if (unit(random) < 0.3f) shape.setClipDistance(p.clip = clip(random));
            if (unit(random) < 0.2f) shape.setMinClipDistance(p.minClip = clip(random) * 0.3f);
            if (unit(random) < 0.3f) shape.setObjectMask(p.mask = 2);
            placed.push_back(p);
        }
        for (u32 i = 0; i < 30; ++i) {
            const Vector3 at{across(random), height(random), across(random)};
            const f32 distances[2] = {0.0f, clip(random) * 0.5f};
            auto* const group = new LODTransformGroup("lod", 2, distances);
            group->setTranslation(at);
            scene->addChild(group, AppendChildIndex);
            for (u32 level = 0; level < 2; ++level) {
                // The shape sits at the group's origin, so its world centre is the group's
                // position. Its radius is drawn inside the call and has to be read back from the
                // bounding volume.
                BkShape& shape = addShape({0, 0, 0}, {shared}, size(random), nullptr, group);
                const f32 radius = static_cast<const BoundingSphere*>(
                                       shape.getGeometry()->getBoundingVolume())->radius;
                placed.push_back({&shape, at, radius, 1000000.0f, 0.0f, 0xFFFF, true, at,
                                  distances[1], level});
            }
        }
        const Vector3 eye{across(random) * 0.5f, 0.0f, across(random) * 0.5f};
        lookFrom(pass->camera, eye, 200.0f, unit(random) * 6.2831853f);
        state.viewDistanceCoeff = 0.5f + unit(random) * 1.5f;
        state.lodDistanceCoeff = 0.5f + unit(random) * 1.5f;
        // Shapes with mask 2 pass for the odd seeds and are dropped for the even ones, where only
        // bit 0 is asked for.
        pass->objectMask = seed % 2 == 0 ? 1u : 0xFFFFFFFFu;

        // Draws left from the previous seed would break both comparisons below.
        draws.clear();
        renderFrame();
        std::set<const Geometry*> expected;
        for (const Placed& p : placed)
            if (expectedVisible(p, eye, state.viewDistanceCoeff, state.lodDistanceCoeff,
                                pass->objectMask))
                expected.insert(p.shape->getGeometry());
        EXPECT_EQ(drawnGeometries(), expected);
        // Guards against a camera that sees nothing, where two empty sets would agree.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(draws.size(), expected.size()); // each once
        // Without this the next seed would also render these shapes, which its own records do not
        // list.
        delete scene;
    }
}

TEST_F(SceneRendererCullingTest, AFullQueryBufferGrowsToTheNextMultipleOf1024AndAllAreDrawn) {
    KeyedMaterial* const shared = opaqueMaterial();
    // Every shape is in view: x runs from -25 to 24, y from -5 to 4 and z from -60 to -69, where
    // the 90-degree view reaches at least 60 to each side.
    for (u32 i = 0; i < 5000; ++i)
        addShape({static_cast<f32>(i % 50) - 25.0f, static_cast<f32>(i / 50 % 10) - 5.0f,
                  -60.0f - static_cast<f32>(i / 500)},
                 {shared}, 0.1f);
    renderFrame();
    // 4 * 1024 = 4096 is too small for 5000 shapes, so the capacity is 5 * 1024.
    EXPECT_EQ(pass->queryCapacity, 5120u);
    EXPECT_EQ(pass->queryBuffer.size(), 5120u);
    EXPECT_EQ(draws.size(), 5000u);
    EXPECT_EQ(state.statistics[StatObjects], 5000u);
    EXPECT_EQ(state.statistics[StatMaterials], 1u); // bound once for all of them
}

TEST_F(SceneRendererCullingTest, OnlyTheFirstQueryCapacityLightsAreUsed) {
    LightSourceDesc lightDesc;
    lightDesc.range = 1.0f;
    // Four lights more than the limit, all in view, so only the limit can account for the missing
    // ones.
    for (u32 i = 0; i < 4100; ++i) {
        auto* const light = new LightSource("light", lightDesc);
        light->setTranslation({static_cast<f32>(i % 40) - 20.0f, 0.0f,
                               -30.0f - static_cast<f32>(i / 40)});
        root.addChild(light, AppendChildIndex);
    }
    // collectLights is called directly here, so the node update that renderFrame would make comes
    // first.
    renderer.updateDirtyNodes();
    renderer.collectLights(*pass, {0, 0, 0});
    EXPECT_EQ(pass->renderLists->getVisibleLights().size(), 4096u);
    // Unlike the shape query above, the light query leaves the capacity as it is.
    EXPECT_EQ(pass->queryCapacity, 4096u);
    EXPECT_EQ(state.statistics[StatLights], 4096u);
    // The lists are still full when collectLights returns, so the test empties them itself.
    pass->renderLists->clear();
}

} // namespace
