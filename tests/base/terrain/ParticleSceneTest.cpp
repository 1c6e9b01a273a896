// Particle systems and precipitation from a scene file, headless: a system with two gravity
// children and an emitter mesh placed by a dynamic node emits over the mesh's triangles in
// proportion to their areas; the precipitation fills its box; unusable descriptions are
// refused by the loader.

#include "base/render/CameraState.h"
#include "base/render/RenderContext.h"
#include "base/render/RenderState.h"
#include "base/scene/BkShape.h"
#include "base/loader/Y3DLoadFixture.h"
#include "base/terrain/IndexedTriangleSetEmitterShape.h"
#include "base/terrain/ParticleSystem.h"
#include "base/terrain/Precipitation.h"
#include "base/util/MatrixMath.h"
#include "base/util/Random.h"

#include <string>

namespace {

// Two triangles in the x-z plane: area 1 near x = 0, area 3 near x = 10.
constexpr const char* Sections =
    "<Materials><Material name=\"smoke\" materialId=\"1\" alphaBlending=\"true\"/></Materials>"
    "<Shapes>"
    "<IndexedTriangleSet name=\"pipe\" shapeId=\"1\">"
    "<Vertices count=\"6\" normal=\"true\">"
    "<v p=\"0 0 0\" n=\"0 1 0\"/><v p=\"0 0 1\" n=\"0 1 0\"/><v p=\"2 0 0\" n=\"0 1 0\"/>"
    "<v p=\"10 0 0\" n=\"0 1 0\"/><v p=\"10 0 2\" n=\"0 1 0\"/><v p=\"13 0 0\" n=\"0 1 0\"/>"
    "</Vertices><Triangles count=\"2\"><t vi=\"0 1 2\"/><t vi=\"3 4 5\"/></Triangles>"
    "<Subsets count=\"1\"><Subset firstVertex=\"0\" numVertices=\"6\" firstIndex=\"0\" "
    "numIndices=\"6\"/></Subsets></IndexedTriangleSet>"
    "<Precipitation name=\"rain\" shapeId=\"2\" dropMaterialId=\"1\" maxNumDrops=\"300\" "
    "boundsWidth=\"20\" boundsHeight=\"10\"/>"
    "<Precipitation name=\"flat\" shapeId=\"3\" dropMaterialId=\"1\" boundsHeight=\"0\"/>"
    "</Shapes>"
    "<Dynamics><ParticleSystem name=\"exhaust\" dynamicId=\"1\" materialId=\"1\" "
    "emitterShapeId=\"1\" maxCount=\"5000\" rate=\"1\" lifespan=\"100000\">"
    "<Gravity force=\"0 -1 0\"/><Gravity force=\"0 0.25 2\"/></ParticleSystem></Dynamics>";

// The dynamic node sits at x = 5 while the mesh spans x = 0..13. Positions tested in the shape's
// own space must therefore not show this offset.
constexpr const char* Nodes =
    "<Scene><Dynamic name=\"smoke\" dynamicId=\"1\" translation=\"5 0 0\"/>"
    "<Shape name=\"rain\" shapeId=\"2\"/><Shape name=\"flat\" shapeId=\"3\"/></Scene>";

// Loads the document above anew for each test and finds its nodes by name.
class ParticleSceneTest : public Y3DLoadFixture {
protected:
    // Emission and drop placement draw on a shared generator. A fixed seed makes the measured
    // share of particles the same on each run.
    void SetUp() override { RandomGenerator::getInstance().seed(1); }

    TransformGroup* loadScene() { return loadDocument(std::string(Sections) + Nodes); }

    // Looks at direct children only and returns the first match, or null when no child has the
    // name, which the tests assert against before casting.
    static Node* child(TransformGroup* scene, const char* name) {
        for (u32 i = 0; i < scene->getNumChildren(); ++i)
            if (std::string(scene->getChildAt(i)->getName()) == name) return scene->getChildAt(i);
        return nullptr;
    }
};

} // namespace

