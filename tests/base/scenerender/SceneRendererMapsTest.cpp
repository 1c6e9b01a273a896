// Shadow maps, reflection maps and depth-blend maps of the lit pass on the recording device:
// which targets are begun, with which rectangles and clears, and what is drawn into them.

#include "SceneRendererFixture.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/scenerender/ShadowTextures.h"
#include "base/scene/LightSource.h"
#include "support/RecordingRenderTexture.h"
#include "support/RecordingTexture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

using namespace scenerenderertest;

namespace {

// Counts exact name matches over the log as it stands, earlier frames included. A test that wants
// the calls of one frame clears device.calls before it renders.
u32 callCount(const RecordingRenderDevice& device, const std::string& name) {
    return static_cast<u32>(std::count(device.calls.begin(), device.calls.end(), name));
}

// Adds lights, shadow casters and log filters to the fixture. The usual course of a test is to
// build the scene, call renderFrame, then read the recorded clears, the logged draws and what
// stays behind in the light's record and the nested passes. The logs grow from frame to frame
// until a test clears them.
class SceneRendererMapsTest : public SceneRendererFixture {
protected:
    // shadowQuality lives in a singleton that outlives the test. Without this reset a test that
    // sets it to 0 would switch shadow maps off for the tests after it.
    void TearDown() override {
        EngineManager::getInstance().shadowQuality = 1.0f;
        SceneRendererFixture::TearDown();
    }

