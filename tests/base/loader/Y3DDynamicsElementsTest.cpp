/*
 * Feeds small in-memory scene documents to the loader and compares what it makes of particle
 * system elements. The first fixture keeps one loader alive and looks at the description of the
 * last system parsed, covering defaults, number and boolean parsing, summed gravity and the air
 * warning. The second loads whole scenes, where a dynamic node names a system by id and gets its
 * own copy, with its emitter shape and materials taken from the system or from the node. Expected
 * log text is compared in full, so an extra message fails a test just as a missing one does.
 */
#include "base/render/BkMaterial.h"
#include "base/render/MaterialManager.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/ParticleSystem.h"
#include "base/scene/MeshFixtures.h"
#include "Y3DLoadFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr const char* FileName = "memory/maps/dynamics.y3d";

class Y3DDynamicsElementsTest : public testing::Test {
protected:
    // The file table is global to the process, so a document left here would stay visible to tests
    // that run later.
    ~Y3DDynamicsElementsTest() override { MemoryFileLoader::global().files.clear(); }

    // The description of the last particle system of the "Dynamics" section given.
    const ParticleSystemDesc& read(const std::string& systems) {
        // Storing under the same name replaces the previous document, so a test can call this
        // repeatedly.
        MemoryFileLoader::global().files[FileName] =
            "<y3D version=\"1.6\"><Dynamics>" + systems + "</Dynamics></y3D>";
        // This destroys the loader of the previous call. A reference returned earlier must not be
        // used after the next read.
        loader = std::make_unique<Y3DLoader>();
        // EXPECT is needed here because the ASSERT macros can only be used in functions that
        // return void.
        EXPECT_TRUE(loader->loadFile(nullptr, FileName, false));
        return loader->getParticleSystemDesc();
    }

    // Held as a member so that the description returned by read() stays reachable after the call.
    std::unique_ptr<Y3DLoader> loader;
    RecordingLogSink log;
};

TEST_F(Y3DDynamicsElementsTest, DefaultsAndAttributes) {
    const ParticleSystemDesc& defaults = read("<ParticleSystem/>");
    EXPECT_EQ(defaults.name, "unnamed");
    EXPECT_EQ(defaults.maxCount, 1000);
    EXPECT_EQ(defaults.emissionRate, 0.1f);
    EXPECT_EQ(defaults.lifespan, 1000.0f);
    EXPECT_EQ(defaults.speed, 0.001f);
    EXPECT_EQ(defaults.blendFactor, 0.35f);
    EXPECT_EQ(defaults.normalSpeed, 1.0f);
    EXPECT_EQ(defaults.textureAtlasSize, 1u);
    EXPECT_EQ(defaults.emitTrianglesLifespan, 1000.0f);
    EXPECT_FALSE(defaults.depthSort);
    EXPECT_EQ(defaults.emitterShape, nullptr);

    // Two systems in one section: the second is the one returned. The first sets depthSort and a
    // different rate, so that a value leaking from one system into the next would show.
    const ParticleSystemDesc& desc = read(
        "<ParticleSystem name=\"first\" rate=\"5\" depthSort=\"true\"/>"
        "<ParticleSystem name=\"sparks\" maxCount=\"-1\" maxEmit=\"-1\" rate=\"2.5\" "
        "emitStopTime=\"4\" spriteScaleXGain=\"0.25\" deltaRotateMax=\"3\" "
        "textureAtlasSize=\"4\" lifespanInfinite=\"TRUE\" buildTangents=\"yes\" "
        "randomInitRotation=\"true\" emitDestructionBreak=\"yes\" "
        "emitDestructionCollision=\"True\" emitDestructionChunkDelete=\"true\"/>");
    EXPECT_EQ(desc.name, "sparks");
    // The same text, -1, ends differently in the two fields: maxCount is signed and keeps it,
    // while maxEmit below comes out as 0.
    EXPECT_EQ(desc.maxCount, -1);
    EXPECT_EQ(desc.maxEmit, 0u); // digits only
    EXPECT_EQ(desc.emissionRate, 2.5f);
    EXPECT_EQ(desc.emitStopTime, 4.0f);
    EXPECT_EQ(desc.spriteScaleXGain, 0.25f);
    EXPECT_EQ(desc.deltaRotateMax, 3.0f);
    EXPECT_EQ(desc.textureAtlasSize, 4u);
    // Case does not matter for a true value: "TRUE" here and "True" below both count. Any other
    // word tried here, such as the "yes" of buildTangents, reads as false.
    EXPECT_TRUE(desc.lifespanInfinite);
    EXPECT_FALSE(desc.depthSort); // the earlier system's setting does not carry over
    EXPECT_FALSE(desc.buildTangents);
    EXPECT_TRUE(desc.randomInitRotation);
    // Two of the three destruction attributes hold a form of true and set their bits.
    // emitDestructionBreak is "yes", so its bit stays out, and comparing the whole value proves
    // that.
    EXPECT_EQ(desc.destructionEmissionFlags, static_cast<u32>(EmitOnDestructionCollision |
                                                          EmitOnDestructionChunkDelete));
}

