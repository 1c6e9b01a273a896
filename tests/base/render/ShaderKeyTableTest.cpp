/*
 * Runs the same random insertions through the key table and a std::map, then compares sizes,
 * lookups of present and mostly absent keys, and the state after a clear.
 */
#include "base/render/ShaderKeyTable.h"

#include "base/render/Shader.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

// The table against std::map over random keys: keys that differ in one half only, entries
// replaced, growth through many sizes, and a clear.
TEST(ShaderKeyTableTest, AgreesWithAnOrderedMapOverRandomKeys) {
    // The fixed seed repeats the same keys on every run.
    std::mt19937_64 random(25);
    ShaderKeyTable table;
    std::map<ShaderKey, ShaderKeyShaders> reference;
    std::vector<ShaderKey> keys;
    // Entries point as far as index 2 * 2999 = 5998; only the addresses matter.
    std::vector<Shader> shaders(6000);
    for (u32 i = 0; i < 3000; ++i) {
        ShaderKey key(random(), random());
        // keys is not empty here, since i = 0 has already added one.
        if (i % 3 == 1) key.first = keys[random() % keys.size()].first;
        if (i % 3 == 2) key.second = keys[random() % keys.size()].second;
        if (i % 7 == 0) key = {}; // the zero key is a key like any other
        keys.push_back(key);
        // Pointer and flag vary independently: i = 10 has a null fragment marked present, i = 5 a
        // null one marked absent.
        const ShaderKeyShaders entry{&shaders[i], i % 5 == 0 ? nullptr : &shaders[2 * i], true,
                                     i % 2 == 0};
        table.set(key, entry);
        reference[key] = entry;
        // Setting a known key, such as the zero key again at i = 7, must replace its entry without
        // raising the size.
        ASSERT_EQ(table.size(), reference.size());
    }
    for (u32 i = 0; i < 6000; ++i) {
        // Odd rounds join a fresh first half to a known second half, so a match on one half must
        // not count.
        const ShaderKey key = i % 2 == 0 ? keys[random() % keys.size()]
                                         : ShaderKey(random(), keys[random() % keys.size()].second);
        const ShaderKeyShaders* const found = table.find(key);
        const auto expected = reference.find(key);
        ASSERT_EQ(found != nullptr, expected != reference.end());
        if (found == nullptr) continue;
        EXPECT_EQ(found->vertex, expected->second.vertex);
        EXPECT_EQ(found->fragment, expected->second.fragment);
        EXPECT_EQ(found->hasVertex, expected->second.hasVertex);
        EXPECT_EQ(found->hasFragment, expected->second.hasFragment);
    }
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    for (const ShaderKey& key : keys)
        EXPECT_EQ(table.find(key), nullptr);
}

} // namespace
