/*
 * Runs small XML texts through Y3DLoader and checks the particle system description that results.
 * The fixture's read wraps the given elements in a Dynamics section, stores the text in the global
 * in-memory file table, loads it with a fresh loader and returns that loader's description. The
 * tests then look at defaults, attribute parsing, the summing of Gravity children and the warning
 * for Air. A result should be used before the next read, which replaces the loader.
 */
#include "base/scene/Y3DLoader.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr const char* FileName = "memory/maps/dynamics.y3d";

class Y3DDynamicsElementsTest : public testing::Test {
protected:
    // The file table is global and outlives the fixture, so it is emptied here to keep this text
    // out of later tests.
    ~Y3DDynamicsElementsTest() override { MemoryFileLoader::global().files.clear(); }

    // The description of the last particle system of the "Dynamics" section given.
    const ParticleSystemDesc& read(const std::string& systems) {
        MemoryFileLoader::global().files[FileName] =
            "<y3D version=\"1.6\"><Dynamics>" + systems + "</Dynamics></y3D>";
        // Assigning the new loader destroys the previous one, so a reference from an earlier read
        // must not be used after this.
        loader = std::make_unique<Y3DLoader>();
        // An ASSERT cannot stand here, since it returns without a value and read returns a
        // reference.
        EXPECT_TRUE(loader->loadFile(nullptr, FileName, false));
        return loader->getParticleSystemDesc();
    }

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

    // The first system sets rate and depthSort so that any value leaking into the second would
    // show in the checks below.
    const ParticleSystemDesc& desc = read(
        "<ParticleSystem name=\"first\" rate=\"5\" depthSort=\"true\"/>"
        "<ParticleSystem name=\"sparks\" maxCount=\"-1\" maxEmit=\"-1\" rate=\"2.5\" "
        "emitStopTime=\"4\" spriteScaleXGain=\"0.25\" deltaRotateMax=\"3\" "
        "textureAtlasSize=\"4\" lifespanInfinite=\"TRUE\" buildTangents=\"yes\" "
        "randomInitRotation=\"true\" emitDestructionBreak=\"yes\" "
        "emitDestructionCollision=\"True\" emitDestructionChunkDelete=\"true\"/>");
    EXPECT_EQ(desc.name, "sparks");
    EXPECT_EQ(desc.maxCount, -1);
    EXPECT_EQ(desc.maxEmit, 0u); // digits only
    EXPECT_EQ(desc.emissionRate, 2.5f);
    EXPECT_EQ(desc.emitStopTime, 4.0f);
    EXPECT_EQ(desc.spriteScaleXGain, 0.25f);
    EXPECT_EQ(desc.deltaRotateMax, 3.0f);
    EXPECT_EQ(desc.textureAtlasSize, 4u);
    // "TRUE" counts as true whatever its case, while "yes" does not, which is why buildTangents
    // stays false.
    EXPECT_TRUE(desc.lifespanInfinite);
    EXPECT_FALSE(desc.depthSort); // the earlier system's setting does not carry over
    EXPECT_FALSE(desc.buildTangents);
    EXPECT_TRUE(desc.randomInitRotation);
    // The break flag is missing because its attribute says "yes"; "True" and "true" set the other
    // two.
    EXPECT_EQ(desc.destructionEmissionFlags, static_cast<u32>(EmitOnDestructionCollision |
                                                          EmitOnDestructionChunkDelete));
}

TEST_F(Y3DDynamicsElementsTest, GravitySums) {
    // A force needs exactly three numbers to count. In the third row the four-number force is
    // dropped whole, so the sum is just 0 -2 0.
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
        // Messages pile up in the sink, so earlier ones are dropped to give the rows that expect
        // silence a meaning.
        log.pieces.clear();
        const ParticleSystemDesc& desc = read(c.system);
        EXPECT_EQ(log.joined(), c.message) << c.system;
        // The velocity must not turn into a force: if 2 0 0 were added, this sum would be 2.
        EXPECT_EQ(desc.force.x + desc.force.y + desc.force.z, 0.0f) << c.system;
    }
}

} // namespace
