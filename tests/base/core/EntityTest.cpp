/*
 * Checks entity fields, the assignment of ids and the registry that finds live entities by id.
 * Constructing an entity with the registered flag enters it; unregistering or destroying it takes
 * it out. The registry and the id counter are shared by the whole process, so the tests compare
 * with neighbouring ids or earlier counts instead of fixed ones, except for the one that runs in a
 * process of its own.
 */
#include "base/core/Entity.h"
#include "base/core/EntityManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A node class and one derived from it, each adding its own class bit.
class NodeEntity : public Entity {
public:
    explicit NodeEntity(const char* name) : Entity(name, true, 7) { addClassBits(2); }
};

class SceneNodeEntity : public NodeEntity {
public:
    // The base constructor has already added 2, so the bits end up as 2 | 16 = 18.
    explicit SceneNodeEntity(const char* name) : NodeEntity(name) { addClassBits(16); }
};

std::vector<Entity*> listedEntities() {
    std::vector<Entity*> list;
    EntityManager::getInstance().getEntityList(list);
    return list;
}

bool isListed(const Entity* e) {
    for (const Entity* listed : listedEntities()) {
        if (listed == e) return true;
    }
    return false;
}

// Runs in a fresh process: no other test has taken ids or registered entities yet.
TEST(EntityDeathTest, FreshProcessListsNothingAndCountsIdsFromOne) {
    // This style starts the test binary again for the child process, so the id counter begins
    // afresh; a plain fork would inherit the ids already taken.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed expectation inside the child would not reach the parent, so the result travels in
    // the exit code. The list keeps its size of 1, the marker alone, if the registry has nothing
    // to append.
    EXPECT_EXIT(
        {
            Entity* const marker = nullptr;
            std::vector<Entity*> list = {marker};
            EntityManager::getInstance().getEntityList(list);
            const Entity unregistered("", false, 0);
            const Entity registered("b", true, 0);
            const bool ok = list.size() == 1 && unregistered.getId() == 1 &&
                            registered.getId() == 2 && listedEntities().size() == 1;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Entity, FieldsAndNames) {
    const Entity named("tractor", true, 42);
    const Entity unnamed("", true, 3);
    // A null name is accepted and reads back as an empty string.
    const Entity nullName(nullptr, false, 0);
    EXPECT_STREQ(named.getName(), "tractor");
    EXPECT_STREQ(unnamed.getName(), "");
    EXPECT_STREQ(nullName.getName(), "");
    EXPECT_EQ(named.getScriptClassId(), 42u);
    EXPECT_EQ(named.getClassBits(), 0u);
    EXPECT_TRUE(named.isRegistered());
    EXPECT_FALSE(nullName.isRegistered());
}

TEST(Entity, NameIsAPrivateCopy) {
    char name[] = "plough";
    const Entity e(name, true, 0);
    name[0] = 'X';
    EXPECT_STREQ(e.getName(), "plough");
}

TEST(Entity, DerivedClassesCarryTheBitsOfEveryBase) {
    const NodeEntity node("n");
    const SceneNodeEntity sceneNode("s");
    EXPECT_EQ(node.getClassBits(), 2u);
    EXPECT_EQ(sceneNode.getClassBits(), 2u | 16u);
    EXPECT_EQ(EntityManager::getInstance().getEntity(sceneNode.getId()), &sceneNode);
}

TEST(Entity, IdsFollowEachOtherAndConsumeOneEachRegisteredOrNot) {
    const Entity a("a", false, 0);
    const Entity b("b", true, 0);
    const Entity c("", false, 0);
    // The sequence n, n + 1, n + 2 holds only while no other thread creates entities in between.
    EXPECT_EQ(b.getId(), a.getId() + 1);
    EXPECT_EQ(c.getId(), b.getId() + 1);
}

TEST(EntityManager, FindsRegisteredEntitiesOnly) {
    const Entity registered("r", true, 0);
    const Entity hidden("h", false, 0);
    EntityManager& registry = EntityManager::getInstance();
    EXPECT_EQ(registry.getEntity(registered.getId()), &registered);
    EXPECT_EQ(registry.getEntity(hidden.getId()), nullptr);
    // Ids count from 1, so 0 finds nothing.
    EXPECT_EQ(registry.getEntity(0), nullptr);
    EXPECT_TRUE(isListed(&registered));
    EXPECT_FALSE(isListed(&hidden));
}

TEST(EntityManager, DestroyedEntityLeavesAndItsIdIsNeverReused) {
    auto e = std::make_unique<Entity>("gone", true, 0);
    const u32 id = e->getId();
    e.reset();
    EXPECT_EQ(EntityManager::getInstance().getEntity(id), nullptr);
    const Entity later("later", true, 0);
    EXPECT_GT(later.getId(), id);
}

TEST(EntityManager, UnregisterIsOneWayAndTheEntityKeepsItsId) {
    // Counted before e exists: unregistering must remove exactly one entry, and the later
    // destruction must not remove another.
    const u32 before = static_cast<u32>(listedEntities().size());
    auto e = std::make_unique<Entity>("u", true, 0);
    const u32 id = e->getId();
    e->unregister();
    EXPECT_FALSE(e->isRegistered());
    EXPECT_EQ(e->getId(), id);
    EXPECT_EQ(EntityManager::getInstance().getEntity(id), nullptr);
    e->unregister(); // no effect the second time
    e.reset();       // leaves the registry alone
    EXPECT_EQ(listedEntities().size(), before);
}

TEST(EntityManager, ListAppendsInAscendingIdOrder) {
    auto third = std::make_unique<Entity>("3", true, 0);
    const Entity hidden("h", false, 0);
    const Entity fourth("4", true, 0);
    Entity marker("m", false, 0);
    std::vector<Entity*> list = {&marker};
    EntityManager::getInstance().getEntityList(list);
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0], &marker); // appended, not replaced
    // Starts at 2 because the marker in front was created last and has a higher id than list[1].
    for (std::size_t i = 2; i < list.size(); ++i)
        EXPECT_LT(list[i - 1]->getId(), list[i]->getId());
    // The registered entity created last has the highest id, so it closes the list.
    EXPECT_EQ(list.back(), &fourth);
}

} // namespace