    // A shadow-casting light at position whose direction (its −z axis) points down.
    LightSource& addLight(u32 type, const Vector3& position, u32 splits = 1, f32 lambda = 0.0f) {
        LightSourceDesc lightDesc;
        lightDesc.type = type;
        lightDesc.castShadowMap = true;
        lightDesc.range = 50.0f;
        lightDesc.shadowFarDistance = 100.0f;
        lightDesc.shadowExtrusionDistance = 200.0f;
        lightDesc.numShadowMapSplits = splits;
        lightDesc.shadowMapSplitDistancesParameter = lambda;
        // A nonzero bias, so that the tests can count whether depth bias is switched on: once for
        // a directional light, not at all for a point light.
        lightDesc.depthMapSlopeScaleBias = 2.0f;
        // Allocated on the heap because the light becomes a child of root. A test that needs it
        // gone earlier deletes it through the returned reference.
        auto* const light = new LightSource("light", lightDesc);
        light->setTranslation(position);
        light->setRotation({std::numbers::pi_v<f32> / 2.0f, 0.0f, 0.0f});
        root.addChild(light, AppendChildIndex);
        return *light;
    }
    // The cast is unchecked and its result is dereferenced at once, so call this after a frame has
    // been rendered with the light in the scene.
    static LightRenderRecord& recordOf(LightSource& light) {
        return *static_cast<LightRenderRecord*>(light.getRenderRecord());
    }
    BkShape& addCaster(const Vector3& position, f32 radius = 1.0f) {
        BkShape& shape = addShape(position, {opaqueMaterial()}, radius);
        // The flags are added to the ones the shape already has, so its other settings survive.
        shape.setShapeFlags(shape.getShapeFlags() | ShapeFlagCastsShadows |
                            ShapeFlagReceiveShadows);
        return shape;
    }
    // The clears of render textures, in order.
    std::vector<RecordedClear> textureClears() const {
        // Clears of the window are dropped, both those with a null target and those whose target
        // is no render texture. The copies still hold raw target pointers, so they must not
        // outlive the targets.
        std::vector<RecordedClear> found;
        for (const RecordedClear& clear : device.clears)
            if (clear.target != nullptr && clear.target->isRenderTexture()) found.push_back(clear);
        return found;
    }
    // Depth 0 is the main pass and depth 1 a pass nested in it. Draws are matched by geometry
    // pointer and counted over all logged frames, so two shapes sharing one geometry would be
    // counted together.
    u32 drawsAtDepth(const BkShape& shape, u32 depth) const {
        u32 count = 0;
        for (const LoggedDraw& d : draws)
            count += d.geometry == shape.getGeometry() && d.depth == depth ? 1 : 0;
        return count;
    }
};

TEST_F(SceneRendererMapsTest, ShadowTexturesTakeTheEngineSizeWithinLimitsAndAreMadeOnce) {
    struct Case {
        u32 resolution;
        f32 quality;
        u32 size;
    };
    // The size is resolution times quality, held between 128 and 4096: 512 x 0.125 = 64 becomes
    // 128, and 512 x 16 = 8192 becomes 4096.
    for (const Case c : {Case{64, 1.0f, 128}, Case{512, 0.125f, 128}, Case{512, 1.0f, 512},
                         Case{1024, 1.0f, 1024}, Case{8192, 1.0f, 4096}, Case{512, 16.0f, 4096}}) {
        EngineManager::getInstance().shadowQuality = c.quality;
        LightSourceDesc lightDesc;
        lightDesc.type = LightTypeDirectional;
        lightDesc.depthMapResolution = c.resolution;
        LightSource light("light", lightDesc);
        // The record is filled by hand and the light is in no scene, so ensureShadowTexture is
        // tested without rendering a frame.
        LightRenderRecord record;
        record.light = &light;
        ensureShadowTexture(record, state);
        ASSERT_NE(record.shadowMap, nullptr);
        EXPECT_EQ(record.shadowMap->getWidth(), c.size) << c.resolution << " x " << c.quality;
        EXPECT_EQ(record.renderTextureIndex, SceneRenderer::getRenderTextureIndex(c.size, true));
        ITextureObject* const first = record.shadowMap;
        IRenderTexture* const target = state.renderTextures[record.renderTextureIndex];
        EXPECT_NE(target, nullptr);
        // Doubling the quality would ask for another size, for example 1024 instead of 512. The
        // map and target that exist must still be kept, since the record already has its shadow
        // map.
        EngineManager::getInstance().shadowQuality = c.quality * 2.0f;
        ensureShadowTexture(record, state);
        EXPECT_EQ(record.shadowMap, first);
        EXPECT_EQ(state.renderTextures[record.renderTextureIndex], target);
    }
    // The size is passed by reference and limited in place, which is why 100000 reads 4096
    // afterwards. The expected indices fit one slot per power of two counted from 128, with depth
    // formats six slots higher: 4096 in colour gives 5, 1024 in depth gives 9.
    u32 size = 1024;
    EXPECT_EQ(shadowTargetIndex(size, PF_DEPTH24), 9u);
    size = 100000;
    EXPECT_EQ(shadowTargetIndex(size, PF_SHORT_RGBA64), 5u);
    EXPECT_EQ(size, 4096u);
}

TEST_F(SceneRendererMapsTest, ShadowTexturesAreCubesForPointLightsAndBorderedMapsOtherwise) {
    struct Case {
        LightType type;
        PixelFormat format;
        TextureType textureType;
        TextureWrap wrap;
        TextureFilter filter;
    };
    // The wrap mode follows the light type. The filter differs for the float format, which is
    // sampled with points while the other two are linear.
    for (const Case c : {Case{LightTypePoint, PF_SHORT_RGBA64, TextureTypeCube,
                              TextureWrapClampToEdge, TextureFilterLinear},
                         Case{LightTypeDirectional, PF_DEPTH24, TextureType2D,
                              TextureWrapClampToBorder, TextureFilterLinear},
                         Case{LightTypeSpot, PF_FLOAT_RGBA64, TextureType2D,
                              TextureWrapClampToBorder, TextureFilterPoint}}) {
        // The caller owns the texture that createShadowTexture returns, so it is held in a
        // unique_ptr.
        std::unique_ptr<ITextureObject> texture(createShadowTexture(device, c.type, 256, c.format));
        ASSERT_NE(texture, nullptr);
        const TextureObjectDesc& made = static_cast<RecordingTexture&>(*texture).desc;
        EXPECT_EQ(made.type, c.textureType);
        EXPECT_EQ(made.format, c.format);
        EXPECT_EQ(made.wrapU, c.wrap);
        EXPECT_EQ(made.wrapV, c.wrap);
        EXPECT_EQ(made.minFilter, c.filter);
        EXPECT_EQ(made.magFilter, c.filter);
        EXPECT_EQ(made.mipmapCount, 0);
        EXPECT_EQ(made.usage, u32{UsageRenderTarget});
        // A border of 1 is the greatest depth, so a lookup outside a bordered map finds nothing
        // nearer that could cast a shadow.
        EXPECT_EQ(made.borderColor[0], 1.0f);
        EXPECT_EQ(made.borderColor[3], 1.0f);
    }
}

TEST_F(SceneRendererMapsTest, FourSplitsDrawFourTilesOfOneMapAndOnlyTheFirstClears) {
    LightSource& sun = addLight(LightTypeDirectional, {0, 50, 0}, 4, 0.5f);
    addCaster({0, 0, -10});
    addCaster({0, -5, -50}, 150.0f); // its box holds every split's body
    // Drops calls made during set-up, so that the counts below belong to this one frame.
    device.calls.clear();
    renderFrame();

    const std::vector<RecordedClear> clears = textureClears();
    ASSERT_EQ(clears.size(), 4u);
    const std::array<std::array<i32, 4>, 4> tiles = {
        {{0, 0, 256, 256}, {256, 0, 256, 256}, {0, 256, 256, 256}, {256, 256, 256, 256}}};
    // The tiles run row by row: bit 0 of the split selects the column and bit 1 the row, so split
    // 3 starts at (256, 256). Splits 1 to 3 record a clear with no flags, which sets their
    // viewport but keeps the tiles already drawn.
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(clears[i].target, clears[0].target);
        EXPECT_EQ(clears[i].viewport, tiles[i]) << "split " << i;
        EXPECT_EQ(clears[i].flags, i == 0 ? u32{ClearDepth} : 0u) << "split " << i;
    }
    // The clear of split 0 must reach the whole target although its viewport is one tile. A
    // scissor would leave old depths in the other three.
    EXPECT_FALSE(clears[0].scissored);
    EXPECT_EQ(clears[0].color[0], 1.0f);
    const LightRenderRecord& record = recordOf(sun);
    ASSERT_NE(record.shadowMap, nullptr);
    const auto* const target = static_cast<const RecordingRenderTexture*>(clears[0].target);
    EXPECT_EQ(target->attachments[0], record.shadowMap);
    // The bias is switched on and off once around the whole light, while the target is begun and
    // ended for each split.
    EXPECT_EQ(callCount(device, "enableDepthBias"), 1u);
    EXPECT_EQ(callCount(device, "disableDepthBias"), 1u);
    EXPECT_EQ(callCount(device, "endRenderTexture"), 4u);
    // Each split's texture matrix puts the view's centre line into its own tile: splits 1
    // and 3 on the right, 2 and 3 in the lower half of the target, which is the first half
    // of the texture's rows under the device's unflipped bias.
    for (u32 i = 0; i < 4; ++i) {
        Vector3 centre;
        // The middle of the split's depth range, negated below because the view looks down −z.
        // Split 1 runs from about 14.46 to 30.25, so its test point lies at z = -22.35.
        const f32 depth =
            0.5f * (pass->shadowPass->splitDistances[i] + pass->shadowPass->splitDistances[i + 1]);
        transformPointProjective({0.0f, 0.0f, -depth}, centre, record.splitMatrices[i]);
        EXPECT_EQ(centre.x >= 0.5f, (i & 1) != 0) << "split " << i << " x " << centre.x;
        EXPECT_EQ(centre.y < 0.5f, i >= 2) << "split " << i << " y " << centre.y;
    }
    // The shadow pass is shared by lights and frames, so the switches used between splits must be
    // back at their starting values. Otherwise the next light would skip collecting its casters or
    // fail to clear its target.
    EXPECT_FALSE(pass->shadowPass->skipCollect);
    EXPECT_TRUE(pass->shadowPass->clearTarget);
    EXPECT_FALSE(pass->shadowPass->clearWholeTarget);
    EXPECT_TRUE(device.violations.empty());
}

