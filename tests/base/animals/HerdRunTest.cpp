/*
 * Runs a complete herd frame by frame and checks what can be observed from outside: positions,
 * current commands, child nodes and the navigation query in use. The HerdRun constructor takes the
 * herd through file writing, adding animals, asset delivery and a first update, so a test starts
 * with a populated herd. The first tests watch behaviour over long runs by day and by night. The
 * later ones remove animals, or delete or replace nodes the herd depends on, and then keep
 * updating it to show that it carries on.
 */
#include "HerdFixtures.h"
#include "base/scene/AudioSource.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr f32 FrameTime = 33.0f;

// Two types of ten animals on the 40 x 40 ground with two feeding places, the generator
// seeded.
struct HerdRun {
    // Declared before the herd so that it is destroyed after it; the herd's services point into
    // this fixture.
    HerdFixture fixture;
    std::unique_ptr<AnimalHusbandry> herd;
    // Positions after the first update, all of type 0 and then all of type 1, in the same order as
    // the number that forEachAnimal passes.
    std::vector<Vector3> starts;

    explicit HerdRun(bool buildMesh = true, f32 daytime = 43200000.0f) : fixture(buildMesh) {
        // The generator is shared by the whole process, so it is seeded before the herd is built;
        // draws made by earlier tests then have no influence on the run.
        RandomGenerator::getInstance().seed(4512);
        TempDir::write(fixture.dir.path("moo.wav"), "");
        HerdType cows;
        cows.audio = "<audio><yells minInterval=\"3000\" maxInterval=\"6000\">"
                     "<yell filename=\"moo.wav\"/></yells></audio>";
        HerdType sheep;
        // Replaces the default attributes as a whole. Without canSleep and the sleep times, the
        // cows are the one type here declared able to sleep.
        sheep.attributes = "radius=\"0.35\" slowingDistance=\"0.6\" canFeed=\"true\" "
                           "eatTimeMin=\"1000\" eatTimeMax=\"2000\" chewTimeMin=\"500\" "
                           "chewTimeMax=\"800\"";
        fixture.hasCamera = true;
        herd = fixture.make({cows, sheep});
        herd->setDaytime(daytime);
        herd->addFeedingPlace({10.0f, 0.0f, 30.0f}, {0.0f, 0.0f, 1.0f}, 10.0f);
        herd->addFeedingPlace({30.0f, 0.0f, 10.0f}, {1.0f, 0.0f, 0.0f}, 4.0f);
        herd->addAnimalEntities(10, 0);
        herd->addAnimalEntities(10, 1);
        // The animals were added before their assets arrived. Delivery and one update have to come
        // before the starting positions are read below, since the loops there run over the animals
        // that exist by then.
        fixture.deliverAssets();
        herd->update(FrameTime);
        for (u32 t = 0; t < 2; ++t)
            for (u32 i = 0; i < herd->getAnimalCount(t); ++i)
                starts.push_back(herd->getAnimal(t, i).state.position);
    }

    // Passes each animal with a running number, t * 10 + i, so animal 3 of type 1 gets 13. The
    // number matches an index into starts only while type 0 has its ten animals.
    template <class Check>
    void forEachAnimal(Check check) {
        for (u32 t = 0; t < 2; ++t)
            for (u32 i = 0; i < herd->getAnimalCount(t); ++i) check(herd->getAnimal(t, i), t * 10 + i);
    }
};

// Looks for a polygon in a box reaching 0.2 sideways and 2 up and down, then demands that the
// nearest point lies within 0.05 horizontally. An animal 0.1 beside the mesh edge finds a polygon
// and still fails. The height difference is left out of the distance.
bool isOnMesh(const DetourNavigationMeshQuery& query, const Vector3& position) {
    const f32 extents[3] = {0.2f, 2.0f, 0.2f};
    dtPolyRef polygon = 0;
    f32 nearest[3];
    query.getNavMeshQuery()->findNearestPoly(&position.x, extents, &query.getDefaultFilter(), &polygon,
                                             nearest);
    // The polygon is tested first because nearest holds no result when nothing was found.
    return polygon != 0 && std::hypot(nearest[0] - position.x, nearest[2] - position.z) < 0.05f;
}

TEST(HerdRun, AnimalsWanderGrazeAndFeedOnTheMesh) {
    HerdRun run;
    ASSERT_EQ(run.herd->getAnimalCount(0), 10u);
    ASSERT_EQ(run.herd->getAnimalCount(1), 10u);
    const DetourNavigationMeshQuery& query = *run.fixture.navigationNode->getQuery();
    bool fedFacingThePlace = false;
    u32 grazingSeen = 0;
    u32 offMesh = 0;
    f32 closest = 1e9f;
    // 3000 frames of 33 advance the herd by 99000, and each frame checks all twenty animals.
    for (u32 frame = 0; frame < 3000; ++frame) {
        run.herd->update(FrameTime);
        run.forEachAnimal([&](AnimalEntity& animal, u32) {
            offMesh += isOnMesh(query, animal.state.position) ? 0 : 1;
            const auto& command = animal.locomotion.getCommand();
            // A graze command counts only while the locomotion is still busy with it.
            if (command.kind == AnimalLocomotionCommand::Graze && animal.locomotion.isBusy()) {
                ++grazingSeen;
                const i32 place = animal.state.feedingPlaceIndex;
                // A negative index means no feeding place and must not reach the array access
                // below.
                if (place >= 0) {
                    const FeedingPlace& feeding = run.herd->getWorld().feedingPlaces[place];
                    // The flag latches, so one animal in one frame is enough. With unit vectors, a
                    // dot product above 0.99 means facing within about 8 degrees of the place's
                    // direction.
                    fedFacingThePlace |= horizontalDistance(animal.state.position, feeding.position) < 0.15f &&
                                         dotProduct(animal.state.heading, feeding.direction) > 0.99f;
                }
            }
        });
        // Spacing among standing animals of the sheep, whose targets were free spots.
        if (frame % 100 == 99) {
            // Runs on frames 99, 199 and so on up to 2999, which gives 30 samples of 45 pairs.
            // Starting j at i + 1 avoids comparing an animal with itself, which would give a
            // distance of 0.
            for (u32 i = 0; i < 10; ++i)
                for (u32 j = i + 1; j < 10; ++j)
                    closest = std::min(closest, horizontalDistance(run.herd->getAnimal(1, i).state.position,
                                                                   run.herd->getAnimal(1, j).state.position));
        }
    }
    EXPECT_EQ(offMesh, 0u);
    EXPECT_GT(grazingSeen, 0u);
    EXPECT_TRUE(fedFacingThePlace);
    u32 moved = 0;
    run.forEachAnimal([&](AnimalEntity& animal, u32 n) {
        moved += horizontalDistance(animal.state.position, run.starts[n]) > 1.0f ? 1 : 0;
    });
    // Two of the twenty animals may end within 1 unit of where they started, since wandering can
    // lead back.
    EXPECT_GE(moved, 18u);
    EXPECT_GT(closest, 0.2f);
}

