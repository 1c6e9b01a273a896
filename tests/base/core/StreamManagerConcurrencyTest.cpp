/*
 * Drives a StreamManager and an UpdateableManager from four worker threads while the main thread
 * keeps calling update, and checks that posted work is neither lost nor done twice. The workers
 * only create and post; callbacks and updates run inside update on the main thread, so the
 * recording objects need no lock. The first test loops until all queues have finished, the second
 * until the workers are done, followed by a join and one last update.
 */
#include "base/core/StreamManager.h"
#include "base/core/StreamQueue.h"
#include "base/core/Updateable.h"
#include "base/core/UpdateableManager.h"

#include "support/TestStreamable.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int NumWorkers = 4;
constexpr int QueuesPerWorker = 25;
constexpr int ItemsPerQueue = 3;

// Posted by a worker: which worker and the how-manieth of its queues.
struct QueueTag {
    int worker;
    int index;
};

// Main thread only: records the order in which each worker's queues finish.
class FinishedQueues : public StreamManager::StreamQueueCallback {
public:
    void onStreamQueueFinished(StreamQueue* queue, void* userData) override {
        const auto* const tag = static_cast<const QueueTag*>(userData);
        order[tag->worker].push_back(tag->index);
        for (u32 i = 0; i < queue->getNumItems(); ++i)
            allStreamed = allStreamed && queue->getItem(i)->isStreamed();
        delete queue;
        ++count;
    }

    std::vector<int> order[NumWorkers];
    bool allStreamed = true;
    int count = 0;
};

TEST(StreamManagerConcurrency, QueuesPostedByWorkersAreWorkedOffInTheirOrder) {
    StreamManager manager;
    FinishedQueues finished;
    std::vector<std::string> streamedNames; // main thread only, once posted
    // One list per worker, so that no two threads grow the same vector. The lists also keep the
    // items alive after their queues are deleted.
    std::vector<std::unique_ptr<TestStreamable>> items[NumWorkers];
    QueueTag tags[NumWorkers][QueuesPerWorker];

    std::vector<std::thread> workers;
    for (int w = 0; w < NumWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int q = 0; q < QueuesPerWorker; ++q) {
                auto* const queue = new StreamQueue(ItemsPerQueue);
                for (int i = 0; i < ItemsPerQueue; ++i)
                    items[w].push_back(std::make_unique<TestStreamable>("x", streamedNames, queue));
                // The tag and the items must be complete before the queue is posted: the main
                // thread may finish the queue at once and read the tag through the user data.
                tags[w][q] = {w, q};
                manager.addStreamQueue(queue, &finished, &tags[w][q]);
            }
        });
    }
    // Alternate budgets so that jobs are both finished at once and carried over.
    for (int frame = 0; finished.count < NumWorkers * QueuesPerWorker; ++frame)
        manager.update(frame % 2 ? 1.0e30f : -1.0f);
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_TRUE(finished.allStreamed);
    EXPECT_EQ(streamedNames.size(), size_t{NumWorkers * QueuesPerWorker * ItemsPerQueue});
    // Only the order within one worker is fixed; how the workers' queues interleave is up to the
    // scheduler.
    for (const std::vector<int>& order : finished.order) {
        ASSERT_EQ(order.size(), size_t{QueuesPerWorker});
        for (int q = 0; q < QueuesPerWorker; ++q)
            EXPECT_EQ(order[q], q);
    }
}

class CountingUpdateable : public Updateable {
public:
    void update(f32) override { ++updates; }
    int updates = 0;
};

TEST(StreamManagerConcurrency, UpdateablesAddedFromWorkersWhileTheMainThreadUpdates) {
    constexpr int PerWorker = 50;
    UpdateableManager manager;
    CountingUpdateable permanent[NumWorkers][PerWorker];
    CountingUpdateable once[NumWorkers][PerWorker];
    std::atomic<int> workersDone{0};

    std::vector<std::thread> workers;
    for (int w = 0; w < NumWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < PerWorker; ++i) {
                manager.addUpdateable(&permanent[w][i]);
                manager.queueUpdateableOnce(&once[w][i]);
            }
            ++workersDone;
        });
    }
    while (workersDone < NumWorkers)
        manager.update(1.0f);
    for (std::thread& worker : workers)
        worker.join();
    // Catches what was added after the last update in the loop had passed its list but before the
    // counter reached NumWorkers.
    manager.update(1.0f);

    for (int w = 0; w < NumWorkers; ++w) {
        for (int i = 0; i < PerWorker; ++i) {
            EXPECT_GE(permanent[w][i].updates, 1);
            EXPECT_EQ(once[w][i].updates, 1);
            EXPECT_FALSE(once[w][i].isQueuedOnce());
            // The manager is declared before the arrays and so outlives them; the permanent
            // entries are taken out before their objects go.
            manager.removeUpdateable(&permanent[w][i]);
        }
    }
}

} // namespace