TEST_F(SceneRendererMapsTest, SplitDistancesRunFromUniformToLogarithmic) {
    // Near 1 (the camera's), shadow far distance 100.
    struct Case {
        u32 splits;
        f32 lambda;
        std::array<f32, 4> distances;
    };
    // Lambda blends the two schemes. For the first of four splits the uniform distance is 1 + 99 /
    // 4 = 25.75 and the logarithmic one 100^(1/4) = 3.162, so lambda 0.5 gives their mean, 14.456.
    // The zeros in the two-split rows are padding that is not compared.
    const Case cases[] = {
        {4, 0.0f, {25.75f, 50.5f, 75.25f, 100.0f}},
        {4, 1.0f, {3.1622777f, 10.0f, 31.622777f, 100.0f}},
        {4, 0.5f, {14.456139f, 30.25f, 53.436388f, 100.0f}},
        {2, 0.0f, {50.5f, 100.0f, 0.0f, 0.0f}},
        {2, 1.0f, {10.0f, 100.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        LightSource& sun = addLight(LightTypeDirectional, {0, 50, 0}, c.splits, c.lambda);
        renderFrame();
        const LightRenderRecord& record = recordOf(sun);
        for (u32 i = 0; i < c.splits; ++i)
            EXPECT_NEAR(record.splitDistances[i], c.distances[i], 1e-4f)
                << c.splits << " splits, lambda " << c.lambda << ", split " << i;
        // Each case needs a scene with its own light alone. The references sun and record are dead
        // after this line.
        delete &sun;
    }
}

TEST_F(SceneRendererMapsTest, PointLightsDrawSixWhiteClearedFacesReachingTheirRange) {
    LightSource& lamp = addLight(LightTypePoint, {0, 0, -10});
    addCaster({0, 0, -12});
    renderFrame();

    const std::vector<RecordedClear> clears = textureClears();
    ASSERT_EQ(clears.size(), 6u);
    // Each face is cleared to white in colour as well as in depth, so texels that no caster covers
    // hold the largest value.
    for (const RecordedClear& clear : clears) {
        EXPECT_EQ(clear.flags, u32{ClearColor | ClearDepth});
        EXPECT_EQ(clear.color, (std::array<f32, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
        EXPECT_EQ(clear.viewport, (std::array<i32, 4>{0, 0, 512, 512}));
    }
    const LightRenderRecord& record = recordOf(lamp);
    ASSERT_NE(record.shadowMap, nullptr);
    EXPECT_EQ(record.shadowMap->getTextureType(), TextureTypeCube);
    // The pass keeps the camera of the face drawn last, so the checks below look at that face
    // alone.
    const RenderPass& shadow = *pass->shadowPass;
    EXPECT_EQ(shadow.flags & RenderPassDirectionalShadowMap, 0u);
    Matrix4 expected;
    // Six views of 90 degrees with aspect 1 meet at their edges and cover all directions. The far
    // plane is the light's range of 50.
    buildPerspectiveMatrix(expected, 90.0f, 1.0f, 0.1f, 50.0f);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(shadow.camera.projectionMatrix[i], expected[i]);
    // The fourth component of the camera position carries the inverse range, here 1 / 50 = 0.02.
    EXPECT_FLOAT_EQ(shadow.camera.position[3], 1.0f / 50.0f);
    // The last face (−z) sees the caster 2 units ahead of the lamp at the centre.
    Vector3 clip;
    transformPointProjective({0, 0, -12}, clip, shadow.camera.viewProjectionMatrix);
    EXPECT_NEAR(clip.x, 0.0f, 1e-5f);
    EXPECT_NEAR(clip.y, 0.0f, 1e-5f);
    // The light has a slope bias of 2, yet a point light must not switch depth bias on.
    EXPECT_EQ(callCount(device, "enableDepthBias"), 0u);
    EXPECT_TRUE(device.violations.empty());
}

TEST_F(SceneRendererMapsTest, SpotLightsDrawOneMapWhateverSplitsTheyAskFor) {
    addLight(LightTypeSpot, {0, 10, -10}, 4);
    addCaster({0, 0, -10});
    renderFrame();
    const std::vector<RecordedClear> clears = textureClears();
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].viewport, (std::array<i32, 4>{0, 0, 512, 512}));
    EXPECT_FALSE(clears[0].scissored);
    EXPECT_EQ(pass->shadowPass->splitCount, 1u);
    // The flag is set for spot lights too, so it tells a single flat map from cube faces and not a
    // directional light from a spot light.
    EXPECT_NE(pass->shadowPass->flags & RenderPassDirectionalShadowMap, 0u);
}

TEST_F(SceneRendererMapsTest, ALightIsDrawnAtMostOncePerFrame) {
    addLight(LightTypeDirectional, {0, 50, 0}, 2);
    addCaster({0, 0, -10});
    renderFrame();
    // The clears add up over the test: two splits give 2, the repeated view adds none, and the
    // next frame brings the total to 4.
    EXPECT_EQ(textureClears().size(), 2u);
    renderer.renderView(*pass); // the same frame again
    EXPECT_EQ(textureClears().size(), 2u);
    renderFrame();
    EXPECT_EQ(textureClears().size(), 4u);
}

TEST_F(SceneRendererMapsTest, AMissingRenderTextureIsLoggedAndTheLightCastsNoShadow) {
    LightSource& sun = addLight(LightTypeDirectional, {0, 50, 0});
    addCaster({0, 0, -10});
    renderFrame();
    // The first frame is needed to make the map and its target, and to learn which slot they use.
    const u32 index = recordOf(sun).renderTextureIndex;
    delete state.renderTextures[index];
    // The slot must be null after the delete, or the next frame would draw through a dangling
    // pointer. The record still has its shadow map, so the renderer finds a map without a target.
    state.renderTextures[index] = nullptr;
    device.clears.clear(); // they name the deleted target
    log.pieces.clear();
    renderFrame();
    EXPECT_TRUE(textureClears().empty());
    // The text has to match the renderer's message letter for letter, and the slot number shows
    // which target was absent.
    EXPECT_NE(log.joined().find("happend: " + std::to_string(index) + "\n"), std::string::npos)
        << log.joined();
}

TEST_F(SceneRendererMapsTest, ShadowsOffDrawNoMaps) {
    addLight(LightTypeDirectional, {0, 50, 0});
    addCaster({0, 0, -10});
    // Zero switches the maps off and is not raised to the smallest size, as a small positive
    // quality is.
    EngineManager::getInstance().shadowQuality = 0.0f;
    renderFrame();
    EXPECT_TRUE(textureClears().empty());
}

// A mirror facing up (its y axis) below the camera, and a marker above it.
class ReflectionMapTest : public SceneRendererMapsTest {
protected:
    // The descriptor is shared by the fixture's material helpers. The flag is set just while this
    // material is made, so that materials made afterwards are no mirrors.
    KeyedMaterial* mirrorMaterial() {
        desc.hasReflectionMap = true;
        desc.reflectionMapResolution = 256;
        KeyedMaterial* const made = opaqueMaterial();
        desc.hasReflectionMap = false;
        return made;
    }
};

TEST_F(ReflectionMapTest, TheMirrorIsLeftOutOfItsOwnReflection) {
    KeyedMaterial* const material = mirrorMaterial();
    BkShape& mirror = addShape({0, -2, -10}, {material}, 3.0f);
    BkShape& marker = addShape({0, 1, -10}, {opaqueMaterial()});
    renderFrame();

    ASSERT_EQ(material->reflectionTextures.size(), 1u);
    // Textures are kept per shape in the material. The pointer is remembered to show that the
    // second frame reuses it.
    const ITextureObject* const texture = material->reflectionTextures.begin()->second;
    EXPECT_EQ(material->reflectionTextures.begin()->first, &mirror);
    EXPECT_EQ(texture->getWidth(), 256u);
    // In the nested pass the mirror would cover its own view of the scene. It is left out there
    // but still drawn in the main pass, while the marker does appear in the reflection.
    EXPECT_EQ(drawsAtDepth(mirror, 1), 0u);
    EXPECT_EQ(drawsAtDepth(marker, 1), 1u);
    EXPECT_EQ(drawsAtDepth(mirror, 0), 1u);
    const std::vector<RecordedClear> clears = textureClears();
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].flags, u32{ClearColor | ClearDepth});
    EXPECT_EQ(clears[0].color, (std::array<f32, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
    // The exclusion and the mirrored flag belong to one reflection. Left set, they would hide this
    // shape or swap the culled faces in the next use of the pass.
    EXPECT_EQ(pass->reflectionPass->excludedNode, nullptr);
    EXPECT_FALSE(pass->reflectionPass->camera.mirrored);
    // A second frame draws into the same texture.
    renderFrame();
    EXPECT_EQ(material->reflectionTextures.size(), 1u);
    EXPECT_EQ(material->reflectionTextures.begin()->second, texture);
}

TEST_F(ReflectionMapTest, AMarkerAppearsWhereGlmsMirroredViewPutsIt) {
    addShape({0, -2, -10}, {mirrorMaterial()}, 3.0f);
    const glm::vec3 marker(1.0f, 1.0f, -10.0f);
    addShape({marker.x, marker.y, marker.z}, {opaqueMaterial()});
    renderFrame();

    // The plane y = -2 mirrors the marker to (1, -5, -10); the camera is the fixture's.
    const glm::mat4 mirror = glm::translate(glm::mat4(1.0f), glm::vec3(0, -4, 0)) *
                             glm::scale(glm::mat4(1.0f), glm::vec3(1, -1, 1));
    // The scale takes y from 1 to -1 and the translation to -5. At 90 degrees and aspect 1 the
    // projection divides by the distance of 10, which gives x = 0.1 and y = -0.5.
    const glm::vec4 expected =
        glm::perspective(glm::radians(90.0f), 1.0f, 1.0f, 1000.0f) * mirror * glm::vec4(marker, 1);
    Vector3 actual;
    // The marker goes in unmirrored, because the camera's matrix already contains the reflection.
    transformPointProjective({marker.x, marker.y, marker.z}, actual,
                             pass->reflectionPass->camera.viewProjectionMatrix);
    EXPECT_NEAR(actual.x, expected.x / expected.w, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y / expected.w, 1e-5f);
    // A fixed number besides the glm result, so that a shared mistake in plane or camera set-up
    // cannot pass unnoticed.
    EXPECT_NEAR(actual.y, -0.5f, 1e-5f);
}

TEST_F(ReflectionMapTest, OnlyAShapeThatLeavesMuchOfTheViewGetsAScissor) {
    struct Case {
        Vector3 position;
        f32 radius;
        bool scissored;
    };
    // A radius of 1000 fills the view, so a scissor would save nothing. A radius of 1 at distance
    // 40 covers about a fortieth of the view's height and is worth one.
    for (const Case c : {Case{{0, -2, -10}, 1000.0f, false}, Case{{0, -2, -40}, 1.0f, true}}) {
        KeyedMaterial* const material = mirrorMaterial();
        BkShape& mirror = addShape(c.position, {material}, c.radius);
        device.calls.clear();
        renderFrame();
        EXPECT_EQ(callCount(device, "enableScissorTest"), c.scissored ? 1u : 0u) << c.radius;
        // Enabling and disabling must pair up, or the scissor would cut later drawing.
        EXPECT_EQ(callCount(device, "disableScissorTest"), c.scissored ? 1u : 0u) << c.radius;
        // The next case must find its own mirror alone, or both would add to its counts.
        delete &mirror;
    }
}

TEST_F(SceneRendererMapsTest, DepthBlendMapsDrawTheShapeOnceAndLeaveItsLocalTransform) {
    desc.hasDepthBlendMap = true;
    desc.blendDistances[0] = 2.0f;
    desc.blendDistances[1] = 4.0f;
    desc.blendDistances[2] = 0.0f;
    KeyedMaterial* const blended = opaqueMaterial();
    desc.hasDepthBlendMap = false;
    auto* const parent = new TransformGroup("parent");
    parent->setTranslation({3, -1, -20});
    // A turned and moved parent makes the local and world transforms differ. A renderer that
    // changed the shape and put back the wrong one of them would show up below.
    parent->setRotation({0.3f, 0.7f, -0.2f});
    root.addChild(parent, AppendChildIndex);
    BkShape& shape = addShape({1, 2, 3}, {blended}, 1.0f, nullptr, parent);
    // A copy and not a reference, so that it still holds the old matrix when the shape's own is
    // compared with it.
    const Matrix4 world = shape.getWorldTransform();
    renderFrame();

    EXPECT_EQ(drawsAtDepth(shape, 1), 1u);
    EXPECT_EQ(drawsAtDepth(shape, 0), 1u);
    const Vector3& translation = shape.getTranslation();
    EXPECT_EQ(translation.x, 1.0f);
    EXPECT_EQ(translation.y, 2.0f);
    EXPECT_EQ(translation.z, 3.0f);
    const Matrix4& after = shape.getWorldTransform();
    for (u32 i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(after[i], world[i]);
    EXPECT_FALSE(state.depthBlendMapRendering);
    EXPECT_FALSE(state.depthBlendPass);
    EXPECT_FLOAT_EQ(state.depthBlendMapRenderingInfo[0], 10.0f);
    // These two match the reciprocals of the blend distances 2 and 4 set above.
    EXPECT_FLOAT_EQ(state.depthBlendMapRenderingInfo[1], 0.5f);
    EXPECT_FLOAT_EQ(state.depthBlendMapRenderingInfo[2], 0.25f);
    // The depth-blend map borrows the reflection pass, so its root node and flags must be restored
    // before a real reflection uses it.
    EXPECT_EQ(pass->reflectionPass->rootNode, nullptr);
    EXPECT_EQ(pass->reflectionPass->flags, RenderPass::ReflectionPassFlags);
    // Drawn once per shape: the next frame does not draw it again.
    renderFrame();
    // The log holds both frames, so a total still at 1 means that the second frame added no draw.
    EXPECT_EQ(drawsAtDepth(shape, 1), 1u);
}

} // namespace