TEST_F(ParticleSceneTest, DynamicSystemEmitsOverItsMeshByArea) {
    TransformGroup* const scene = loadScene();
    ASSERT_NE(scene, nullptr) << log.joined();
    auto* const shape = static_cast<BkShape*>(child(scene, "smoke"));
    ASSERT_NE(shape, nullptr);
    auto* const system = static_cast<ParticleSystem*>(shape->getGeometry());
    // The cast above is unchecked, so the class bits have to confirm the type before any member of
    // the particle system is used.
    ASSERT_TRUE(system->getClassBits() & EntityClassParticleSystem);
    EXPECT_STREQ(system->getName(), "exhaust");
    EXPECT_EQ(system->getOwnerShape(), shape);
    ParticleSystemDesc desc;
    system->getDesc(desc);
    // The two Gravity children add up: (0, -1, 0) + (0, 0.25, 2) = (0, -0.75, 2). These values are
    // exact in binary, hence the comparison without tolerance.
    EXPECT_EQ(desc.force.x, 0.0f);
    EXPECT_EQ(desc.force.y, -0.75f);
    EXPECT_EQ(desc.force.z, 2.0f);
    ASSERT_NE(system->getEmitterShape(), nullptr);
    EXPECT_EQ(system->getEmitterShape()->getParent(), shape);
    const auto* const emitter = static_cast<IndexedTriangleSetEmitterShape*>(system->getEmitter());
    // The triangles have areas 2 · 1 / 2 = 1 and 3 · 2 / 2 = 3.
    EXPECT_FLOAT_EQ(emitter->getTotalArea(), 4.0f);

    system->addSimulationTime(3000); // 100 steps of 30 particles
    const std::vector<Particle>& particles = system->getParticles();
    // Rate 1 per ms over 30 ms gives 30 births a step. The total of 3000 stays below maxCount
    // 5000, and the lifespan of 100000 ms outlasts the run, so no birth is refused and no particle
    // has died.
    ASSERT_EQ(particles.size(), 3000u);
    u32 small = 0;
    for (const Particle& p : particles) {
        // Born on the mesh, in the holding shape's space, and moved by gravity only along y, z.
        EXPECT_TRUE((p.position.x >= 0.0f && p.position.x <= 2.0f) ||
                    (p.position.x >= 10.0f && p.position.x <= 13.0f))
            << p.position.x;
        // The limit 5 lies in the gap between the triangles, which end at x = 2 and start at x =
        // 10.
        if (p.position.x < 5.0f) ++small;
    }
    // The small triangle holds 1 of 4 units of area, so about 750 of 3000 births are expected. The
    // tolerance of 0.02 allows 60 more or fewer.
    EXPECT_NEAR(static_cast<f64>(small) / 3000.0, 0.25, 0.02);
}

TEST_F(ParticleSceneTest, PrecipitationFillsItsBoxAndUnusableOnesAreRefused) {
    TransformGroup* const scene = loadScene();
    ASSERT_NE(scene, nullptr);
    // A refused description is logged but does not fail the load: the scene is still returned, and
    // the node named flat is still found in it.
    EXPECT_NE(log.joined().find("Error: Precipitation 'flat' needs positive bounds\n"),
              std::string::npos)
        << log.joined();
    const Node* const flat = child(scene, "flat");
    ASSERT_NE(flat, nullptr);
    EXPECT_FALSE(flat->getClassBits() & EntityClassBkShape); // replaced by an empty group

    auto* const shape = static_cast<BkShape*>(child(scene, "rain"));
    ASSERT_NE(shape, nullptr);
    auto* const rain = static_cast<Precipitation*>(shape->getGeometry());
    ASSERT_TRUE(rain->getFlags() & GeometryPrecipitation);
    EXPECT_EQ(rain->getScriptClassId(), Precipitation::ScriptClassId);
    RenderState state(nullptr, nullptr);
    CameraState camera(state);
    camera.forward = {0.0f, 0.0f, 1.0f};
    state.frameStamp = 1;
    rain->updateForFrame(RenderContext(camera), 16.0f);
    // A single frame of 16 ms is enough to bring the count to the full maxNumDrops.
    ASSERT_EQ(rain->getDropCount(), 300u);
    for (u32 i = 0; i < rain->getDropCount(); ++i) {
        const Vector3 p = rain->getDrop(i).position;
        // The bounds are full sizes: width 20 allows 10 to either side and height 10 allows 5 up
        // and down. Along z the box is centred at -5 for this camera, so z runs from -15 to 5.
        EXPECT_LE(std::fabs(p.x), 10.0f);
        EXPECT_LE(std::fabs(p.y), 5.0f);
        EXPECT_LE(std::fabs(p.z + 5.0f), 10.0f);
    }
}
