#include "base/util/Crc64.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <vector>

namespace {

// The tables are built on first use; threads that race to that first use must all see them
// complete.
TEST(Crc64Concurrency, FirstUseFromManyThreadsAtOnce) {
    constexpr std::string_view text = "123456789";
    constexpr int kThreads = 8;
    std::vector<u64> results(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&results, i, text] {
            u64 crc = kCrc64Start;
            updateCrc64(crc, text.data(), text.size());
            results[i] = crc;
        });
    }
    for (auto& t : threads)
        t.join();
    for (const u64 crc : results)
        EXPECT_EQ(crc, 0x3d9104db9140652bull);
}

} // namespace
