/*
 * Pins the random generator to known sequences for given seeds, then shows that block draws and
 * single draws advance one and the same state. The last test seeds the process-wide instance and
 * checks that its values reach both ends of the range.
 */
#include "base/util/Random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Advances the caller's generator by count steps, so a later draw continues where this one
// stopped.
std::vector<u32> draw(RandomGenerator& g, int count) {
    std::vector<u32> values;
    for (int i = 0; i < count; ++i)
        values.push_back(g.next());
    return values;
}

TEST(Random, KnownSequencesOfTheClassicGenerator) {
    struct Case {
        u32 seed;
        std::vector<u32> first;
    };
    const Case cases[] = {
        {1, {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464}},
        {0, {38, 7719, 21238, 2437, 8855, 11797}},
        {0xFFFFFFFFu, {35, 29739, 3374, 11141, 31308, 7870}},
    };
    for (const Case& c : cases) {
        RandomGenerator g(c.seed);
        EXPECT_EQ(draw(g, int(c.first.size())), c.first) << c.seed;
        g.seed(c.seed); // reseeding restarts the sequence
        EXPECT_EQ(draw(g, int(c.first.size())), c.first) << c.seed;
    }
    // Without a seed the generator behaves as if seeded with 1, whose first value is 41.
    RandomGenerator unseeded;
    EXPECT_EQ(unseeded.next(), 41u);
}

// A block taken at once continues the sequence exactly as single draws do.
TEST(Random, BlocksAreTheSameAsSingleDraws) {
    RandomGenerator g(1);
    u32 block[5];
    g.next(block, 5);
    EXPECT_EQ(std::vector<u32>(block, block + 5), (std::vector<u32>{41, 18467, 6334, 26500, 19169}));
    EXPECT_EQ(g.next(), 15724u);
    g.next(block, 3);
    EXPECT_EQ(std::vector<u32>(block, block + 3), (std::vector<u32>{11478, 29358, 26962}));
    // An empty block must not advance the state: the value after 26962 is still 24464.
    g.next(block, 0);
    EXPECT_EQ(g.next(), 24464u);
}

TEST(Random, ProcessWideGeneratorIsSeedableAndStaysInRange) {
    RandomGenerator& g = RandomGenerator::getInstance();
    EXPECT_EQ(&g, &RandomGenerator::getInstance());
    // Other tests may already have drawn from this shared instance, so its state is unknown until
    // it is seeded. The fixed seed also makes the range check below repeatable and not a matter of
    // luck.
    g.seed(1);
    EXPECT_EQ(g.next(), 41u);
    u32 largest = 0, smallest = RandomGenerator::MaxValue;
    for (int i = 0; i < 100000; ++i) {
        const u32 v = g.next();
        largest = std::max(largest, v);
        smallest = std::min(smallest, v);
    }
    EXPECT_EQ(largest, RandomGenerator::MaxValue);
    EXPECT_EQ(smallest, 0u);
}

} // namespace
