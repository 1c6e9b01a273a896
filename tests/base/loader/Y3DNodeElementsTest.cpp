/*
 * Loads short scene snippets and checks the nodes they turn into, together with the defaults, the
 * refused elements and the log text. Where a snippet refers to shapes, materials, files or
 * navigation meshes by id, the test passes a Prepare callback that registers them with the loader.
 * Messages pile up in the shared log within a test, so it is cleared before a later load whose
 * text is compared. Reference counts are read once a load has returned, when the loader has let go
 * of its own references and those of the tree remain.
 */
#include "base/navigation/NavigationMesh.h"
#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionShape.h"
#include "base/render/BkMaterial.h"
#include "base/render/MaterialManager.h"
#include "base/scene/AudioSource.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/LinearSpline.h"
#include "base/scene/SplineGeometry.h"
#include "base/scene/MeshFixtures.h"
#include "base/scene/PhysicsObject.h"
#include "base/scene/Camera.h"
#include "base/scene/LightSource.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "Y3DLoadFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds the prototypes and materials that the Prepare callbacks register. The helpers build a new
// prototype on each call, so no test depends on a shape that an earlier load has used up.
class Y3DNodeElementsTest : public Y3DLoadFixture {
protected:
    // A prototype shape over a 2 x 2 grid mesh, skinned when skinned is set.
    BkShape* meshPrototype(bool skinned = false) {
        // The skinning format bits are needed for the bone tests: the same grid with a mask of 0
        // gives a plain mesh without a skin to bind.
        const u32 mask = skinned ? static_cast<u32>(VertexFormatSkinning) : 0;
        // release() gives up the smart pointer's hold on the mesh, so from here on the geometry is
        // the one to keep it.
        auto* const geometry = new IndexedTriangleSetGeometry(
            &queue, "grid", makeGridMesh(2, 2, mask).release(), 0, {0, 0, 0}, 0.0f);
        return new BkShape("prototype", geometry);
    }

    // The curve is linear with three points, the count that LinearSpline is given beside the
    // array; the two must change together.
    BkShape* splinePrototype() {
        const Vector3 points[] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}};
        return new BkShape("curve",
                           new SplineGeometry("curve", new LinearSpline(points, 3), &queue));
    }

    // A material of its own description, one reference for the loader.
    static BkMaterial* material(f32 red) {
        // The defaults must come before the red value, or they would overwrite it. Callers pass
        // different reds, 0.25 and 0.5, so their descriptions differ.
        MaterialDesc desc;
        desc.setDefaults();
        desc.ambientColor[0] = red;
        return MaterialManager::getInstance().getMaterial(desc);
    }
};