TEST_F(Y3DDynamicsElementsTest, GravitySums) {
    // Forces add up per component: (0, -5, 0) and (1, 0, 0) give (1, -5, 0). A force that does not
    // have exactly three numbers adds nothing, so in the third case the four-number entry is
    // dropped and only (0, -2, 0) remains.
    const struct {
        const char* children;
        Vector3 force;
    } cases[] = {
        {"<Gravity force=\"0 -5 0\"/><Gravity force=\"1 0 0\"/>", {1, -5, 0}},
        {"<Gravity force=\"0 -9.81\"/>", {0, 0, 0}},
        {"<Gravity force=\"0 -9.81 0 1\"/><Gravity force=\"0 -2 0\"/>", {0, -2, 0}},
        {"<Gravity/>", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The vector is copied out, so it does not depend on the loader that the next pass
        // replaces.
        const Vector3 force =
            read(std::string("<ParticleSystem>") + c.children + "</ParticleSystem>").force;
        EXPECT_EQ(force.x, c.force.x) << c.children;
        EXPECT_EQ(force.y, c.force.y) << c.children;
        EXPECT_EQ(force.z, c.force.z) << c.children;
    }
    // Each system starts from no force.
    EXPECT_EQ(read("<ParticleSystem><Gravity force=\"0 -5 0\"/></ParticleSystem>"
                   "<ParticleSystem/>")
                  .force.y,
              0.0f);
}

TEST_F(Y3DDynamicsElementsTest, AirOnlyWarns) {
    // A velocity of zero and one with only two numbers are both silent. The warning names the
    // system, which is "unnamed" when the element has no name.
    const struct {
        const char* system;
        const char* message;
    } cases[] = {
        {"<ParticleSystem name=\"dust\"><Air velocity=\"0 0 0\"/></ParticleSystem>", ""},
        {"<ParticleSystem name=\"dust\"><Air velocity=\"0 0 1\"/></ParticleSystem>",
         "Warning: 'dust': Air is not supported anymore. Use gravity instead\n"},
        {"<ParticleSystem><Air velocity=\"2 0 0\"/></ParticleSystem>",
         "Warning: 'unnamed': Air is not supported anymore. Use gravity instead\n"},
        {"<ParticleSystem name=\"dust\"><Air velocity=\"0 1\"/></ParticleSystem>", ""},
    };
    for (const auto& c : cases) {
        // The sink lives as long as the test, so the messages of the previous case have to go
        // before the whole log is compared.
        log.pieces.clear();
        const ParticleSystemDesc& desc = read(c.system);
        EXPECT_EQ(log.joined(), c.message) << c.system;
        // The warned cases have a single nonzero component, so a velocity that found its way into
        // the force would make this sum 1 or 2.
        EXPECT_EQ(desc.force.x + desc.force.y + desc.force.z, 0.0f) << c.system;
    }
}

} // namespace

