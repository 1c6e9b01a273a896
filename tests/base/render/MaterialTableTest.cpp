// The table of the material manager: entries found by equal descriptions, kept through the
// table's growth and through removals in any order.

#include "base/render/MaterialDesc.h"
#include "base/render/MaterialTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Materials are only handed back by the table, never used: distinct addresses suffice.
BkMaterial* fakeMaterial(u32 i) {
    return reinterpret_cast<BkMaterial*>(std::uintptr_t{0x1000} + 16 * std::uintptr_t{i});
}

MaterialDesc describe(u32 i) {
    MaterialDesc desc;
    desc.setDefaults();
    desc.cosPower = static_cast<f32>(i % 37);
    desc.reflectionObjectMask = i / 37;
    return desc;
}

TEST(MaterialTableTest, EntriesSurviveGrowthAndRemovalInAnyOrder) {
    constexpr u32 count = 2000;
    MaterialTable table;
    for (u32 i = 0; i < count; ++i)
        table.insert(describe(i), fakeMaterial(i));
    ASSERT_EQ(count, table.size());

    std::vector<u32> order(count);
    for (u32 i = 0; i < count; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(27));
    order.resize(count / 2);
    for (const u32 i : order)
        EXPECT_TRUE(table.erase(fakeMaterial(i)));
    EXPECT_FALSE(table.erase(fakeMaterial(order.front())));
    EXPECT_EQ(count - order.size(), table.size());

    std::vector<bool> erased(count);
    for (const u32 i : order)
        erased[i] = true;
    for (u32 i = 0; i < count; ++i) {
        MaterialDesc asked = describe(i);
        asked.name = "another name";
        EXPECT_EQ(erased[i] ? nullptr : fakeMaterial(i), table.find(asked)) << i;
    }
}

TEST(MaterialTableTest, EqualDescriptionsFindOneEntry) {
    MaterialTable table;
    MaterialDesc zero = describe(0);
    zero.opacity = 0.0f;
    table.insert(zero, fakeMaterial(1));
    MaterialDesc negativeZero = zero;
    negativeZero.opacity = -0.0f;
    EXPECT_EQ(fakeMaterial(1), table.find(negativeZero));
    negativeZero.customParameterValues[3][1] = 7.0f; // beyond the count
    EXPECT_EQ(fakeMaterial(1), table.find(negativeZero));
    negativeZero.customParameterCount = 4;
    EXPECT_EQ(nullptr, table.find(negativeZero));
}

} // namespace