TEST_F(Y3DNodeElementsTest, CamerasNeedNameFieldOfViewAndBothClipPlanes) {
    // The numbers are exactly representable as floats, which is why the checks below can compare
    // with EXPECT_EQ instead of a tolerance.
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

    // Each snippet leaves out one required attribute: name, fov, farClip or nearClip in some
    // order. The tag stays open so that a child can be added before the closing tag.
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
    // Each row lists the attributes and the complete set of expected values, so a setting that
    // should have been ignored shows up as a wrong default. The defaults are a cone angle of 60, a
    // drop-off of 4, a resolution of 512 and a bias of 0.005. The point row gives 30 and 2 yet
    // expects 60 and 4, since the cone settings count for spots alone; a resolution of 1024 counts
    // just with castShadowMap. Types match in either case, and the unknown "area" falls back to
    // ambient.
    const struct {
        const char* attributes;
        u32 type;
        f32 coneAngle;
        f32 dropOff;
        u32 resolution;
        f32 depthBias;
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
    // The flags start from 0x7. A value of "yes" for emitDiffuse is not true and clears 0x2,
    // leaving 0x5; emitSpecular="false" clears 0x4, leaving 0x3. The shadow row adds 0x20 and
    // 0x100, giving 0x127.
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
    // One mask is written in hexadecimal and the other in decimal, so both notations have to be
    // parsed: "0x3" gives 3 and "4" gives 4. The colour channels differ from one another to reveal
    // swapped components.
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

    // Without the attribute a light affects every mask bit, so a plain light reaches objects
    // whatever their mask.
    EXPECT_EQ(loadOne<LightSource>("<Light name=\"l\"/>")->getAffectedLightMask(), 0xFFFFFFFFu);
    EXPECT_EQ(loadOne<LightSource>("<Light name=\"l\"/>")->getSettings().range, 1.0f);
    // A light without a name is not created, even though its type is valid; the scene root stays
    // empty.
    EXPECT_EQ(load("<Light type=\"spot\"/>")->getNumChildren(), 0u);
}

TEST_F(Y3DNodeElementsTest, AudioSourcesTakeTheirFileFromTheFileMap) {
    // Id 3 is the sole entry, so fileId="3" resolves and the 4 used further down does not.
    const Prepare files = [](Y3DLoader& loader) { loader.addFile(3, "memory/sounds/cow.wav"); };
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
    // Without innerRange the loader takes 0.33 of the range, so range 30 gives about 9.9. An
    // explicit innerRange of 2 replaces the product. The ranges are compared with EXPECT_FLOAT_EQ
    // because the product is rounded.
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
    // Checks the derived inner range against a written-out number, so the expectation does not
    // rest on the same multiplication as the table.
    EXPECT_NEAR(loadOne<AudioSource>("<AudioSource name=\"a\" fileId=\"3\" range=\"30\"/>", files)
                    ->getInnerRange(),
                9.9f, 1e-5f);

    log.pieces.clear();
    EXPECT_EQ(load("<AudioSource name=\"cow\" fileId=\"4\"/>", files)->getNumChildren(), 0u);
    EXPECT_EQ(log.joined(), "Warning: AudioSource cow file not found.\n");
    log.pieces.clear();
    // A missing fileId drops the source silently, whereas an id that is given but unknown is worth
    // a warning.
    EXPECT_EQ(load("<AudioSource name=\"cow\"/>", files)->getNumChildren(), 0u);
    EXPECT_EQ(log.joined(), "");
}

TEST_F(Y3DNodeElementsTest, NavigationMeshNodesHoldTheirMesh) {
    auto* const mesh = new NavigationMesh({0, 0, 0}, {1, 1, 1}, 0.5f, 0.2f, 4, 2, 8);
    mesh->addRef(); // the test's own reference
    // The callback runs for several loads and registers the same mesh each time. The reference
    // taken above keeps the mesh alive between them.
    const Prepare meshes = [mesh](Y3DLoader& loader) { loader.addNavigationMesh(5, mesh); };

    auto* const node = loadOne<NavigationMeshScenegraphNode>(
        "<NavigationMesh name=\"paths\" shapeId=\"5\" nodeId=\"1\" visibility=\"false\"/>",
        meshes);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->getClassBits() & EntityClassNavigationMeshScenegraphNode);
    EXPECT_EQ(node->getScriptClassId(), 22u);
    EXPECT_EQ(node->getNavigationMesh(), mesh);
    EXPECT_FALSE(node->isVisible());
    // The two references are the test's and the node's. A third would mean that the loader had
    // kept the mesh after the load.
    EXPECT_EQ(mesh->getRefCount(), 2u); // the loader let go of its own

    // An unknown shapeId, a missing name and a missing shapeId each yield no node and no message,
    // unlike an unknown shape, which is replaced by a group with a warning.
    for (const char* other : {"<NavigationMesh name=\"p\" shapeId=\"6\"/>",
                              "<NavigationMesh shapeId=\"5\"/>", "<NavigationMesh name=\"p\"/>"}) {
        log.pieces.clear();
        EXPECT_EQ(load(other, meshes)->getNumChildren(), 0u) << other;
        EXPECT_EQ(log.joined(), "") << other;
    }
    // Dropping the tree releases whatever its nodes hold, so the count below must fall to the
    // test's single reference before the mesh is deleted by hand.
    root.reset();
    EXPECT_EQ(mesh->getRefCount(), 1u);
    delete mesh;
}

