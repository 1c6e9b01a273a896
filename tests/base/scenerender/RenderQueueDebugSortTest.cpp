// The render-queue order under libstdc++'s debug mode, whose std::sort checks that the
// order is irreflexive and that the result is sorted; this file alone is built in that mode
// (it shares no containers with the rest of the program).
#define _GLIBCXX_DEBUG 1

#include "base/scenerender/RenderQueueItem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace {

TEST(RenderQueueDebugSort, MixedQueuesSortUnderTheChecks) {
    const f32 distances[] = {0.0f, 2.5f, 2.5f, -1.0f, std::numeric_limits<f32>::quiet_NaN(),
                             std::numeric_limits<f32>::infinity()};
    std::mt19937 random(3);
    for (u32 round = 0; round < 20; ++round) {
        std::vector<RenderQueueItem> items(2000);
        for (RenderQueueItem& item : items) {
            item.flags = random() % 2 == 0 ? RenderQueueBackToFront : 0u;
            item.distance = distances[random() % std::size(distances)];
            item.k1 = random() % 3;
            item.k2 = random() % 3;
            item.k3 = random() % 3;
        }
        std::vector<RenderQueueItem> queue = items;
        std::sort(items.begin(), items.end(), compareRenderQueueItems);
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), compareRenderQueueItems));
        sortRenderQueueItems(queue.data(), queue.data() + queue.size());
        EXPECT_TRUE(std::is_sorted(queue.begin(), queue.end(), compareRenderQueueItems));
    }
}

} // namespace
