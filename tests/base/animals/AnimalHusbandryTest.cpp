/*
 * Runs whole herds built from XML descriptions, from the reading of the types to the deletion of
 * single nodes or the entire herd. A herd first asks for one asset per type and only counts the
 * animals wanted; the tests play the loader by calling the stored callbacks, after which an update
 * creates the animals. From then on adding and removing work at once. HerdFixture supplies the
 * files, services, camera and captured callbacks, and has to outlive the herd that uses them.
 * Several tests delete scene nodes directly and check that the herd drops its own references.
 */
#include "HerdFixtures.h"
#include "base/scene/AudioSource.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(AnimalHusbandry, ThreeAnimalElementsGiveTwoTypes) {
    HerdFixture f;
    auto herd = f.make({HerdType(), HerdType(), HerdType()});
    // A herd holds two types at most: the third element is left out, requests no asset and does
    // not make the herd invalid.
    EXPECT_EQ(herd->getNumAnimalTypes(), 2u);
    EXPECT_TRUE(herd->isValid());
    EXPECT_EQ(f.requestedAssets.size(), 2u);
    EXPECT_EQ(f.requestedAssets[0], f.dir.path("animal.y3d"));
    EXPECT_NE(herd->getClassBits() & AnimalHusbandry::ClassBit, 0u);
    EXPECT_EQ(herd->getScriptClassId(), 29u);
    EXPECT_EQ(herd->getRootNode()->getParent(), f.viewportRoot.get());
    EXPECT_STREQ(herd->getRootNode()->getName(), "herd");
}

TEST(AnimalHusbandry, AbsentKeysGiveZero) {
    HerdFixture f;
    HerdType type;
    type.attributes = "radius=\"0.7\" sleepTimeMin=\"100\" canFeed=\"TRUE\"";
    auto herd = f.make({type});
    const AnimalWorld& world = herd->getWorld();
    EXPECT_EQ(world.sleepTimeMin, 100.0f);
    EXPECT_EQ(world.sleepTimeMax, 0.0f);
    EXPECT_EQ(world.eatTimeMax, 0.0f);
    EXPECT_FALSE(world.canEatDuringNight);
    const Animal& animal = herd->getAnimalType(0);
    EXPECT_EQ(animal.radius, 0.7f);
    EXPECT_EQ(animal.slowingDistance, 0.0f);
    EXPECT_FALSE(animal.canFeed); // only exactly "true"
    // Absent indices are -1 and not zero, because 0 is a valid index.
    EXPECT_EQ(animal.proxyIndex, -1);
    EXPECT_EQ(animal.moverIndex, -1);
    EXPECT_EQ(animal.meshIndex, 1);
    EXPECT_TRUE(animal.walkSound.fileName.empty());
    EXPECT_EQ(animal.locomotion.maxSpeed, 0.05f);
}