TEST_F(Y3DNodeElementsTest, ShapesAreClonesOfTheirPrototype) {
    const Prepare shapes = [this](Y3DLoader& loader) {
        loader.addShape(1, meshPrototype());
        loader.addMaterial(4, material(0.25f));
    };
    // The two shapes share prototype 1 but differ in their attributes, so a setting that leaked
    // from the first clone into the prototype would appear in the second.
    TransformGroup* const scene = load(
        "<Shape name=\"barn\" shapeId=\"1\" nodeId=\"3\" static=\"true\" castsShadows=\"true\" "
        "receiveShadows=\"TRUE\" buildNavMeshMask=\"300\" buildNavMesh=\"true\" "
        "materialIds=\"4,9\"/>"
        "<Shape name=\"silo\" shapeId=\"1\" nonRenderable=\"yes\" buildNavMesh=\"true\"/>",
        shapes);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->getNumChildren(), 2u);
    auto* const barn = static_cast<BkShape*>(scene->getChildAt(0));
    auto* const silo = static_cast<BkShape*>(scene->getChildAt(1));
    ASSERT_TRUE(barn->getClassBits() & EntityClassBkShape);
    EXPECT_STREQ(barn->getName(), "barn");
    EXPECT_EQ(barn->getGeometry(), silo->getGeometry()); // mesh geometry is shared
    EXPECT_EQ(barn->getGeometry()->getRefCount(), 2u);  // the prototype went with the load
    // The navigation mask keeps its low eight bits and sits at bit 10: 300 & 0xFF is 44, hence 44
    // << 10. The silo gives no mask and gets 0xFF << 10, which is 0x3FC00.
    EXPECT_EQ(barn->getShapeFlags(), 0x40u | 0x80u | (44u << 10));
    EXPECT_EQ(silo->getShapeFlags(), 0x3FC00u); // "yes" is not true
    EXPECT_EQ(barn->getPhysicsObject()->flags & 3u, 3u);
    // The unknown material id 9 is skipped with a warning while id 4 is kept, so one bad id does
    // not cost the shape its other materials.
    ASSERT_EQ(barn->getMaterials().size(), 1u);
    // The single reference left is the shape's own, since the loader has released the one it was
    // given.
    EXPECT_EQ(barn->getMaterials()[0]->getRefCount(), 1u);
    EXPECT_TRUE(silo->getMaterials().empty());
    EXPECT_EQ(log.joined(), "Warning: Material with id 9 not found in shape 'barn'.\n");
}

TEST_F(Y3DNodeElementsTest, UnknownShapesBecomeTransformGroups) {
    const Prepare shapes = [this](Y3DLoader& loader) { loader.addShape(1, meshPrototype()); };
    // Only id 1 is registered, so shapeId 2 is unknown. The replacement group must still carry the
    // name, transform, physics flags and children, or everything below the missing shape would be
    // lost too.
    auto* const group = loadOne(
        "<Shape name=\"shed\" shapeId=\"2\" translation=\"0 5 0\" dynamic=\"true\">"
        "<Camera name=\"c\" fov=\"60\" nearClip=\"1\" farClip=\"100\"/></Shape>",
        shapes);
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->getClassBits() & EntityClassBkShape);
    EXPECT_STREQ(group->getName(), "shed");
    EXPECT_EQ(group->getTranslation().y, 5.0f);
    EXPECT_EQ(group->getPhysicsObject()->flags & 5u, 5u);
    ASSERT_EQ(group->getNumChildren(), 1u);
    EXPECT_EQ(log.joined(),
              "Warning: Shape shed not found: no shape with shapeId 2 in "
              "'memory/maps/prepared.y3d'. Replaced with empty transform group.\n");

    log.pieces.clear();
    // The replacement applies only to shapes with both a name and a shapeId. If either is missing,
    // the element is dropped without a group and without a message.
    EXPECT_EQ(load("<Shape shapeId=\"1\"/><Shape name=\"s\"/>", shapes)->getNumChildren(), 0u);
    EXPECT_EQ(log.joined(), "");
}

TEST_F(Y3DNodeElementsTest, SplineShapesIgnoreMaterials) {
    const Prepare shapes = [this](Y3DLoader& loader) {
        loader.addShape(1, splinePrototype());
        loader.addMaterial(4, material(0.5f));
    };
    auto* const track = loadOne<BkShape>(
        "<Shape name=\"track\" shapeId=\"1\" materialIds=\"4,9\"/>", shapes);
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(track->getGeometry()->getClassBits() & EntityClassSplineGeometry);
    EXPECT_TRUE(track->getMaterials().empty());
    // The list names id 9, which is not registered. The empty log shows that a spline's material
    // ids are not even looked up.
    EXPECT_EQ(log.joined(), "");
}

