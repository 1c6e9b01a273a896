// The foliage random table is built by whichever layer comes first, on the scene streaming
// thread or the main thread: threads that ask at once all get the one complete table.

#include "base/terrain/FoliageRandomTable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(FoliageRandomTableConcurrencyTest, ThreadsThatBuildAtOnceSeeOneTable) {
    const f32* seen[4] = {};
    f32 sums[4] = {};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            seen[t] = FoliageRandomTable::get();
            for (u32 i = 0; i < FoliageRandomTable::Size; ++i) sums[t] += seen[t][i];
        });
    for (auto& thread : threads) thread.join();
    for (u32 t = 0; t < 4; ++t) {
        EXPECT_EQ(seen[t], FoliageRandomTable::get());
        EXPECT_EQ(sums[t], sums[0]);
    }
}

} // namespace