TEST(HerdRun, NothingGrazesAtNight) {
    // The daytime is the one difference from the default setup.
    HerdRun run(true, 80000000.0f);
    u32 eating = 0;
    u32 sleeping = 0;
    for (u32 frame = 0; frame < 1500; ++frame) {
        run.herd->update(FrameTime);
        run.forEachAnimal([&](AnimalEntity& animal, u32) {
            // Unlike the daytime test this does not ask whether the locomotion is busy, so a graze
            // or chew command fails the test even when it is idle.
            const u32 kind = animal.locomotion.getCommand().kind;
            eating += kind == AnimalLocomotionCommand::Graze || kind == AnimalLocomotionCommand::Chew;
            sleeping += kind == AnimalLocomotionCommand::Sleep;
        });
    }
    EXPECT_EQ(eating, 0u);
    EXPECT_GT(sleeping, 0u);
}

TEST(HerdRun, RemovingTheAnimalsLeavesOnlyTheHerdsSounds) {
    HerdRun run;
    for (u32 frame = 0; frame < 100; ++frame) run.herd->update(FrameTime);
    run.herd->removeAnimalEntities(10, 0);
    // Asks for more animals than the ten that exist; the request is expected to remove those ten
    // and no more.
    run.herd->removeAnimalEntities(25, 1);
    TransformGroup* const root = run.herd->getRootNode();
    // An assertion that ends the test, because the next line reads child 0.
    ASSERT_EQ(root->getNumChildren(), 1u);
    EXPECT_STREQ(root->getChildAt(0)->getName(), "AnimalYellAudio");
    // An update with no animals left has to pass as well.
    run.herd->update(FrameTime);
}

TEST(HerdRun, UnbuiltMeshStillEndsEveryFrame) {
    HerdRun run(false);
    // The animals are created even though there is no mesh to place them on.
    EXPECT_EQ(run.herd->getAnimalCount(0), 10u);
    for (u32 frame = 0; frame < 300; ++frame) run.herd->update(FrameTime);
    run.forEachAnimal([&](AnimalEntity& animal, u32) { EXPECT_FALSE(animal.locomotion.isBusy()); });
}

TEST(HerdRun, DeletingTheNavigationNodeMidRunStopsTheWalks) {
    HerdRun run;
    for (u32 frame = 0; frame < 200; ++frame) run.herd->update(FrameTime);
    // The herd must drop its query as part of the deletion: the check below comes before the next
    // update, which would otherwise use a freed query.
    delete run.fixture.navigationNode;
    run.fixture.navigationNode = nullptr;
    EXPECT_EQ(run.herd->getWorld().navigationQuery, nullptr);
    for (u32 frame = 0; frame < 600; ++frame) run.herd->update(FrameTime);
}

TEST(HerdRun, ANewMeshOnTheNavigationNodeIsTakenUp) {
    HerdRun run;
    for (u32 frame = 0; frame < 100; ++frame) run.herd->update(FrameTime);
    NavigationMeshScenegraphNode& node = *run.fixture.navigationNode;
    // Built from the same polygons, so the ground is unchanged and only the navigation mesh object
    // is new. The herd has one update to switch to the node's current query.
    node.setNavigationMesh(toNavigationMesh(*run.fixture.polyMesh));
    run.herd->update(FrameTime);
    EXPECT_EQ(run.herd->getWorld().navigationQuery, node.getQuery());
    for (u32 frame = 0; frame < 300; ++frame) run.herd->update(FrameTime);
}

TEST(HerdRun, DeletingTheViewportRootStopsTheHerd) {
    HerdRun run;
    for (u32 frame = 0; frame < 50; ++frame) run.herd->update(FrameTime);
    run.fixture.viewportRoot.reset();
    // The navigation node was a child of the root and went with it, so the pointer is cleared.
    run.fixture.navigationNode = nullptr;
    EXPECT_EQ(run.herd->getRootNode(), nullptr);
    run.herd->update(FrameTime);
    run.herd->addAnimalEntities(3, 0);
    // Zero covers both the ten earlier animals and the three just asked for: without a root the
    // herd keeps none and accepts none.
    EXPECT_EQ(run.herd->getAnimalCount(0), 0u);
}

} // namespace
