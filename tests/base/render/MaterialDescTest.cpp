// The order of material descriptions that keys the material manager's map.

#include "base/render/MaterialDesc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace {

// Two descriptions count as the same when neither orders before the other, which is also how
// std::map recognises equal keys.
bool equivalent(const MaterialDesc& a, const MaterialDesc& b) {
    return !MaterialDesc::operatorLess(a, b) && !MaterialDesc::operatorLess(b, a);
}

MaterialDesc defaults() {
    MaterialDesc desc;
    desc.setDefaults();
    return desc;
}

TEST(MaterialDescTest, DefaultsOfTheTable) {
    const MaterialDesc d = defaults();
    EXPECT_STREQ("UnnamedMaterial", d.name);
    EXPECT_TRUE(d.registerEntity);
    EXPECT_EQ(256u, d.reflectionMapResolution);
    EXPECT_EQ(0xFFFFFFFFu, d.reflectionObjectMask);
    EXPECT_EQ(512u, d.depthBlendMapResolution);
    EXPECT_EQ(20.0f, d.cosPower);
    EXPECT_EQ(0.035f, d.bumpDepth);
    EXPECT_EQ(0.005f, d.depthBias);
    EXPECT_EQ(0.5f, d.reflectionBumpScale);
    EXPECT_EQ(1.0f, d.ambientColor[2]);
    const bool flags[] = {d.allowVolumeFog, d.allowFog, d.allowSubsequentPasses, d.alphaBlending};
    EXPECT_FALSE(flags[0]);
    EXPECT_TRUE(flags[1]);
    EXPECT_TRUE(flags[2]);
    EXPECT_FALSE(flags[3]);
}

// The two fields are changed to values unlike the defaults, yet the map must find the entry stored
// under a when asked for b; at() throws if it does not.
TEST(MaterialDescTest, NameAndRegistrationDoNotTakePart) {
    MaterialDesc a = defaults(), b = defaults();
    b.name = "Other";
    b.registerEntity = false;
    EXPECT_TRUE(equivalent(a, b));
    std::map<MaterialDesc, int, MaterialDescLess> map;
    map.emplace(a, 1);
    EXPECT_EQ(1, map.at(b));
}

TEST(MaterialDescTest, FieldsOrderInDeclaredOrder) {
    // Each pair differs in one field; the first of the pair orders before the second.
    using Change = void (*)(MaterialDesc&);
    // Each change raises one field above its default, so the untouched description has to order
    // first. The made-up addresses are good for comparing alone and must never be dereferenced.
    const Change changes[] = {
        [](MaterialDesc& d) { d.baseMap = reinterpret_cast<Texture*>(0x1000); },
        [](MaterialDesc& d) { d.hasReflectionMap = true; },
        [](MaterialDesc& d) { d.reflectionMapResolution = 512; },
        [](MaterialDesc& d) { d.refractiveIndex = 1.5f; },
        [](MaterialDesc& d) { d.blendDistances[2] = 1.0f; },
        [](MaterialDesc& d) { d.ambientColor[1] = 2.0f; },
        [](MaterialDesc& d) { d.specularColor[0] = 0.5f; },
        [](MaterialDesc& d) { d.alphaBlending = true; },
        [](MaterialDesc& d) { d.customShader = reinterpret_cast<CustomShader*>(0x2000); },
        [](MaterialDesc& d) { d.customParameterCount = 1; },
    };
    for (const Change change : changes) {
        const MaterialDesc a = defaults();
        MaterialDesc b = defaults();
        change(b);
        EXPECT_TRUE(MaterialDesc::operatorLess(a, b));
        EXPECT_FALSE(MaterialDesc::operatorLess(b, a));
    }
    // An earlier field decides before a later one.
    MaterialDesc a = defaults(), b = defaults();
    // a has the larger cosPower, 30 against the default 20, and still orders first. That holds
    // because emissiveCoeff is compared before cosPower and is larger in b.
    a.cosPower = 30.0f;
    b.emissiveCoeff = 2.0f;
    EXPECT_TRUE(MaterialDesc::operatorLess(a, b));
}

