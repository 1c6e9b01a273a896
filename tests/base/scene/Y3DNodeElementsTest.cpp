/*
 * Feeds scene elements to Y3DLoader and checks the nodes it builds for cameras, lights, audio
 * sources and navigation meshes. The fixture's load wraps the element text in a scene, stores it
 * in the global in-memory file table, lets a callback fill the loader's id maps, loads, and keeps
 * the finished root. Its companion loadOne insists on a single child and casts it to the wanted
 * type. The callback has to run before loading, because elements refer to files and meshes by id.
 * A node pointer lasts until the next load, which replaces the root.
 */
#include "base/animals/NavigationMesh.h"
#include "base/animals/NavigationMeshScenegraphNode.h"
#include "base/scene/AudioSource.h"
#include "base/scene/PhysicsObject.h"
#include "base/scene/Camera.h"
#include "base/scene/LightSource.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/scene/Y3DLoader.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

using Root = std::unique_ptr<TransformGroup>;
using Prepare = std::function<void(Y3DLoader&)>;

constexpr const char* FileName = "memory/maps/nodes.y3d";

class Y3DNodeElementsTest : public testing::Test {
protected:
    // The file table is global, so the scene text is removed before another test can see it.
    ~Y3DNodeElementsTest() override { MemoryFileLoader::global().files.clear(); }

    // Loads a scene of the given node elements into a loader whose id maps prepare fills.
    TransformGroup* load(const std::string& nodes, const Prepare& prepare = {}) {
        MemoryFileLoader::global().files[FileName] =
            "<y3D name=\"s\" version=\"1.6\"><Scene>" + nodes + "</Scene></y3D>";
        // The loader is a raw pointer because it is handed to finish below; nothing here deletes
        // it.
        auto* const loader = new Y3DLoader;
        // The default Prepare is an empty std::function, and calling one throws, hence the test.
        if (prepare) prepare(*loader);
        const bool loaded = loader->loadFile(nullptr, FileName, false);
        // The loader is finished even when loading failed. Assigning the result destroys the scene
        // of the previous load with its nodes.
        root = Root(Y3DLoader::finish(loader, false, false));
        return loaded ? root.get() : nullptr;
    }

    // The only child of the root, or null.
    template <typename Kind = TransformGroup>
    Kind* loadOne(const std::string& element, const Prepare& prepare = {}) {
        TransformGroup* const scene = load(element, prepare);
        if (scene == nullptr || scene->getNumChildren() != 1) return nullptr;
        // The cast is unchecked, so Kind must fit the element in the text.
        return static_cast<Kind*>(scene->getChildAt(0));
    }

    Root root;
    RecordingLogSink log;
};

TEST_F(Y3DNodeElementsTest, CamerasNeedNameFieldOfViewAndBothClipPlanes) {
    // The static attribute is there to show that it leaves the physics flags at 0.
    auto* const camera = loadOne<Camera>(
        "<Camera name=\"cam\" fov=\"45\" nearClip=\"0.5\" farClip=\"900\" translation=\"1 2 3\" "
        "nodeId=\"7\" static=\"true\"/>");
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->getClassBits() & EntityClassCamera);
    EXPECT_STREQ(camera->getName(), "cam");
    EXPECT_EQ(camera->getFovy(), 45.0f);
    EXPECT_EQ(camera->getNearClip(), 0.5f);
    EXPECT_EQ(camera->getFarClip(), 900.0f);
    EXPECT_EQ(camera->getTranslation().z, 3.0f);
    EXPECT_EQ(camera->getPhysicsObject()->flags, 0u); // cameras read no physics

    // The rows leave out name, fov, nearClip and farClip in turn, so each of the four is shown to
    // be required by itself.
    for (const char* partial : {"<Camera fov=\"45\" nearClip=\"1\" farClip=\"9\">",
                                "<Camera name=\"c\" nearClip=\"1\" farClip=\"9\">",
                                "<Camera name=\"c\" fov=\"45\" farClip=\"9\">",
                                "<Camera name=\"c\" fov=\"45\" nearClip=\"1\">"}) {
        // Without a camera its child is linked under the scene root.
        auto* const child =
            loadOne(std::string(partial) + "<TransformGroup name=\"inside\"/></Camera>");
        ASSERT_NE(child, nullptr) << partial;
        EXPECT_STREQ(child->getName(), "inside") << partial;
    }
}

