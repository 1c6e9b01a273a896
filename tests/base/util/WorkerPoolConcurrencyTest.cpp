/*
 * Runs loops on worker pools and checks that each item is handled exactly once, whichever thread
 * takes it. Loop bodies either count visits in a Coverage or write to a slot of their own, and the
 * totals are read after parallelFor returns. The cases cover chunk boundaries, many short loops in
 * a row, loops started inside a loop or from two threads at once, and the size of the shared pool.
 */
#include "base/util/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

// Marks every item it is given; a chunk that runs twice or overlaps another shows as a
// count above one.
struct Coverage {
    // Value-initialised, so the counts start at zero. Atomics can't be copied or moved, so the
    // size is fixed here.
    explicit Coverage(u32 count) : hits(count) {}
    void mark(u32 begin, u32 end) {
        // The increment is atomic so that two threads hitting the same item give 2 rather than
        // losing a count. Relaxed order is enough, as no other data depends on it.
        for (u32 i = begin; i < end; ++i) hits[i].fetch_add(1, std::memory_order_relaxed);
    }
    bool eachOnce() const {
        for (const std::atomic<u32>& hit : hits)
            if (hit.load() != 1) return false;
        return true;
    }
    std::vector<std::atomic<u32>> hits;
};

TEST(WorkerPoolConcurrency, EveryItemRunsOnceInFixedChunks) {
    struct Case { u32 workers, count, chunkSize; };
    const Case cases[] = {{0, 1000, 7}, {3, 0, 16}, {3, 5, 16}, {3, 1000, 1}, {3, 1000, 0},
                          {7, 100003, 64}, {2, 64, 64}, {2, 65, 64}};
    for (const Case& c : cases) {
        WorkerPool pool(c.workers);
        // The calling thread counts as one, so a pool of 0 workers still reports 1.
        EXPECT_EQ(pool.getThreadCount(), c.workers + 1);
        Coverage coverage(c.count);
        std::atomic<u32> badChunks{0};
        // A chunk size of 0 is expected to act as 1.
        const u32 size = c.chunkSize == 0 ? 1 : c.chunkSize;
        pool.parallelFor(c.count, c.chunkSize, [&](u32 begin, u32 end) {
            // Chunks start at multiples of the size and only the last may be shorter: 65 items by
            // 64 give 0 to 64 and 64 to 65.
            if (begin % size != 0 || end != std::min(begin + size, c.count)) ++badChunks;
            coverage.mark(begin, end);
        });
        EXPECT_TRUE(coverage.eachOnce()) << c.workers << " workers, " << c.count << " items";
        EXPECT_EQ(badChunks.load(), 0u);
    }
}

TEST(WorkerPoolConcurrency, ManyLoopsInARowLeaveNothingBehind) {
    WorkerPool pool(4);
    std::vector<u64> sums(8, 0);
    for (u32 round = 0; round < 2000; ++round) {
        // Each chunk writes only its own slot, so the result cannot depend on timing.
        const u32 count = 1 + round % 8;
        // The sums are plain integers, so each loop must finish its writes before the call returns
        // and the next round adds to the same slots.
        pool.parallelFor(count, 1, [&](u32 begin, u32) { sums[begin] += round; });
    }
    u64 expected[8] = {};
    for (u32 round = 0; round < 2000; ++round)
        for (u32 i = 0; i < 1 + round % 8; ++i) expected[i] += round;
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(sums[i], expected[i]) << i;
}

TEST(WorkerPoolConcurrency, NestedAndConcurrentLoopsRunInline) {
    WorkerPool pool(3);
    Coverage inner(64 * 100);
    // Outer item 3 owns items 300 to 399, so its inner chunk 20 to 30 marks 320 to 330.
    pool.parallelFor(64, 1, [&](u32 begin, u32) {
        // A loop from inside a body runs on that thread alone, without waiting for the pool.
        pool.parallelFor(100, 10, [&](u32 b, u32 e) { inner.mark(begin * 100 + b, begin * 100 + e); });
    });
    EXPECT_TRUE(inner.eachOnce());

    Coverage a(50000), b(50000);
    std::thread other([&] {
        for (int i = 0; i < 20; ++i)
            pool.parallelFor(2500, 100, [&](u32 s, u32 e) { b.mark(i * 2500 + s, i * 2500 + e); });
    });
    for (int i = 0; i < 20; ++i)
        pool.parallelFor(2500, 100, [&](u32 s, u32 e) { a.mark(i * 2500 + s, i * 2500 + e); });
    // Joined before b is read, and while the pool and both coverages still exist.
    other.join();
    EXPECT_TRUE(a.eachOnce());
    EXPECT_TRUE(b.eachOnce());
}

TEST(WorkerPoolConcurrency, SharedPoolFollowsTheProcessors) {
    cpu_set_t set;
    // Counts the processors this thread may run on, which can be fewer than the machine has.
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    const u32 processors = static_cast<u32>(CPU_COUNT(&set));
    // One processor is left to the caller: 4 processors give 3 workers, unless MaxWorkers is
    // lower, and 1 gives none.
    const u32 expected = processors > 1 ? std::min(processors - 1, WorkerPool::MaxWorkers) : 0;
    EXPECT_EQ(WorkerPool::shared().getThreadCount(), expected + 1);
}

} // namespace