namespace {

// Loads complete scenes, because emitters, materials and copies of a system can only be checked on
// the nodes that were placed.
class Y3DDynamicNodesTest : public Y3DLoadFixture {
protected:
    // A prototype shape over a small mesh, for emitters.
    BkShape* emitterPrototype() {
        // release() gives up the mesh pointer, so the geometry has to take it over. The last
        // arguments matter little to the emitter tests, which look at the shape and not at its
        // triangles.
        auto* const geometry = new IndexedTriangleSetGeometry(
            &queue, "plane", makeGridMesh(1, 1).release(), 0, {0, 0, 0}, 0.0f);
        return new BkShape("chimney", geometry);
    }

    // Neither cast is checked: the node must be a shape whose geometry is a particle system.
    // Callers pass only nodes made from Dynamic elements.
    static ParticleSystem* particlesOf(Node* node) {
        return static_cast<ParticleSystem*>(static_cast<BkShape*>(node)->getGeometry());
    }
};

TEST_F(Y3DDynamicNodesTest, DynamicsCloneTheirPrototype) {
    // Id 4 is declared twice and used by two nodes, while "lost" names an id that was not declared
    // and "none" names no id at all.
    TransformGroup* const scene = loadDocument(
        "<Dynamics><ParticleSystem name=\"sparks\" dynamicId=\"4\" rate=\"3\">"
        "<Gravity force=\"0 -1 0\"/></ParticleSystem><ParticleSystem name=\"dust\"/>"
        "<ParticleSystem name=\"again\" dynamicId=\"4\"/></Dynamics>"
        "<Scene><Dynamic name=\"fire\" dynamicId=\"4\" castsShadows=\"true\" nodeId=\"2\" "
        "translation=\"1 0 0\"/><Dynamic name=\"smoke\" dynamicId=\"4\"/>"
        "<Dynamic name=\"lost\" dynamicId=\"5\"/><Dynamic name=\"none\"/></Scene>");
    // A system without an id, like "dust", can never be placed: the second
    // "ParticleSystem" of the file does not reach the map under 0.
    ASSERT_NE(scene, nullptr);
    // Four Dynamic elements give two children: a node whose system is not found is left out, and
    // the rest of the scene still loads.
    ASSERT_EQ(scene->getNumChildren(), 2u);
    auto* const fire = static_cast<BkShape*>(scene->getChildAt(0));
    EXPECT_STREQ(fire->getName(), "fire");
    EXPECT_EQ(fire->getShapeFlags(), 0x50u); // shadows, and the particles' vertex colours
    EXPECT_EQ(fire->getTranslation().x, 1.0f);
    ParticleSystem* const particles = particlesOf(fire);
    ASSERT_TRUE(particles->getClassBits() & EntityClassParticleSystem);
    EXPECT_NE(particles, particlesOf(scene->getChildAt(1))); // each node its own system
    // The first declaration of an id wins. The later system "again" with the same id does not
    // replace "sparks".
    EXPECT_EQ(particles->getDesc().name, "sparks");
    EXPECT_EQ(particles->getDesc().emissionRate, 3.0f);
    EXPECT_EQ(particles->getDesc().force.y, -1.0f);
    // A missing dynamicId is looked up, and reported, as 0.
    EXPECT_EQ(log.joined(), "Warning: 'lost' dynamic with id 5 not found.\n"
                            "Warning: 'none' dynamic with id 0 not found.\n");
}

TEST_F(Y3DDynamicNodesTest, EmittersComeFromThePrototypeOrALaterNode) {
    // The prototype is made inside the callback, so each run of it registers a new shape rather
    // than one that an earlier loader was given.
    const Prepare shapes = [this](Y3DLoader& loader) { loader.addShape(1, emitterPrototype()); };
    // The prototype's emitter is cloned under the new shape; the node id is then ignored.
    TransformGroup* scene = loadDocument(
        "<Dynamics><ParticleSystem name=\"smoke\" dynamicId=\"4\" emitterShapeId=\"1\"/>"
        "</Dynamics><Scene><Dynamic name=\"d\" dynamicId=\"4\" emitterShapeNodeId=\"9\"/>"
        "<Shape name=\"other\" shapeId=\"1\" nodeId=\"9\"/></Scene>",
        shapes);
    ASSERT_NE(scene, nullptr);
    BkShape* const emitter = particlesOf(scene->getChildAt(0))->getEmitterShape();
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->getParent(), scene->getChildAt(0));
    // The name tells the two candidates apart: the prototype is "chimney", while the node with id
    // 9 is "other".
    EXPECT_STREQ(emitter->getName(), "chimney");
    EXPECT_TRUE(emitter->getShapeFlags() & ShapeFlagNonRenderable);

