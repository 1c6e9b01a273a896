/*
 * Checks, without a Lua state, how methods and classes are stored and found. A class copies its
 * parent's methods on construction, and the registry can be searched by name and by id; in both,
 * the first entry under a key wins. The registry is a singleton, so the ids and names used here
 * must not clash with those of other tests in the process.
 */
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"

#include <gtest/gtest.h>

namespace {
void bodyA(void*, ScriptCallFrame*) {}
void bodyB(void*, ScriptCallFrame*) {}
} // namespace

TEST(Method, CountsFollowFromTheCodesGiven) {
    const Method method("m", bodyA, {1, 3, 4}, {2});
    // The counts are the lengths of the two code lists, so they cannot disagree with the codes.
    EXPECT_EQ(method.numArgs, 3u);
    EXPECT_EQ(method.numResults, 1u);
    EXPECT_EQ(method.argTypes[2], 4u);
    EXPECT_EQ(method.resultTypes[0], 2u);
    EXPECT_EQ(Method().name, nullptr);
}

TEST(ScriptClass, SubclassCopiesTheParentsMethodsWhenCreated) {
    ScriptClass parent("Parent", 101, nullptr, nullptr);
    parent.addMethod(Method("early", bodyA, {}));
    ScriptClass child("Child", 102, nullptr, &parent);
    parent.addMethod(Method("late", bodyA, {}));
    child.addMethod(Method("own", bodyA, {}));
    // An inherited name keeps the parent's Method.
    child.addMethod(Method("early", bodyB, {}));

    EXPECT_TRUE(parent.getHasSubclasses());
    EXPECT_FALSE(child.getHasSubclasses());
    ASSERT_NE(child.findMethod("early"), nullptr);
    EXPECT_EQ(child.findMethod("early")->body, bodyA);
    EXPECT_NE(child.findMethod("own"), nullptr);
    EXPECT_EQ(child.findMethod("late"), nullptr);
    EXPECT_EQ(parent.findMethod("own"), nullptr);
}

TEST(ScriptClassRegistry, FirstEntryOfANameOrIdStays) {
    ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    ScriptClass* const first = new ScriptClass("RegistryFirst", 105, nullptr, nullptr);
    ScriptClass* const second = new ScriptClass("RegistrySecond", 105, nullptr, nullptr);
    ScriptClass* const again = new ScriptClass("RegistryFirst", 103, nullptr, nullptr);
    registry.registerClass(first);
    // Id 105 is taken but the name is new, so only the name leads to second. The next call is the
    // reverse: its name is taken and its id is new.
    registry.registerClass(second);
    registry.registerClass(again);
    EXPECT_EQ(registry.findClass("RegistryFirst"), first);
    EXPECT_EQ(registry.findClass("RegistrySecond"), second);
    EXPECT_EQ(registry.findClassById(105), first);
    EXPECT_EQ(registry.findClassById(103), again);
    EXPECT_EQ(registry.findClass("RegistryMissing"), nullptr);
    EXPECT_EQ(registry.findClassById(104), nullptr);
}