TEST_F(Y3DNodeElementsTest, LightsReadTheirSettingsByTypeAndShadowFlag) {
    // The rows pair settings with the condition that makes them count. Cone angle and drop-off are
    // taken for a spot light, while the point light keeps 60 and 4. An unknown type such as "area"
    // falls back to ambient. Depth map resolution and bias stay at 512 and 0.005 unless
    // castShadowMap is true.
    const struct {
        const char* attributes;
        u32 type;
        f32 coneAngle;
        f32 dropOff;
        u32 resolution;
        f32 depthBias;
        // The expected bits follow from the rows: emitDiffuse="yes" reads as false and clears 0x2,
        // giving 0x5, and emitSpecular="false" clears 0x4, giving 0x3. Shadow map and perspective
        // together add 0x120 to the default 0x7.
        u32 lightFlags;
    } cases[] = {
        {"", LightTypeAmbient, 60.0f, 4.0f, 512, 0.005f, 0x7},
        {"type=\"SPOT\" coneAngle=\"30\" dropOff=\"2\"", LightTypeSpot, 30.0f, 2.0f, 512, 0.005f,
         0x7},
        {"type=\"point\" coneAngle=\"30\" dropOff=\"2\"", LightTypePoint, 60.0f, 4.0f, 512, 0.005f,
         0x7},
        {"type=\"Directional\"", LightTypeDirectional, 60.0f, 4.0f, 512, 0.005f, 0x7},
        {"type=\"area\"", LightTypeAmbient, 60.0f, 4.0f, 512, 0.005f, 0x7},
        {"depthMapResolution=\"1024\" depthMapBias=\"0.5\"", LightTypeAmbient, 60.0f, 4.0f, 512,
         0.005f, 0x7},
        {"castShadowMap=\"TRUE\" depthMapResolution=\"1024\" depthMapBias=\"0.5\" "
         "shadowPerspective=\"true\"",
         LightTypeAmbient, 60.0f, 4.0f, 1024, 0.5f, 0x127},
        {"emitDiffuse=\"yes\" emitSpecular=\"true\"", LightTypeAmbient, 60.0f, 4.0f, 512, 0.005f,
         0x5},
        {"emitSpecular=\"false\"", LightTypeAmbient, 60.0f, 4.0f, 512, 0.005f, 0x3},
    };
    for (const auto& c : cases) {
        auto* const light =
            loadOne<LightSource>(std::string("<Light name=\"sun\" ") + c.attributes + "/>");
        ASSERT_NE(light, nullptr) << c.attributes;
        const LightSourceDesc& settings = light->getSettings();
        EXPECT_EQ(settings.type, c.type) << c.attributes;
        EXPECT_EQ(settings.coneAngle, c.coneAngle) << c.attributes;
        EXPECT_EQ(settings.dropOff, c.dropOff) << c.attributes;
        EXPECT_EQ(settings.depthMapResolution, c.resolution) << c.attributes;
        EXPECT_EQ(settings.depthMapBias, c.depthBias) << c.attributes;
        EXPECT_EQ(light->getLightFlags(), c.lightFlags) << c.attributes;
    }
}

TEST_F(Y3DNodeElementsTest, LightDefaultsColoursAndMasks) {
    // The masks cover both notations, hexadecimal "0x3" and decimal "4".
    auto* const light = loadOne<LightSource>(
        "<Light name=\"lamp\" diffuseColor=\"0.5 0.25 1\" range=\"12\" decayRate=\"0\" "
        "affectedLightMasks=\"0x3\" lightMask=\"4\"/>");
    ASSERT_NE(light, nullptr);
    const LightSourceDesc& settings = light->getSettings();
    EXPECT_EQ(settings.diffuseColor.y, 0.25f);
    EXPECT_EQ(settings.specularColor.x, 1.0f);
    EXPECT_EQ(settings.range, 12.0f);
    EXPECT_EQ(settings.decayRate, 1u); // the light turns 0 into 1
    EXPECT_EQ(settings.shadowFarDistance, 80.0f);
    EXPECT_EQ(settings.shadowExtrusionDistance, 200.0f);
    EXPECT_EQ(settings.shadowPerspectiveParameter, 5.0f);
    EXPECT_EQ(settings.shadowMapSplitDistancesParameter, 0.4f);
    EXPECT_EQ(light->getAffectedLightMask(), 3u);
    EXPECT_EQ(light->getLightMask(), 4u);

    // Without the attribute the light affects all 32 mask bits.
    EXPECT_EQ(loadOne<LightSource>("<Light name=\"l\"/>")->getAffectedLightMask(), 0xFFFFFFFFu);
    EXPECT_EQ(loadOne<LightSource>("<Light name=\"l\"/>")->getSettings().range, 1.0f);
    // A light without a name makes no node, yet the load itself succeeds, so load returns an empty
    // root and not null.
    EXPECT_EQ(load("<Light type=\"spot\"/>")->getNumChildren(), 0u);
}