    // Here the system has no emitter of its own, so the node id decides. The target stands after
    // the Dynamic element, so the link can only be made once the later node exists. A camera with
    // the right id and a shape with another id both leave the emitter null.
    const struct {
        const char* target;
        bool linked;
    } cases[] = {
        {"<Shape name=\"other\" shapeId=\"1\" nodeId=\"9\"/>", true},
        {"<Camera name=\"cam\" fov=\"60\" nearClip=\"1\" farClip=\"10\" nodeId=\"9\"/>", false},
        {"<Shape name=\"other\" shapeId=\"1\" nodeId=\"8\"/>", false},
    };
    for (const auto& c : cases) {
        scene = loadDocument(
            std::string("<Dynamics><ParticleSystem name=\"smoke\" dynamicId=\"4\"/></Dynamics>"
                        "<Scene><Dynamic name=\"d\" dynamicId=\"4\" emitterShapeNodeId=\"9\"/>") +
                c.target + "</Scene>",
            shapes);
        ASSERT_NE(scene, nullptr) << c.target;
        // The emitter is the scene's own node, the second child, and not a copy of it as in the
        // case above.
        EXPECT_EQ(particlesOf(scene->getChildAt(0))->getEmitterShape(),
                  c.linked ? scene->getChildAt(1) : nullptr)
            << c.target;
    }
}

TEST_F(Y3DDynamicNodesTest, MaterialsOfTheSystemOrOfTheNode) {
    // The two materials differ only in opacity, which is how the end of the test recognises the
    // one with id 3.
    const Prepare materials = [](Y3DLoader& loader) {
        MaterialDesc desc;
        desc.setDefaults();
        loader.addMaterial(2, MaterialManager::getInstance().getMaterial(desc));
        desc.opacity = 0.5f;
        loader.addMaterial(3, MaterialManager::getInstance().getMaterial(desc));
    };
    TransformGroup* const scene = loadDocument(
        "<Dynamics><ParticleSystem name=\"a\" dynamicId=\"1\" materialId=\"2\"/>"
        "<ParticleSystem name=\"b\" dynamicId=\"2\"/></Dynamics><Scene>"
        "<Dynamic name=\"withOwn\" dynamicId=\"1\" materialIds=\"3\"/>"
        "<Dynamic name=\"fromNode\" dynamicId=\"2\" materialIds=\"3,-7\"/></Scene>",
        materials);
    ASSERT_NE(scene, nullptr);
    const auto& own = static_cast<BkShape*>(scene->getChildAt(0))->getMaterials();
    const auto& fromNode = static_cast<BkShape*>(scene->getChildAt(1))->getMaterials();
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(fromNode.size(), 1u);
    // The system's own material takes precedence: "withOwn" also lists id 3, yet ends up with a
    // single material that is not the one "fromNode" got.
    EXPECT_NE(own[0], fromNode[0]);
    MaterialDesc desc;
    fromNode[0]->getDesc(desc);
    EXPECT_EQ(desc.opacity, 0.5f);
    // The id -7 wraps to unsigned, 4294967296 - 7 = 4294967289. It is reported and skipped, which
    // is why "fromNode" has one material and not two.
    EXPECT_EQ(log.joined(), "Warning: Material id 4294967289 not found in dynamic 'fromNode'.\n");
}

} // namespace
