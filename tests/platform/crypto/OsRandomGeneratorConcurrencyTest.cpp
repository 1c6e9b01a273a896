/*
 * Draws from the one shared random generator on eight threads at once and expects every request to
 * succeed and the final draws to differ.
 */
#include "platform/crypto/OsRandomGenerator.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(OsRandomGeneratorConcurrencyTest, ServesManyThreadsAtOnce) {
    constexpr int Threads = 8;
    std::vector<std::string> draws(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&draws, t] {
            std::string bytes(64, '\0');
            for (int i = 0; i < 100; ++i)
                ASSERT_TRUE(OsRandomGenerator::getInstance().generate(bytes.data(), bytes.size()));
            // Each thread writes only its own element of a vector sized beforehand, so no lock is
            // needed.
            draws[t] = bytes;
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(std::set<std::string>(draws.begin(), draws.end()).size(), draws.size());
}