TEST_F(Y3DNodeElementsTest, SkinnedShapesBindTheirBonesAtTheEndOfTheScene) {
    // The shape comes before its bones in the document, so the ids can be resolved only after the
    // whole scene has been read.
    const Prepare shapes = [this](Y3DLoader& loader) { loader.addShape(1, meshPrototype(true)); };
    const struct {
        const char* boneIds;
        bool skinned;
        u32 boneCount;
        // Child 0 is the arm, child 1 has nodeId 5 and child 2 has nodeId 6. For "5 6" bone 1 is
        // therefore child 2, and for "6 5 6" it is child 1. The repeated 6 counts again, which
        // makes three bones.
        u32 secondBoneChild; // the root's child that is bone 1
    } cases[] = {{"5 6", true, 2, 2},
                 {"6 5 6", true, 3, 1},
                 {"", true, 0, 0}, // nothing to bind: the clone keeps its skin for a later bind
                 // One missing bone, first or last: not skinned at all, no skin left to draw.
                 {"5 99", false, 0, 0},
                 {"99 5", false, 0, 0}};
    for (const auto& c : cases) {
        TransformGroup* const scene = load(
            std::string("<Shape name=\"arm\" shapeId=\"1\" skinBindNodeIds=\"") + c.boneIds +
                "\"/><TransformGroup name=\"a\" nodeId=\"5\"/>"
                "<TransformGroup name=\"b\" nodeId=\"6\"/>",
            shapes);
        ASSERT_NE(scene, nullptr) << c.boneIds;
        auto* const arm = static_cast<BkShape*>(scene->getChildAt(0));
        ASSERT_EQ(arm->isSkinned(), c.skinned) << c.boneIds;
        if (!c.skinned) {
            EXPECT_EQ(arm->getSkin(), nullptr) << c.boneIds;
            continue;
        }
        EXPECT_EQ(arm->getSkin()->getBoneCount(), c.boneCount) << c.boneIds;
        // An empty bone list leaves no second entry to look at, so the lookup must stay behind
        // this check.
        if (c.boneCount > 0) {
            EXPECT_EQ(arm->getSkin()->bones[1], scene->getChildAt(c.secondBoneChild));
        }
    }
}

TEST_F(Y3DNodeElementsTest, BreakableShapesReadTheirSettings) {
    // A prefractured mesh of one chunk with a single triangle. It stands in a Shapes section, so
    // this test loads a complete document instead of registering a prototype.
    const std::string wall =
        "<Shapes><PrefracturedMesh name=\"wall\" shapeId=\"3\"><Chunks count=\"1\" "
        "vertexCount=\"3\"><c nc=\"0\" fci=\"-1\" ni=\"3\" i=\"0 1 2\" nhv=\"1\" "
        "hv=\"0 0 0\" nhei=\"1\" hei=\"0\"><v p=\"0 0 0\"/><v p=\"1 0 0\"/>"
        "<v p=\"0 1 0\"/></c></Chunks></PrefracturedMesh></Shapes>";
    TransformGroup* const scene = loadDocument(
        wall + "<Scene><Shape name=\"a\" shapeId=\"3\" innerJointsBreakForce=\"7\" "
               "worldJointsYOffset=\"-2\" angularBreakThreshold=\"60\" maxDamage=\"3\" "
               "density=\"4\" dynamic=\"true\"/><Shape name=\"b\" shapeId=\"3\"/></Scene>");
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->getNumChildren(), 2u);
    const auto& a = static_cast<const DestructionShape&>(*scene->getChildAt(0));
    const auto& b = static_cast<const DestructionShape&>(*scene->getChildAt(1));
    ASSERT_TRUE(a.hasClassBits(EntityClassDestructionShape));
    ASSERT_TRUE(b.hasClassBits(EntityClassDestructionShape));
    // Each breakable shape draws its own pieces from the one shared mesh.
    EXPECT_EQ(&static_cast<DestructionGeometry*>(a.getGeometry())->getShared(),
              &static_cast<DestructionGeometry*>(b.getGeometry())->getShared());
    // Only the break force is given, so the torque must keep its default of 50 rather than follow
    // the force.
    EXPECT_EQ(a.innerJointsBreakForce, 7.0f);
    EXPECT_EQ(a.innerJointsBreakTorque, 50.0f);
    EXPECT_EQ(a.worldJointsHeightOffset, -2.0f);
    // The threshold is written in degrees but stored as a cosine: 60 becomes about 0.5, and the
    // default of b, 0.70710677, is the cosine of 45 degrees.
    EXPECT_NEAR(a.cosAngularBreakThreshold, 0.5f, 1e-6f);
    EXPECT_EQ(a.maxDamage, 3.0f);
    EXPECT_EQ(a.density, 4.0f);
    EXPECT_EQ(b.innerJointsBreakForce, 50.0f); // the prototype keeps its defaults
    EXPECT_EQ(b.cosAngularBreakThreshold, 0.70710677f);
    EXPECT_EQ(log.joined(), "");
}

} // namespace
