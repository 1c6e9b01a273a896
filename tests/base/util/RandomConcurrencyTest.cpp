#include "base/util/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

namespace {

// Every call advances the shared state exactly once, so the values drawn by all threads
// together are exactly the first values of the sequential sequence, in some order.
TEST(RandomConcurrency, ThreadsShareOneSequenceWithoutLosingSteps) {
    constexpr int Threads = 4;
    constexpr int PerThread = 20000;
    RandomGenerator& shared = RandomGenerator::getInstance();
    shared.seed(12345);

    std::vector<std::vector<u32>> drawn(Threads);
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < PerThread; ++i)
                drawn[t].push_back(shared.next());
        });
    }
    for (std::thread& t : threads)
        t.join();

    std::vector<u32> all;
    for (const auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    RandomGenerator sequential(12345);
    std::vector<u32> expected;
    for (int i = 0; i < Threads * PerThread; ++i)
        expected.push_back(sequential.next());
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

} // namespace