TEST_F(Y3DNodeElementsTest, AudioSourcesTakeTheirFileFromTheFileMap) {
    // The file is registered under id 3; the cases below use that id, then an unknown one, then
    // none.
    const Prepare files = [](Y3DLoader& loader) { loader.addFile(3, "memory/sounds/cow.wav"); };
    // Without its own attribute the inner range is 0.33 of the range, so it follows a changed
    // range: 30 gives 9.9.
    const struct {
        const char* attributes;
        f32 range;
        f32 innerRange;
        f32 volume;
        u32 loops;
    } cases[] = {
        {"", 10.0f, 10.0f * 0.33f, 1.0f, 0},
        {"range=\"30\"", 30.0f, 30.0f * 0.33f, 1.0f, 0},
        {"range=\"30\" innerRange=\"2\" volume=\"0.5\" loops=\"3\"", 30.0f, 2.0f, 0.5f, 3},
    };
    for (const auto& c : cases) {
        auto* const source = loadOne<AudioSource>(
            std::string("<AudioSource name=\"cow\" fileId=\"3\" ") + c.attributes + "/>", files);
        ASSERT_NE(source, nullptr) << c.attributes;
        EXPECT_TRUE(source->getClassBits() & EntityClassAudioSource);
        EXPECT_FLOAT_EQ(source->getRange(), c.range) << c.attributes;
        EXPECT_FLOAT_EQ(source->getInnerRange(), c.innerRange) << c.attributes;
        EXPECT_EQ(source->getVolume(), c.volume) << c.attributes;
        EXPECT_EQ(source->getLoops(), c.loops) << c.attributes;
    }
    // The expected value is written out here, so the check does not repeat the product used in the
    // table.
    EXPECT_NEAR(loadOne<AudioSource>("<AudioSource name=\"a\" fileId=\"3\" range=\"30\"/>", files)
                    ->getInnerRange(),
                9.9f, 1e-5f);

    // An id that is not in the file map drops the node with a warning, whereas a missing fileId
    // drops it silently.
    log.pieces.clear();
    EXPECT_EQ(load("<AudioSource name=\"cow\" fileId=\"4\"/>", files)->getNumChildren(), 0u);
    EXPECT_EQ(log.joined(), "Warning: AudioSource cow file not found.\n");
    log.pieces.clear();
    EXPECT_EQ(load("<AudioSource name=\"cow\"/>", files)->getNumChildren(), 0u);
    EXPECT_EQ(log.joined(), "");
}

TEST_F(Y3DNodeElementsTest, NavigationMeshNodesHoldTheirMesh) {
    auto* const mesh = new NavigationMesh({0, 0, 0}, {1, 1, 1}, 0.5f, 0.2f, 4, 2, 8);
    // This reference keeps the mesh alive while scenes that use it come and go, and lets the test
    // read its count safely at the end.
    mesh->addRef(); // the test's own reference
    // Each load makes a new loader with empty maps, so the mesh has to be registered again each
    // time.
    const Prepare meshes = [mesh](Y3DLoader& loader) { loader.addNavigationMesh(5, mesh); };

    auto* const node = loadOne<NavigationMeshScenegraphNode>(
        "<NavigationMesh name=\"paths\" shapeId=\"5\" nodeId=\"1\" visibility=\"false\"/>",
        meshes);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->getClassBits() & EntityClassNavigationMeshScenegraphNode);
    EXPECT_EQ(node->getScriptClassId(), 22u);
    EXPECT_EQ(node->getNavigationMesh(), mesh);
    EXPECT_FALSE(node->isVisible());
    // The two references are the test's own and the one held by the node.
    EXPECT_EQ(mesh->getRefCount(), 2u); // the loader let go of its own

    // The rows are an unknown shape id, a missing name and a missing shape id. Unlike an audio
    // source with an unknown file, none of them warns.
    for (const char* other : {"<NavigationMesh name=\"p\" shapeId=\"6\"/>",
                              "<NavigationMesh shapeId=\"5\"/>", "<NavigationMesh name=\"p\"/>"}) {
        log.pieces.clear();
        EXPECT_EQ(load(other, meshes)->getNumChildren(), 0u) << other;
        EXPECT_EQ(log.joined(), "") << other;
    }
    // The loads above already replaced the scene with the node in it; this drops the last, empty
    // one, so the test's reference is all that is left.
    root.reset();
    EXPECT_EQ(mesh->getRefCount(), 1u);
    delete mesh;
}

} // namespace
