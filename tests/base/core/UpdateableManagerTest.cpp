#include "base/core/UpdateableManager.h"

#include "base/core/Updateable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Records "name:dt" for every update and then runs an optional action.
class RecordingUpdateable : public Updateable {
public:
    RecordingUpdateable(std::string name, Calls& calls) : name(std::move(name)), calls(calls) {}

    void update(f32 dt) override {
        calls.push_back(name + ":" + std::to_string(static_cast<int>(dt)));
        if (onUpdate) onUpdate();
    }

    std::function<void()> onUpdate;

private:
    std::string name;
    Calls& calls;
};

class UpdateableManagerTest : public testing::Test {
protected:
    RecordingUpdateable make(const char* name) { return RecordingUpdateable(name, calls); }

    UpdateableManager manager;
    Calls calls;
    RecordingUpdateable a{"a", calls}, b{"b", calls}, c{"c", calls};
};

TEST_F(UpdateableManagerTest, PermanentEveryFrameThenOneShotAtTheNextFrameOnly) {
    manager.addUpdateable(&a);
    manager.queueUpdateableOnce(&b);
    manager.queueUpdateableOnce(&b); // already queued
    EXPECT_TRUE(b.isQueuedOnce());
    manager.addUpdateable(&c);
    manager.update(16);
    EXPECT_EQ(calls, (Calls{"a:16", "c:16", "b:16"}));
    EXPECT_FALSE(b.isQueuedOnce());

    calls.clear();
    manager.update(33);
    EXPECT_EQ(calls, (Calls{"a:33", "c:33"}));

    calls.clear();
    manager.queueUpdateableOnce(&b); // may be queued again after its update
    manager.update(1);
    EXPECT_EQ(calls, (Calls{"a:1", "c:1", "b:1"}));
}

TEST_F(UpdateableManagerTest, RemovingTakesTheFirstOccurrenceAndIgnoresStrangers) {
    manager.addUpdateable(&a);
    manager.addUpdateable(&b);
    manager.addUpdateable(&a);
    manager.removeUpdateable(&c); // never added
    manager.removeUpdateable(&a);
    manager.update(2);
    EXPECT_EQ(calls, (Calls{"b:2", "a:2"}));

    calls.clear();
    manager.queueUpdateableOnce(&c);
    manager.removeUpdateable(&c);
    EXPECT_FALSE(c.isQueuedOnce());
    manager.update(3);
    EXPECT_EQ(calls, (Calls{"b:3", "a:3"}));
    manager.queueUpdateableOnce(&c); // taken out, so it can be queued again
    calls.clear();
    manager.update(4);
    EXPECT_EQ(calls, (Calls{"b:4", "a:4", "c:4"}));
}

TEST_F(UpdateableManagerTest, UpdatesMayAddQueueAndRemoveDuringTheFrame) {
    // a adds c once: c runs in the same frame. b queues itself from its one-shot update:
    // it is not queued again and is dropped with the list.
    a.onUpdate = [&] {
        manager.addUpdateable(&c);
        a.onUpdate = nullptr;
    };
    b.onUpdate = [&] { manager.queueUpdateableOnce(&b); };
    manager.addUpdateable(&a);
    manager.queueUpdateableOnce(&b);
    manager.update(5);
    EXPECT_EQ(calls, (Calls{"a:5", "c:5", "b:5"}));
    EXPECT_FALSE(b.isQueuedOnce());

    calls.clear();
    manager.update(6);
    EXPECT_EQ(calls, (Calls{"a:6", "c:6"}));
}

TEST_F(UpdateableManagerTest, AnUpdateableRemovingItselfDoesNotSkipTheNextOne) {
    RecordingUpdateable d = make("d");
    a.onUpdate = [&] { manager.removeUpdateable(&a); };
    c.onUpdate = [&] { manager.removeUpdateable(&c); };
    manager.addUpdateable(&a);
    manager.addUpdateable(&b);
    manager.queueUpdateableOnce(&d);
    manager.queueUpdateableOnce(&c); // last in the one-shot list
    manager.update(7);
    EXPECT_EQ(calls, (Calls{"a:7", "b:7", "d:7", "c:7"}));
    EXPECT_FALSE(c.isQueuedOnce());
    EXPECT_FALSE(d.isQueuedOnce());

    calls.clear();
    manager.update(8);
    EXPECT_EQ(calls, (Calls{"b:8"}));
}

} // namespace
