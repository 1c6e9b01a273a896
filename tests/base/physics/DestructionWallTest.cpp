// A breakable wall from a scene file: a box cut into Voronoi cells by SciPy and written as a
// prefractured mesh by scripts/make-breakable-wall.py, loaded, simulated and broken.

#include "support/DestructionFixtures.h"
#include "PhysicsNodeFixtures.h"

#include "base/core/StreamQueue.h"
#include "base/core/UpdateableManager.h"
#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionShape.h"
#include "base/physics/ITriggerReport.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/ParticleSystem.h"
#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingRenderDevice.h"

#include <set>

namespace {

// Keeps what has entered a trigger as pairs of node and index. The set folds repeated entries into
// one, and reports without the enter bit are dropped.
struct TriggerLog : ITriggerReport {
    std::set<std::pair<Node*, i32>> entered;
    bool onTrigger(Node*, Node* other, Node*, u32 status, i32 index) override {
        // The status is a bit mask, so the enter bit is tested alone, whatever other bits come
        // with it.
        if ((status & TriggerEnter) != 0) entered.insert({other, index});
        return false;
    }
};

// Loads a freshly generated wall for each test and adds its scene to physics. It needs Python with
// SciPy at run time, and a failing script stops the set-up.
class DestructionWallTest : public PhysicsNodeTest {
protected:
    void SetUp() override {
        PhysicsNodeTest::SetUp();
        ScratchFolder folder;
        const std::string path = folder.file("wall.y3d");
        ASSERT_EQ(runCommand("/usr/bin/python3 " SAMPLE_DIR "/../scripts/make-breakable-wall.py " +
                             path).exitCode,
                  0);
        const std::vector<unsigned char> bytes = readBinaryFile(path);
        // The bytes are served from memory under a map path, so loading does not depend on the
        // scratch folder, which is local to this function.
        MemoryFileLoader::global().files["memory/maps/wall.y3d"] = std::string(bytes.begin(), bytes.end());
        auto* const loader = new Y3DLoader;
        ASSERT_TRUE(loader->loadFile(&queue, "memory/maps/wall.y3d", false));
        scene = Y3DLoader::finish(loader, false, false);
        roots.emplace_back(scene);
        // The wall is expected as the second child. The cast checks nothing itself, so the class
        // bits are tested next, before the tests rely on the pointer.
        wall = static_cast<DestructionShape*>(scene->getChildAt(1));
        ASSERT_TRUE(wall->hasClassBits(EntityClassDestructionShape));
        // Registered before the scene joins physics, so that no entry can be missed.
        context->addTriggerReport(&triggers);
        context->addToPhysics(scene);
    }

    void run(u32 frames) {
        for (u32 frame = 0; frame < frames; ++frame) {
            context->simulate(16.666f);
            context->fetchResults();
            context->applyCommands(true);
            // Applies the moves that the step reported. It comes before the dust's time advances,
            // so the dust sees the pieces of this frame.
            UpdateableManager::getInstance().update(16.666f);
            if (dust != nullptr) dust->addSimulationTime(16.666f);
        }
    }

    // Dust from the wall's breaking joints and moving pieces.
    void raiseDust() {
        ParticleSystemDesc desc;
        desc.name = "dust";
        desc.maxCount = 5000;
        desc.destructionEmissionFlags = 1 | 2;
        desc.emitterShape = wall;
        dust = new ParticleSystem(desc, nullptr);
        dust->streamIn(&device, nullptr, nullptr);
        // The new shape goes into roots with the other nodes; dust remains a plain pointer for
        // run() and the tests.
        roots.emplace_back(new BkShape("dust", dust));
    }

    StreamQueue queue{64};
    TransformGroup* scene = nullptr;
    DestructionShape* wall = nullptr;
    TriggerLog triggers;
    RecordingRenderDevice device;
    // Stays null until raiseDust() is called, and run() skips it until then.
    ParticleSystem* dust = nullptr;
};

TEST_F(DestructionWallTest, StandsGluedBreaksUnderABlockAndShowsWholeWhenMoved) {
    const size_t pieces = wall->getActorMap().size();
    const size_t joints = wall->getJointMap().size();
    EXPECT_EQ(pieces, 12u);
    EXPECT_GT(joints, pieces); // glued to its neighbours and anchored
    raiseDust();

    run(300); // five seconds
    EXPECT_FALSE(wall->getDestructionGeometry().isBroken());
    EXPECT_EQ(wall->getJointMap().size(), joints);
    // A wall at rest breaks no joint and moves no piece, so it must raise no dust.
    EXPECT_TRUE(dust->getParticles().empty());

    RaycastHits hits;
    context->raycast({0.2f, 5.0f, 0.0f}, {0, -1, 0}, &hits, 100.0f, true, 0xFFFFFFFF, false);
    ASSERT_EQ(hits.hits.size(), 1u);
    EXPECT_EQ(hits.hits[0].first, wall);
    // The cut decides which cell lies under the ray, so any piece number from 1 to 12 will do.
    EXPECT_GE(hits.hits[0].second, 1);
    EXPECT_LE(hits.hits[0].second, 12);

    BkShape* const block = addShape("block", DynamicBody, {0.0f, 3.0f, -0.35f});
    bodyOf(block)->density = 500.0f; // 500 kg
    context->addToPhysics(block);
    // 240 frames are four seconds, time for the block to fall and the wall to give way.
    run(240);
    EXPECT_LT(wall->getJointMap().size(), joints);
    EXPECT_TRUE(wall->getDestructionGeometry().isBroken());
    bool pieceReported = false;
    for (const auto& [node, index] : triggers.entered)
        pieceReported = pieceReported || (node == wall && index >= 1 && index <= 12);
    EXPECT_TRUE(pieceReported);
    // Dust where the wall broke: about the wall and the ground before it, not elsewhere.
    ASSERT_FALSE(dust->getParticles().empty());
    for (const Particle& particle : dust->getParticles()) {
        EXPECT_LT(std::fabs(particle.position.x), 4.0f);
        EXPECT_GT(particle.position.y, -1.0f);
        EXPECT_LT(particle.position.y, 4.0f);
        EXPECT_LT(std::fabs(particle.position.z), 4.0f);
    }

    wall->setTranslation({5.0f, 0.0f, 0.0f});
    wall->getWorldTransform();
    EXPECT_FALSE(wall->getDestructionGeometry().isBroken());
    // The move rebuilds the wall whole, so the counts return to those taken before the block fell.
    EXPECT_EQ(wall->getActorMap().size(), pieces);
    EXPECT_EQ(wall->getJointMap().size(), joints);
}

} // namespace