TEST(MaterialDescTest, CountsDecideBeforeEntriesAndEntriesBeyondThemAreIgnored) {
    MaterialDesc a = defaults(), b = defaults();
    a.customMapCount = 1;
    // "zeta" orders after "alpha", so a comparison that began with the names would give the
    // opposite result.
    std::strcpy(a.customMapNames[0], "zeta");
    b.customMapCount = 2;
    std::strcpy(b.customMapNames[0], "alpha");
    std::strcpy(b.customMapNames[1], "beta");
    EXPECT_TRUE(MaterialDesc::operatorLess(a, b)); // fewer maps, whatever the names

    MaterialDesc c = defaults(), d = defaults();
    c.customParameterCount = d.customParameterCount = 1;
    std::strcpy(c.customParameterNames[0], "p");
    std::strcpy(d.customParameterNames[0], "p");
    // With one parameter and no maps counted, the second parameter slot and the fourth map slot
    // lie outside the compared range, so what is stored there must not matter.
    std::strcpy(d.customParameterNames[1], "beyond");
    d.customParameterValues[1][0] = 5.0f;
    d.customMaps[3] = reinterpret_cast<Texture*>(0x10);
    EXPECT_TRUE(equivalent(c, d));
    // Slot 0 is within the count, so a difference in the last of its four components is enough to
    // decide.
    d.customParameterValues[0][3] = 1.0f;
    EXPECT_TRUE(MaterialDesc::operatorLess(c, d));

    // The name decides before the texture.
    MaterialDesc e = defaults(), f = defaults();
    e.customMapCount = f.customMapCount = 1;
    std::strcpy(e.customMapNames[0], "b");
    // f has no texture, so comparing textures first would put f ahead. With the name first, 'b' is
    // 98 and the byte 0xC3 is 195; read as a signed char it would be -61 and order before 'b'.
    e.customMaps[0] = reinterpret_cast<Texture*>(0x10);
    std::strcpy(f.customMapNames[0], "\xC3");
    EXPECT_TRUE(MaterialDesc::operatorLess(e, f)); // bytes compare unsigned
}

// A NaN equals a NaN and orders after numbers, so a map keyed by descriptions with NaNs
// keeps one entry per distinct description.
TEST(MaterialDescTest, NotANumberKeepsTheOrderStrict) {
    // Built-in comparisons with a NaN are false both ways, which would make it equivalent to every
    // number at once and break the strict weak ordering std::map requires.
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    MaterialDesc plain = defaults(), withNan = defaults(), withNanAndFog = defaults();
    withNan.opacity = nan;
    withNanAndFog.opacity = nan;
    withNanAndFog.allowFog = false;
    EXPECT_TRUE(MaterialDesc::operatorLess(plain, withNan));
    EXPECT_FALSE(MaterialDesc::operatorLess(withNan, plain));
    EXPECT_TRUE(equivalent(withNan, withNan));
    // The equal NaN opacities must not end the comparison: the difference in allowFog still has to
    // be found.
    EXPECT_FALSE(equivalent(withNan, withNanAndFog));
    std::map<MaterialDesc, int, MaterialDescLess> map;
    // The NaN description goes in first, so the later insertions have to be compared against it.
    map.emplace(withNan, 1);
    map.emplace(plain, 2);
    map.emplace(withNanAndFog, 3);
    EXPECT_EQ(3u, map.size());
    EXPECT_EQ(1, map.at(withNan));
}

TEST(MaterialDescTest, SetDefaultsLeavesNothingBehind) {
    MaterialDesc used = defaults();
    used.customMapCount = 6;
    used.customParameterCount = 10;
    // The slots are filled with names, textures and values so that anything setDefaults fails to
    // reset stays visible in the byte comparisons.
    for (u32 i = 0; i < 6; ++i) {
        std::strcpy(used.customMapNames[i], "name");
        used.customMaps[i] = reinterpret_cast<Texture*>(0x40);
    }
    for (u32 i = 0; i < 10; ++i) {
        std::strcpy(used.customParameterNames[i], "parameter");
        used.customParameterValues[i][2] = 3.0f;
    }
    used.customShader = reinterpret_cast<CustomShader*>(0x80);
    used.baseMap = reinterpret_cast<Texture*>(0x80);
    used.setDefaults();
    const MaterialDesc fresh = defaults();
    EXPECT_TRUE(equivalent(fresh, used));
    // Beyond the counts too: a later count raise must not revive old entries.
    EXPECT_EQ(0,
              std::memcmp(fresh.customMapNames, used.customMapNames, sizeof(used.customMapNames)));
    EXPECT_EQ(0, std::memcmp(fresh.customMaps, used.customMaps, sizeof(used.customMaps)));
    EXPECT_EQ(0, std::memcmp(fresh.customParameterNames, used.customParameterNames,
                             sizeof(used.customParameterNames)));
    EXPECT_EQ(0, std::memcmp(fresh.customParameterValues, used.customParameterValues,
                             sizeof(used.customParameterValues)));
}

} // namespace

