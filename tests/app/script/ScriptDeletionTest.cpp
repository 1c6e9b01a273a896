// `delete` of objects that the engine still owns or still refers to, in the running sample
// game: objects no script created are refused with the log line and keep working; objects a
// script created and handed to the engine are let go of by the engine. Each case touches
// the owner afterwards (its script functions and game frames), under AddressSanitizer.

#include "SweptGame.h"

#include "base/core/Entity.h"
#include "base/core/EntityManager.h"

#include <gtest/gtest.h>

namespace {

constexpr u32 SampleClassId = 10;
constexpr u32 CharacterSetClassId = 9;
constexpr u32 AnimalHusbandryClassId = 29;
constexpr u32 NavigationMeshClassId = 22;

// The id of the game's first entity of the script class, or 0.
u32 firstOfClass(u32 classId) {
    std::vector<Entity*> entities;
    EntityManager::getInstance().getEntityList(entities);
    u32 first = 0;
    for (const Entity* entity : entities)
        if (entity->getScriptClassId() == classId && (first == 0 || entity->getId() < first))
            first = entity->getId();
    return first;
}

void setGlobalId(SweptGame& game, const char* name, u32 id) {
    lua_pushnumber(game.state(), id);
    lua_setglobal(game.state(), name);
}

std::string refusal(u32 id) {
    return "Error: Can't delete object " + std::to_string(id) + ", it was not created by a script\n";
}

void deleteOwnedObjects(SweptGame& game) {
    // The sample of an audio source belongs to the source: refused, and both keep working.
    ASSERT_TRUE(game.run("source = createAudioSource('bell', 'data/sounds/cowbell.wav', 40, 8, 1, 0)\n"
                         "link(getRootNode(), source)\n"
                         "sample = getAudioSourceSample(source)\n"
                         "assert(sample ~= 0 and getClassName(sample) == 'Sample')\n"
                         "duration = getSampleDuration(sample)\n"
                         "delete(sample)"));
    lua_getglobal(game.state(), "sample");
    const u32 sample = static_cast<u32>(lua_tonumber(game.state(), -1));
    lua_pop(game.state(), 1);
    EXPECT_EQ(game.log.joined(), refusal(sample));
    game.frames(3);
    EXPECT_TRUE(game.run("assert(getAudioSourceSample(source) == sample)\n"
                         "assert(getSampleDuration(sample) == duration)\n"
                         "setSampleVolume(sample, 0.5)\n"
                         "assert(math.abs(getSampleVolume(sample) - 0.5) < 1e-6)"));

    // The character set of an animated node belongs to the node.
    const u32 characterSet = firstOfClass(CharacterSetClassId);
    ASSERT_NE(characterSet, 0u);
    setGlobalId(game, "characterSet", characterSet);
    game.log.pieces.clear();
    EXPECT_TRUE(game.run("clips = getAnimNumOfClips(characterSet)\ndelete(characterSet)"));
    EXPECT_EQ(game.log.joined(), refusal(characterSet));
    game.frames(3);
    EXPECT_TRUE(game.run("assert(getAnimNumOfClips(characterSet) == clips)\n"
                         "enableAnimTrack(characterSet, 0)\n"
                         "assert(isAnimTrackEnabled(characterSet, 0))"));

}

// Nodes of the sample herd's sheep (a skeleton and a mesh each under the herd's node): a
// sheep whose mesh goes leaves the herd with its skeleton, one whose animated body goes
// walks on without it.
void deleteAnimalNodes(SweptGame& game) {
    game.log.pieces.clear();
    EXPECT_TRUE(game.run("herdNode = getChild(getRootNode(), 'sheepHerd')\n"
                         "herdNodes = getNumOfChildren(herdNode)\n"
                         "assert(herdNodes >= 4)\n"
                         "delete(getChild(getChildAt(herdNode, 0), 'body'))\n"
                         "delete(getChildAt(herdNode, 3))\n"
                         "assert(getNumOfChildren(herdNode) == herdNodes - 2)"));
    EXPECT_EQ(game.log.joined(), "");
    game.frames(30);
    EXPECT_TRUE(game.run("assert(getNumOfChildren(herdNode) == herdNodes - 2)"));
}

// The sample's herd, made by its script: deleted, the engine's update list lets go of it
// and its animals.
void deleteHerd(SweptGame& game) {
    const u32 herd = firstOfClass(AnimalHusbandryClassId);
    ASSERT_NE(herd, 0u);
    setGlobalId(game, "herd", herd);
    game.log.pieces.clear();
    EXPECT_TRUE(game.run("delete(herd)\nassert(getClassName(herd) == nil)"));
    // Deleted, not refused: the id names nothing any more.
    EXPECT_EQ(game.log.joined().rfind("Lua: Unknown entity id: " + std::to_string(herd), 0), 0u)
        << game.log.joined();
    game.frames(10);
}

void deleteNodesTheEngineHolds(SweptGame& game) {
    // A viewport's camera: the viewport lets go of it.
    EXPECT_TRUE(game.run("camera = createCamera('eye', 60, 0.5, 900)\n"
                         "link(getRootNode(), camera)\n"
                         "setCamera(camera)\n"
                         "assert(getCamera() == camera)\n"
                         "delete(camera)\n"
                         "assert(getCamera() ~= camera)"));
    game.frames(3);
    EXPECT_TRUE(game.run("assert(getCamera() ~= camera)\nassert(getClassName(camera) == nil)"));

    // A navigation mesh under a herd: the herd walks on without it.
    const u32 mesh = firstOfClass(NavigationMeshClassId);
    ASSERT_NE(mesh, 0u);
    setGlobalId(game, "mesh", mesh);
    EXPECT_TRUE(game.run("delete(mesh)"));
    game.frames(20);
    EXPECT_TRUE(game.run("herd = createAnimalHusbandry('late', mesh, "
                         "'data/animals/sheep/husbandry.xml', 3.0, false)\n"
                         "assert(herd == 0)"));
    game.frames(3);
}

void deleteStreamsHandedToTheEngine(SweptGame& game) {
    // Sent, then deleted: the network manager keeps nothing of it.
    EXPECT_TRUE(game.run("stream = createStream()\n"
                         "streamWriteInt32(stream, 7)\n"
                         "netSendStream(stream, 'HIGH_PRIORITY', 'RELIABLE', 0, false, 0)\n"
                         "delete(stream)\n"
                         "assert(getClassName(stream) == nil)"));
    game.frames(5);
}

TEST(ScriptDeletionRun, OwnersLetGoOrRefuse) {
    if (gameRunName() == nullptr) GTEST_SKIP() << "run by ScriptDeletionTest";
    SweptGame game;
    ASSERT_TRUE(game.start());
    deleteOwnedObjects(game);
    deleteAnimalNodes(game);
    deleteNodesTheEngineHolds(game);
    deleteHerd(game);
    deleteStreamsHandedToTheEngine(game);
}

TEST(ScriptDeletionTest, OwnersLetGoOrRefuse) {
    EXPECT_EQ(runSweptGame("deletion", "ScriptDeletionRun.*"), 0);
}

} // namespace