// Values above 256 are cut to 256 with a warning. A number too large for an int is first held at
// 2147483647, so the warning names that and not the digits in the file. A negative size becomes 0
// without a warning.
TEST(AnimalHusbandry, AtlasSizesAreBoundedWithAWarning) {
    const struct {
        const char* given;
        u32 kept;
        const char* warned; // the count the warning names, or null for none
    } cases[] = {{"4", 4, nullptr},        {"256", 256, nullptr},
                 {"257", 256, "257"},      {"65536", 256, "65536"},
                 {"99999999999", 256, "2147483647"}, {"-3", 0, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        HerdFixture f;
        HerdType type;
        type.assets = std::string("<assets filename=\"animal.y3d\" skeletonIndex=\"0\" "
                                  "meshIndex=\"1\"><texture multi=\"true\" tileU=\"") +
                      c.given + "\" tileV=\"" + c.given + "\"/></assets>";
        RecordingLogSink log;
        auto herd = f.make({type});
        const Animal& animal = herd->getAnimalType(0);
        EXPECT_EQ(animal.tileU, c.kept);
        EXPECT_EQ(animal.tileV, c.kept);
        // Both directions are checked alone, since each has a warning of its own.
        for (const char* key : {"tileU", "tileV"}) {
            const std::string warning = std::string("Warning: Animal type 0: texture ") + key + " ";
            const std::size_t at = log.joined().find(warning);
            if (c.warned == nullptr) {
                EXPECT_EQ(at, std::string::npos) << log.joined();
                continue;
            }
            EXPECT_NE(log.joined().find(warning + c.warned + " is above 256; 256 is used.\n"),
                      std::string::npos)
                << log.joined();
        }
    }
}

TEST(AnimalHusbandry, InvalidFilesAndTypes) {
    HerdFixture f;
    RecordingLogSink log;
    auto missing = std::make_unique<AnimalHusbandry>("missing", f.navigationNode,
                                                     f.dir.path("none.xml").c_str(), 5.0f, false,
                                                     f.services());
    EXPECT_FALSE(missing->isValid());
    EXPECT_NE(log.joined().find("Error: Can't load file '" + f.dir.path("none.xml") + "'.\n"),
              std::string::npos);
    HerdType noAssets;
    noAssets.assets.clear();
    HerdType noLocomotion;
    noLocomotion.locomotion.clear();
    // One incomplete type is enough to make the whole herd invalid, even beside a complete one.
    for (const HerdType& type : {noAssets, noLocomotion}) {
        auto herd = f.make({HerdType(), type});
        EXPECT_FALSE(herd->isValid());
        // An invalid herd does not even record the wish: the pending count stays 0 for the
        // complete type as well.
        herd->addAnimalEntities(3, 0);
        EXPECT_EQ(herd->getPendingAnimals(0), 0u);
    }
}

TEST(AnimalHusbandry, PendingAnimalsAppearAfterTheLastAsset) {
    HerdFixture f;
    auto herd = f.make({HerdType(), HerdType()});
    herd->addAnimalEntities(30, 0);
    herd->addAnimalEntities(3, 1);
    herd->removeAnimalEntities(1, 1);
    herd->addAnimalEntities(2, 5); // no such type: ignored
    EXPECT_EQ(herd->getPendingAnimals(0), 30u);
    EXPECT_EQ(herd->getPendingAnimals(1), 2u);
    // With only the first asset there, the next update must make no animals, not even of the type
    // that could already have them.
    f.assetCallbacks[0]->onLoaded(HerdFixture::makeAsset());
    herd->update(16.0f);
    EXPECT_FALSE(herd->areAnimalsReady());
    EXPECT_EQ(herd->getAnimalCount(0), 0u);
    f.assetCallbacks[1]->onLoaded(HerdFixture::makeAsset());
    herd->update(16.0f);
    EXPECT_TRUE(herd->areAnimalsReady());
    // The 30 wanted animals are cut to 25, the most a type can have. Pending counts are not cut,
    // as the 30 above shows.
    EXPECT_EQ(herd->getAnimalCount(0), 25u);
    EXPECT_EQ(herd->getAnimalCount(1), 2u);
    // That update ticked no tree.
    EXPECT_EQ(herd->getAnimal(0, 0).scheduler.getTickNumber(), 0u);
    herd->update(16.0f);
    EXPECT_EQ(herd->getAnimal(0, 0).scheduler.getTickNumber(), 1u);
    herd->addAnimalEntities(4, 1);
    // With the herd ready no update is needed: 2 + 4 = 6 animals at once.
    EXPECT_EQ(herd->getAnimalCount(1), 6u);
    // Asking for more than there are removes all six and stops at zero.
    herd->removeAnimalEntities(10, 1);
    EXPECT_EQ(herd->getAnimalCount(1), 0u);
    // The callbacks go before the herd here, so its destructor must not reach for them.
    f.assetCallbacks.clear();
}

TEST(AnimalHusbandry, LateAssetOfADestroyedHusbandryIsDeleted) {
    HerdFixture f;
    auto herd = f.make({HerdType()});
    herd.reset();
    // The callback outlives the herd. False tells that the asset was not taken over, since no herd
    // is left to hold it.
    EXPECT_FALSE(f.assetCallbacks[0]->onLoaded(HerdFixture::makeAsset()));
}

// The asset scene is an object with an id that a script can delete: the herd then lets go of
// it and makes no more animals of the type, and its end does not delete it again.
TEST(AnimalHusbandry, AssetDeletedFromOutsideIsLetGo) {
    HerdFixture f;
    auto herd = f.makeReady({HerdType()}, {2});
    ASSERT_NE(herd->getAnimalType(0).assetRoot, nullptr);
    // The herd has to learn of this from the node itself, as no method of the herd is called.
    delete herd->getAnimalType(0).assetRoot;
    EXPECT_EQ(herd->getAnimalType(0).assetRoot, nullptr);
    herd->addAnimalEntities(3, 0);
    herd->update(16.0f);
    // The two animals made earlier do not depend on the asset scene and stay.
    EXPECT_EQ(herd->getAnimalCount(0), 2u);
    herd.reset();
}

// The loader deletes each request's callback once, whether it told it a root, told it of a
// failure, or dropped it untold at shutdown; the herd must not reach the callback after that,
// neither while it runs nor when it is deleted. A type whose asset fails keeps the whole
// herd without animals.
TEST(AnimalHusbandry, AFailedOrDroppedAssetLoadLeavesTheHerdWithoutAnimals) {
    const struct {
        u32 failingType;
        bool told; // the callback hears of the failure before it is deleted
    } cases[] = {{1, true}, {0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.failingType << (c.told ? " told" : " dropped"));
        HerdFixture f;
        RecordingLogSink log;
        auto herd = f.make({HerdType(), HerdType()});
        herd->addAnimalEntities(3, 0);
        herd->addAnimalEntities(2, 1);
        const u32 other = 1 - c.failingType;
        // True means that the herd has taken the asset over; the null in the next call is how a
        // failure is told.
        EXPECT_TRUE(f.assetCallbacks[other]->onLoaded(HerdFixture::makeAsset()));
        if (c.told) {
            EXPECT_FALSE(f.assetCallbacks[c.failingType]->onLoaded(nullptr));
        }
        // Clearing the list deletes both callbacks. For a dropped load this is all that happens,
        // with no call before it.
        f.assetCallbacks.clear();
        for (int frame = 0; frame < 3; ++frame) herd->update(16.0f);
        EXPECT_FALSE(herd->areAnimalsReady());
        EXPECT_EQ(herd->getAnimalCount(0), 0u);
        EXPECT_EQ(herd->getAnimalCount(1), 0u);
        // The wish stays on record although it will not be met.
        EXPECT_EQ(herd->getPendingAnimals(0), 3u);
        EXPECT_NE(herd->getAnimalType(other).assetRoot, nullptr);
        const std::string failure = "Error: Animal husbandry 'herd': the asset of animal type " +
                                    std::to_string(c.failingType) + " did not load ('" +
                                    f.dir.path("animal.y3d") + "'); the herd gets no animals.\n";
        // The error appears only if the callback was told of the failure; a dropped load writes no
        // such line.
        EXPECT_EQ(log.joined().find(failure) != std::string::npos, c.told) << log.joined();
        herd.reset();
    }
}

// Four threats fit. After the fourth report the priorities are 5, 3, 5, 5. The 9 lies outside the
// area and is dropped whatever its priority. The first 4 replaces the 3 at index 1, and the second
// 4 is not above the lowest priority, now 4, so it is dropped.
TEST(AnimalHusbandry, ThreatsReplaceLowerPrioritiesWithinTheWidenedArea) {
    HerdFixture f;
    HerdType type;
    type.attributes += " handleThreats=\"true\"";
    auto herd = f.make({type});
    AnimalWorld& world = herd->getWorld();
    const f32 top = world.area.max.y;
    // The area reaches 50 units below the lowest point of the navigation mesh.
    EXPECT_NEAR(world.area.min.y, f.navigationNode->getNavigationMesh()->getMinimumBound().y - 50.0f, 1e-3f);
    const struct {
        Vector3 position;
        f32 radius;
        u32 priority;
        u32 count;
        u32 replacedIndex; // 4: none
    } reports[] = {{{10, 0, 10}, 1, 5, 1, 4},       {{10, 0, 10}, 1, 3, 2, 4},
                   {{10, 0, 10}, 1, 5, 3, 4},       {{10, top + 0.5f, 10}, 1, 5, 4, 4},
                   {{10, top + 2.0f, 10}, 1, 9, 4, 4}, // outside the area
                   {{10, 0, 10}, 1, 4, 4, 1},       // above the second (3), below the first (5)
                   {{10, 0, 10}, 1, 4, 4, 4}};      // equal to the lowest: dropped
    for (const auto& r : reports) {
        herd->reportAnimalThreat(r.position, r.radius, r.priority);
        EXPECT_EQ(world.threatCount, r.count) << r.priority;
        if (r.replacedIndex < 4) {
            EXPECT_EQ(world.threats[r.replacedIndex].priority, r.priority);
        }
    }
    EXPECT_EQ(world.threats[0].priority, 5u);
    EXPECT_EQ(world.threats[1].priority, 4u);
    // With handling switched off a report is ignored even though the list is empty.
    world.handleThreats = false;
    world.threatCount = 0;
    herd->reportAnimalThreat({10, 0, 10}, 1, 1);
    EXPECT_EQ(world.threatCount, 0u);
}

TEST(AnimalHusbandry, FeedingAndMilkingPlaces) {
    HerdFixture f;
    auto herd = f.make({HerdType()});
    // The return value is the index of the new place, counted from 0.
    EXPECT_EQ(herd->addFeedingPlace({1, 0, 1}, {0, 0, 1}, 3.0f), 0u);
    for (u32 i = 1; i < 25; ++i) EXPECT_EQ(herd->addFeedingPlace({1, 0, 1}, {0, 0, 1}, 3.0f), i);
    // A 26th place is not added: the answer is 0 and the count stays at 25.
    EXPECT_EQ(herd->addFeedingPlace({1, 0, 1}, {0, 0, 1}, 3.0f), 0u);
    EXPECT_EQ(herd->getWorld().feedingPlaceCount, 25u);
    // Index 25 is one past the last place and must change nothing; 24 is the last valid one.
    herd->updateFeedingPlace(25, 9.0f);
    herd->updateFeedingPlace(24, 9.0f);
    EXPECT_EQ(herd->getWorld().feedingPlaces[24].amount, 9.0f);
    const u32 children = herd->getRootNode()->getNumChildren();
    EXPECT_EQ(herd->addMilkingPlace({0, 0, 0}, {1, 0, 0}, {2, 0, 4}, {1, 0, 0}), 0u);
    // There is room for one milking place. A second call leaves the first as it is, which the z of
    // 4 below shows.
    EXPECT_EQ(herd->addMilkingPlace({9, 0, 9}, {1, 0, 0}, {9, 0, 9}, {1, 0, 0}), 0u);
    EXPECT_EQ(herd->getWorld().milkingPlace.position2.z, 4.0f);
    // The milking place adds a single child, the robot's sound, which is the last in the list and
    // is fetched by that position.
    ASSERT_EQ(herd->getRootNode()->getNumChildren(), children + 1);
    auto* const robot = static_cast<AudioSource*>(herd->getRootNode()->getChildAt(children));
    EXPECT_STREQ(robot->getName(), "MilkRobotAudio");
    EXPECT_FALSE(robot->isVisible());
    // The sound stands midway between the two positions: z is (0 + 4) / 2 = 2.
    EXPECT_EQ(robot->getTranslation().z, 2.0f);
    TransformGroup doors[4] = {TransformGroup("e1"), TransformGroup("e2"), TransformGroup("x1"),
                               TransformGroup("x2")};
    doors[1].setRotation({0.0f, 0.5f, 0.0f});
    doors[2].setTranslation({4.0f, 0.0f, 0.0f});
    // There is no milking place 1, so these doors are ignored and no sound is made.
    herd->setMilkingPlaceDoors(1, &doors[0], &doors[1], 1.0f, &doors[2], &doors[3], 2.0f);
    EXPECT_EQ(herd->getRootNode()->getNumChildren(), children + 1);
    herd->setMilkingPlaceDoors(0, &doors[0], &doors[1], 1.0f, &doors[2], &doors[3], 2.0f);
    // Two more children: one sound for the entry doors and one for the exit doors.
    EXPECT_EQ(herd->getRootNode()->getNumChildren(), children + 3);
    // The closed angle is the door's rotation about y at the moment of the call, so doors must be
    // handed over closed.
    EXPECT_EQ(herd->getWorld().milkingPlace.entryDoor2ClosedAngle, 0.5f);
    // The exit doors stand at x = 4 and x = 0, and their sound is placed midway.
    EXPECT_EQ(herd->getWorld().milkingPlace.exitDoorSound->getTranslation().x, 2.0f);
}

TEST(AnimalHusbandry, OccupancyCountsOtherAnimalsTheirTargetsAndFeedingPlaces) {
    HerdFixture f;
    auto herd = f.makeReady({HerdType()}, {2});
    ASSERT_EQ(herd->getAnimalCount(0), 2u);
    AnimalState& a = herd->getAnimal(0, 0).state;
    AnimalState& b = herd->getAnimal(0, 1).state;
    // Position and target are both set because either one alone makes a spot occupied.
    a.position = {5, 0, 5};
    a.target.position = {5, 0, 5};
    b.position = {30, 0, 30};
    b.target.position = {15, 0, 5};
    herd->addFeedingPlace({5, 0, 30}, {0, 0, 1}, 1.0f);
    // radius 0.5 both: limit r^2 + rb^2 = 0.5 (not (r + rb)^2 = 1).
    const struct {
        Vector3 p;
        u32 asking;
        bool occupied;
    } cases[] = {{{5, 9, 5.6f}, 1, true},   {{5, 0, 5.75f}, 1, false},
                 {{5, 0, 5.6f}, 0, false},  {{15, 0, 5.7f}, 0, true},
                 {{30, 0, 30.5f}, 0, true}, {{5, 0, 30.71f}, 0, false},
                 {{5, 0, 30.6f}, 0, true}};
    // Only x and z count: the first case is 9 units higher and still occupied, as 0.6^2 = 0.36 is
    // below 0.5, while 0.75^2 = 0.5625 is not. The third case asks for animal 0 itself, whose own
    // position and target are ignored. Around the feeding place, 0.71^2 = 0.5041 is just free.
    for (const auto& c : cases)
        EXPECT_EQ(herd->isPositionOccupied(c.p, 0.5f, 0, c.asking), c.occupied) << c.p.x << " " << c.p.z;
}

TEST(AnimalHusbandry, YellsByDaytimeAndCamera) {
    HerdFixture f;
    TempDir::write(f.dir.path("moo.wav"), "");
    HerdType type;
    type.audio = "<audio><yells minInterval=\"1000\" maxInterval=\"1000\" volume=\"1\" range=\"40\">"
                 "<yell filename=\"moo.wav\"/><yell/></yells></audio>";
    auto herd = f.makeReady({type}, {5});
    // The second yell element names no file and gives no sound.
    ASSERT_EQ(herd->getYellCount(0), 1u);
    AudioSource* const yell = herd->getYellSound(0, 0);
    EXPECT_STREQ(yell->getName(), "AnimalYellAudio");
    EXPECT_EQ(yell->getLoops(), 1u);
    EXPECT_EQ(yell->getParent(), herd->getRootNode());
    // Yells need a camera and daytime, both ends included. 79200008 is the next 32-bit float after
    // 79200000, and 17999998 the last one before 18000000, so the limits are tested as closely as
    // the type allows.
    const struct {
        bool camera;
        f32 daytime;
        bool yells;
    } cases[] = {{false, 43200000.0f, false}, {true, 79200000.0f, true},
                 {true, 79200008.0f, false}, {true, 17999998.0f, false}, {true, 18000000.0f, true}};
    for (const auto& c : cases) {
        f.hasCamera = c.camera;
        herd->setDaytime(c.daytime);
        // Hidden before each round, so being visible afterwards proves that this update started
        // the sound.
        yell->setVisibility(false);
        const u32 cursor = herd->getYellAnimalCursor(0);
        // 20000 ms is far beyond the interval of 1000, so the timer has run out in every round and
        // only camera and daytime decide.
        herd->update(20000.0f);
        EXPECT_EQ(yell->isVisible(), c.yells) << c.daytime;
        EXPECT_EQ(herd->getYellAnimalCursor(0) != cursor, c.yells) << c.daytime;
        if (c.yells) {
            // Five of 25 animals: 0.8 of the interval.
            EXPECT_NEAR(herd->getYellTimer(0), 800.0f, 0.01f);
            const Vector3 at = herd->getAnimal(0, herd->getYellAnimalCursor(0)).state.position;
            // The sound is placed one unit above the animal that the cursor now names.
            EXPECT_FLOAT_EQ(yell->getTranslation().y, at.y + 1.0f);
        }
    }
    f.camera = {500.0f, 0.0f, 500.0f}; // far away
    // Noon, so the distance of the camera is the only thing left that can keep the herd silent.
    herd->setDaytime(43200000.0f);
    yell->setVisibility(false);
    herd->update(20000.0f);
    EXPECT_FALSE(yell->isVisible());
}

TEST(AnimalHusbandry, DestroyingAnAnimalReleasesItsFeedingPlace) {
    HerdFixture f;
    auto herd = f.makeReady({HerdType()}, {1});
    herd->addFeedingPlace({20, 0, 20}, {0, 0, 1}, 5.0f);
    AnimalEntity& animal = herd->getAnimal(0, 0);
    // Set by hand, as a pick would do it: the flag in the world and the index in the animal belong
    // together.
    herd->getWorld().feedingPlaces[0].reserved = true;
    animal.state.feedingPlaceIndex = 0;
    herd->removeAnimalEntities(1, 0);
    EXPECT_FALSE(herd->getWorld().feedingPlaces[0].reserved);
    // With the animal's nodes gone the root is empty, which also shows that a feeding place adds
    // no node.
    EXPECT_EQ(herd->getRootNode()->getNumChildren(), 0u);
}

// An animal whose node is deleted from outside leaves the herd: the ones after it move up
// in order with their new indices, and the next animal made takes the record it left.
TEST(AnimalHusbandry, AnimalWhoseNodeIsDeletedLeavesTheHerd) {
    HerdFixture f;
    auto herd = f.makeReady({HerdType()}, {4});
    herd->addFeedingPlace({20, 0, 20}, {0, 0, 1}, 5.0f);
    // Thirty frames of 33 ms give the animals about a second to move, so the positions noted next
    // are those of a running herd.
    for (u32 frame = 0; frame < 30; ++frame) herd->update(33.0f);
    std::vector<Vector3> positions;
    for (u32 i = 0; i < 4; ++i) positions.push_back(herd->getAnimal(0, i).state.position);
    // This reference stays valid after the animal is gone, because records keep their address and
    // only their order in the herd changes.
    AnimalEntity& second = herd->getAnimal(0, 1);
    herd->getWorld().feedingPlaces[0].reserved = true;
    second.state.feedingPlaceIndex = 0;
    delete second.meshNode;
    EXPECT_FALSE(second.isLive());
    EXPECT_EQ(second.skeletonNode, nullptr);
    EXPECT_FALSE(herd->getWorld().feedingPlaces[0].reserved);
    ASSERT_EQ(herd->getAnimalCount(0), 3u);
    // Two nodes for each of the three animals left, the mesh and the skeleton.
    EXPECT_EQ(herd->getRootNode()->getNumChildren(), 6u); // the skeleton went with the mesh
    for (u32 i = 0; i < 3; ++i) {
        const AnimalEntity& animal = herd->getAnimal(0, i);
        EXPECT_TRUE(animal.isLive());
        EXPECT_EQ(animal.state.indexInType, i);
        // Index 1 was removed, so 0 keeps its place and the new 1 and 2 are the old 2 and 3.
        const Vector3& before = positions[i < 1 ? i : i + 1];
        EXPECT_EQ(animal.state.position.x, before.x);
        EXPECT_EQ(animal.state.position.z, before.z);
    }
    // The shortened herd has to run on without touching the record that was let go.
    for (u32 frame = 0; frame < 30; ++frame) herd->update(33.0f);
    herd->addAnimalEntities(1, 0);
    EXPECT_EQ(&herd->getAnimal(0, 3), &second);
    EXPECT_TRUE(second.isLive());
    EXPECT_EQ(second.state.indexInType, 3u);
    // Deleting the skeleton has the same effect as deleting the mesh. The last animal goes first,
    // so the second deletion finds three animals and leaves two.
    delete herd->getAnimal(0, 3).skeletonNode;
    delete herd->getAnimal(0, 0).skeletonNode;
    EXPECT_EQ(herd->getAnimalCount(0), 2u);
    herd->update(33.0f);
    // The root takes the nodes of all remaining animals with it. The herd object lives on, and
    // updating it must do no harm.
    delete herd->getRootNode();
    EXPECT_EQ(herd->getAnimalCount(0), 0u);
    herd->update(33.0f);
    // Nothing would hold sounds made now.
    EXPECT_EQ(herd->addMilkingPlace({1, 0, 1}, {0, 0, 1}, {3, 0, 1}, {0, 0, 1}), 0u);
    EXPECT_EQ(herd->getWorld().milkingPlace.robotSound, nullptr);
}

TEST(AnimalHusbandry, AssetWithoutTheNamedChildrenMakesNoAnimals) {
    HerdFixture f;
    HerdType type;
    // Index 7 names no child of the asset, so the type has no mesh to copy. The load itself
    // succeeds, and the herd reports the problem as a warning and stays empty.
    type.assets = "<assets filename=\"animal.y3d\" skeletonIndex=\"0\" meshIndex=\"7\"/>";
    RecordingLogSink log;
    auto herd = f.makeReady({type}, {3});
    EXPECT_EQ(herd->getAnimalCount(0), 0u);
    EXPECT_NE(log.joined().find("Warning: Animal type 0"), std::string::npos);
}

} // namespace