// The material manager shares materials by key bytes: they must be equal exactly when the
// order finds the descriptions equal.
TEST(MaterialDescTest, KeysAreEqualExactlyWhenDescriptionsCompareEqual) {
    // The buffer starts at the maximum size and is cut to the length writeKey returns, so
    // comparing two vectors compares both the length and the bytes of the keys.
    const auto keyOf = [](const MaterialDesc& d) {
        std::vector<u8> key(MaterialDesc::MaxKeySize);
        key.resize(MaterialDesc::writeKey(d, key.data()));
        return key;
    };
    using Change = void (*)(MaterialDesc&);
    // a and b are edits applied to two separate default descriptions. No expected result is
    // listed, because the loop takes it from the order itself.
    struct Case {
        Change a, b;
    };
    // The first two pairs compare equal although their bits differ: zero with either sign, and
    // NaNs of different kinds. Copying the floats' raw bytes into the key would therefore tell
    // them apart.
    const Case cases[] = {
        {[](MaterialDesc& d) { d.opacity = 0.0f; }, [](MaterialDesc& d) { d.opacity = -0.0f; }},
        {[](MaterialDesc& d) { d.cosPower = std::numeric_limits<f32>::quiet_NaN(); },
         [](MaterialDesc& d) { d.cosPower = -std::numeric_limits<f32>::signaling_NaN(); }},
        {[](MaterialDesc& d) { d.name = "a"; }, [](MaterialDesc& d) { d.registerEntity = false; }},
        {[](MaterialDesc&) {},
         [](MaterialDesc& d) { d.customMaps[2] = reinterpret_cast<Texture*>(0x10); }},
        {[](MaterialDesc& d) {
             d.customMapCount = 1;
             std::strcpy(d.customMapNames[0], "map");
         },
         [](MaterialDesc& d) {
             d.customMapCount = 1;
             std::strcpy(d.customMapNames[0], "map");
             d.customMapNames[0][5] = 'x'; // beyond the name's end
         }},
        {[](MaterialDesc& d) { d.opacity = 0.5f; }, [](MaterialDesc& d) { d.opacity = 0.25f; }},
        {[](MaterialDesc& d) { d.customParameterCount = 1; },
         [](MaterialDesc& d) { d.customMapCount = 1; }},
        {[](MaterialDesc& d) {
             // The names here are "ab" and an empty one, against "a" and "b" below. Strung
             // together without a boundary both would read "ab", so the key has to show where each
             // name ends.
             d.customMapCount = 2;
             std::strcpy(d.customMapNames[0], "ab");
         },
         [](MaterialDesc& d) {
             d.customMapCount = 2;
             std::strcpy(d.customMapNames[0], "a");
             std::strcpy(d.customMapNames[1], "b");
         }},
        {[](MaterialDesc& d) {
             d.customParameterCount = 1;
             // This fills the name field to its last byte and leaves no terminator, so reading
             // must stop at CustomNameSize. The partner is one character shorter and keeps its
             // final zero.
             std::memset(d.customParameterNames[0], 'n', MaterialDesc::CustomNameSize);
         },
         [](MaterialDesc& d) {
             d.customParameterCount = 1;
             std::memset(d.customParameterNames[0], 'n', MaterialDesc::CustomNameSize - 1);
         }},
    };
    for (const Case& c : cases) {
        MaterialDesc a = defaults(), b = defaults();
        c.a(a);
        c.b(b);
        // The check works in both directions: differing keys for equal descriptions would prevent
        // sharing, and equal keys for different ones would share the wrong material.
        EXPECT_EQ(equivalent(a, b), keyOf(a) == keyOf(b));
    }
}

TEST(MaterialDescTest, TheLargestKeyFits) {
    MaterialDesc full = defaults();
    full.customMapCount = MaterialDesc::MaxCustomMaps;
    full.customParameterCount = MaterialDesc::MaxCustomParameters;
    // Names without a terminator are the longest the fields can hold, and both counts are at their
    // maximum, which makes the variable parts of the key as long as they get.
    std::memset(full.customMapNames, 'm', sizeof(full.customMapNames));
    std::memset(full.customParameterNames, 'p', sizeof(full.customParameterNames));
    // The extra byte past MaxKeySize is a guard: if it no longer holds 0xEE, writeKey has written
    // beyond the limit, even if the length it returned looks right.
    std::vector<u8> key(MaterialDesc::MaxKeySize + 1, 0xEE);
    EXPECT_LE(MaterialDesc::writeKey(full, key.data()), MaterialDesc::MaxKeySize);
    EXPECT_EQ(0xEE, key.back());
}
