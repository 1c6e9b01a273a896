#include "base/core/StreamManager.h"

#include "base/core/StreamQueue.h"
#include "base/core/Streamable.h"

#include "support/TestStreamable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Budgets that make the outcome independent of timing: the elapsed time is never
// negative, and nothing takes this long.
constexpr f32 StopAfterEachItem = -1.0f;
constexpr f32 NeverStop = 1.0e30f;

// Records the finished queues with their user data and deletes them, as an owner would.
class RecordingCallback : public StreamManager::StreamQueueCallback {
public:
    explicit RecordingCallback(Names& events) : events(events) {}

    void onStreamQueueFinished(StreamQueue* queue, void* userData) override {
        events.push_back(std::string("finished ") + static_cast<const char*>(userData));
        delete queue;
    }

private:
    Names& events;
};

// Tells when the manager deletes it.
class ObservedQueue : public StreamQueue {
public:
    explicit ObservedQueue(bool& deleted) : deleted(deleted) {}
    ~ObservedQueue() override { deleted = true; }

private:
    bool& deleted;
};

class StreamManagerTest : public testing::Test {
protected:
    // A queue of named items that stream into the shared event list.
    StreamQueue* makeQueue(std::initializer_list<const char*> names) {
        auto* const queue = new StreamQueue(static_cast<u32>(names.size()));
        for (const char* name : names)
            items.push_back(std::make_unique<TestStreamable>(name, events, queue));
        return queue;
    }

    // Posts with the recording callback; the tag comes back as the user data.
    void post(StreamQueue* queue, const char* tag) {
        manager.addStreamQueue(queue, &callback, const_cast<char*>(tag));
    }

    StreamManager manager;
    Names events;
    RecordingCallback callback{events};
    std::vector<std::unique_ptr<TestStreamable>> items;
};

TEST_F(StreamManagerTest, NothingPostedDoesNothing) {
    manager.update(NeverStop);
    manager.update(StopAfterEachItem);
    EXPECT_TRUE(events.empty());
}

TEST_F(StreamManagerTest, ExhaustedBudgetStreamsOneItemPerCall) {
    post(makeQueue({"a", "b", "c"}), "q");
    const Names afterEachCall[] = {
        {"a"},
        {"a", "b"},
        {"a", "b", "c", "finished q"},
    };
    for (const Names& expected : afterEachCall) {
        manager.update(StopAfterEachItem);
        EXPECT_EQ(events, expected);
    }
    manager.update(StopAfterEachItem);
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(StreamManagerTest, JobsRunInPostingOrderWhileTheBudgetLasts) {
    post(makeQueue({"a", "b"}), "first");
    post(makeQueue({}), "empty");
    post(makeQueue({"c"}), "last");
    manager.update(NeverStop);
    EXPECT_EQ(events, (Names{"a", "b", "finished first", "finished empty", "c", "finished last"}));
}

TEST_F(StreamManagerTest, QueueFinishedOverBudgetLeavesTheNextJobForTheNextCall) {
    post(makeQueue({"a"}), "first");
    post(makeQueue({}), "empty");
    post(makeQueue({"b"}), "last");
    manager.update(StopAfterEachItem);
    EXPECT_EQ(events, (Names{"a", "finished first"}));
    // An empty queue finishes without a look at the clock; the next item is streamed.
    manager.update(StopAfterEachItem);
    EXPECT_EQ(events, (Names{"a", "finished first", "finished empty", "b", "finished last"}));
}

TEST_F(StreamManagerTest, StreamedItemsAreSkippedButPassed) {
    post(makeQueue({"a", "b", "c"}), "q");
    items[1]->markStreamed();
    manager.update(StopAfterEachItem);
    manager.update(StopAfterEachItem);
    EXPECT_EQ(events, (Names{"a"})); // b was skipped but used the second call
    manager.update(StopAfterEachItem);
    EXPECT_EQ(events, (Names{"a", "c", "finished q"}));
}

TEST_F(StreamManagerTest, QueueWithoutCallbackIsDeletedWhenDone) {
    bool deleted = false;
    auto* const queue = new ObservedQueue(deleted);
    TestStreamable item("a", events, queue);
    manager.addStreamQueue(queue, nullptr, nullptr);
    manager.update(NeverStop);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(events, (Names{"a"}));
    EXPECT_EQ(item.getOwner(), nullptr); // the item outlives its queue
}

TEST_F(StreamManagerTest, ItemsGetTheEngineDevices) {
    int render = 0, audio = 0, script = 0;
    const StreamTargets targets{reinterpret_cast<IRenderDevice*>(&render),
                                reinterpret_cast<IAudioDevice*>(&audio),
                                reinterpret_cast<LuaScriptSystem*>(&script)};
    setStreamTargets(targets);
    manager.addStreamQueue(makeQueue({"a"}), nullptr, nullptr);
    manager.update(NeverStop);
    setStreamTargets({});
    EXPECT_EQ(items[0]->received.renderDevice, targets.renderDevice);
    EXPECT_EQ(items[0]->received.audioDevice, targets.audioDevice);
    EXPECT_EQ(items[0]->received.scriptHost, targets.scriptHost);
}

TEST_F(StreamManagerTest, DestroyingAPassedItemSkipsNoneOfTheRest) {
    post(makeQueue({"a", "b", "c"}), "q");
    manager.update(StopAfterEachItem);
    items[0].reset();
    manager.update(NeverStop);
    EXPECT_EQ(events, (Names{"a", "b", "c", "finished q"}));
}

TEST(StreamQueue, ItemsLeaveTheirQueueAndTheQueueLetsGoOfThem) {
    Names streamed;
    StreamQueue queue(4);
    auto a = std::make_unique<TestStreamable>("a", streamed, &queue);
    TestStreamable b("b", streamed, &queue);
    TestStreamable c("c", streamed, &queue);
    EXPECT_EQ(queue.takeNext(), &*a);
    EXPECT_EQ(queue.getNextIndex(), 1u);

    // Removing an item not yet passed keeps the index; removing a passed one moves it back.
    queue.removeStreamable(&b);
    EXPECT_EQ(b.getOwner(), nullptr);
    EXPECT_EQ(queue.getNextIndex(), 1u);
    a.reset();
    EXPECT_EQ(queue.getNextIndex(), 0u);
    ASSERT_EQ(queue.getNumItems(), 1u);
    EXPECT_EQ(queue.takeNext(), &c);
    EXPECT_EQ(queue.takeNext(), nullptr);

    queue.clear();
    EXPECT_EQ(c.getOwner(), nullptr);
    EXPECT_EQ(queue.getNumItems(), 0u);
    EXPECT_EQ(queue.getNextIndex(), 0u);
    EXPECT_FALSE(queue.hasNext());
}

} // namespace
