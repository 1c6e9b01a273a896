/*
 * Checks that erasing from a pointer vector fills the gap with the last element and does nothing
 * for an absent pointer.
 */
#include "base/util/PointerVector.h"

#include <gtest/gtest.h>

namespace {

TEST(PointerVector, EraseMovesTheLastIntoTheGapAndIgnoresAbsentPointers) {
    int a = 0, b = 0, c = 0, d = 0;
    std::vector<int*> v = {&a, &b, &c, &b};
    // The final &b moves into index 1, leaving a, b, c.
    eraseFromPointerVector(v, &b); // first match only
    EXPECT_EQ(v, (std::vector<int*>{&a, &b, &c}));
    eraseFromPointerVector(v, &d);
    EXPECT_EQ(v, (std::vector<int*>{&a, &b, &c}));
    eraseFromPointerVector(v, &c); // the last one
    EXPECT_EQ(v, (std::vector<int*>{&a, &b}));
    eraseFromPointerVector(v, &a);
    eraseFromPointerVector(v, &b);
    EXPECT_TRUE(v.empty());
    eraseFromPointerVector(v, &a);
    EXPECT_TRUE(v.empty());
}

} // namespace
