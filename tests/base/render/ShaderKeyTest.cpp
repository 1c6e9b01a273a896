// Shader variant keys: order, text form, and the define lines bit by bit.
#include "base/render/ShaderKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Baseline device for the tests that name no other. Its vendor has no define of its own, so the
// text says VENDOR_UNKNOWN, and with the last flag false a default key gets no
// USE_COLOR_SHADOW_MAPS line.
const ShaderDeviceTraits Device{3, 3, GpuVendorOther, false};

// Starts from an empty string because appendVariantDefines adds to what it is given. The result
// therefore holds the variant lines alone, without the preamble or counter block that
// buildShaderDefineText puts in front.
std::string defines(const ShaderKey& key, const ShaderDeviceTraits& device = Device) {
    std::string text;
    appendVariantDefines(text, key, device);
    return text;
}

// getline drops the newlines, and a final newline does not yield an extra empty entry. "a\n" and
// "a" both give one line, so a test that cares about the last newline has to look at the raw text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Compares whole lines rather than searching for a substring. A search for "#define
// DEPTH_BLEND_MAP" would also succeed on "#define DEPTH_BLEND_MAP_RENDERING" and make the absent
// checks fail wrongly.
bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : lines(text))
        if (l == line) return true;
    return false;
}

// Both overloads must give the same text. In the first case 1 << 32 lands in the high word and
// prints as 00000001, while 0x2004 stays in the low word and is padded to 00002004. The
// repeated-digit-free case would expose swapped words or halves.
TEST(ShaderKeyTest, TextFormIsHighThenLowWordOfEachHalfInUppercaseHex) {
    const struct {
        ShaderKey key;
        const char* text;
    } cases[] = {
        {ShaderKey((u64{1} << 32) | 0x2004, 0), "00000001.00002004-00000000.00000000"},
        {ShaderKey(0, 0), "00000000.00000000-00000000.00000000"},
        {ShaderKey(0xDEADBEEFCAFEBABEull, 0x0123456789ABCDEFull),
         "DEADBEEF.CAFEBABE-01234567.89ABCDEF"},
        {ShaderKey(~0ull, ~0ull), "FFFFFFFF.FFFFFFFF-FFFFFFFF.FFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatShaderKey(c.key), c.text);
        // Four words of eight digits plus three separators make 35 characters, and the terminator
        // takes the 36th. A smaller buffer would be overrun.
        char buffer[36];
        // Filling with a non-zero character means the terminator seen by the string comparison has
        // to come from formatShaderKey, not from memory that happened to be zero.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        formatShaderKey(c.key, buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

// fromWords takes the low word of a half before its high word, the reverse of the printed order.
// Words 1 and 2 therefore combine to (2 << 32) | 1 in the first half.
TEST(ShaderKeyTest, WordsAreFirstLowFirstHighSecondLowSecondHigh) {
    const ShaderKey key = ShaderKey::fromWords(1, 2, 3, 4);
    EXPECT_EQ(key.first, 0x0000000200000001ull);
    EXPECT_EQ(key.second, 0x0000000400000003ull);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(key.word(i), i + 1);
    // The layout in memory is the cache file's word order on a little-endian machine.
    static_assert(sizeof(ShaderKey) == 16);
    u32 raw[4];
    // Copying the bytes reads the object as words without breaking the aliasing rules. The size
    // check above guarantees that the copy fills raw exactly and that no padding sits between the
    // halves.
    std::memcpy(raw, &key, sizeof raw);
    EXPECT_EQ(raw[0], 1u);
    EXPECT_EQ(raw[3], 4u);
}

TEST(ShaderKeyTest, KeysOrderByFirstHalfThenSecondAsUnsignedNumbers) {
    // Key a has the larger second half but the smaller first half, so it must still come before b.
    // Only c and d tie on the first half and let the second decide.
    const ShaderKey a(1, ~0ull), b(2, 0), c(~0ull, 0), d(~0ull, 1);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c); // the high bit does not make a half negative
    EXPECT_LT(c, d);
    EXPECT_FALSE(d < c);
    EXPECT_EQ(ShaderKey(5, 6), ShaderKey(5, 6));
    EXPECT_NE(ShaderKey(5, 6), ShaderKey(5, 7));
    // The entries are inserted out of order and each carries its expected rank, so walking the map
    // must give 0, 1, 2, 3. This exercises the comparison the way an ordered container uses it.
    std::map<ShaderKey, int> ordered{{d, 3}, {a, 0}, {c, 2}, {b, 1}};
    int expected = 0;
    for (const auto& [key, index] : ordered)
        EXPECT_EQ(index, expected++);
}

// The id shares a half with feature bits, so the setter must replace the upper word and leave the
// lower one alone. Going back to zero shows that the old id is cleared first; merely OR-ing the
// new value in would leave 0x89ABCDEF behind.
TEST(ShaderKeyTest, CustomShaderIdIsTheUpperWordOfTheFirstHalf) {
    ShaderKey key(0x00102004ull, 7);
    key.setCustomShaderId(0x89ABCDEF);
    EXPECT_EQ(key.first, 0x89ABCDEF00102004ull);
    EXPECT_EQ(key.getCustomShaderId(), 0x89ABCDEFu);
    key.setCustomShaderId(0);
    EXPECT_EQ(key.first, 0x00102004ull);
}

TEST(ShaderKeyTest, FieldsReadAndWriteTheirBitsOnly) {
    u64 half = ~0ull;
    // set returns the changed half instead of editing it in place, so the result has to be
    // assigned. Starting from all ones proves that old bits are cleared: writing 2 (binary 010)
    // into the three bits at 31 leaves 101 turned off, which is the 5 in the expected value.
    half = ShaderKeyPointLights.set(half, 2);
    EXPECT_EQ(ShaderKeyPointLights.get(half), 2u);
    EXPECT_EQ(half, ~(u64{5} << 31));
    EXPECT_EQ(ShaderKeyShadowMapSizeLog2.set(0, 11), u64{11} << 37);
    // The field is two bits wide, so 7 (binary 111) keeps its low two bits and becomes 3. An
    // oversized value must not spill into the neighbouring bits.
    EXPECT_EQ(ShaderKeyGpuProfile.set(0, 7), u64{3} << 51); // cut to the field's width
}

TEST(ShaderKeyTest, AKeyWithNothingSetWritesTheAlwaysPresentLinesInOrder) {
    // Counts, fog modes, bone count and GPU profile are written even when their bits are zero, so
    // shader source can test their values without first asking whether they exist. Plain feature
    // flags have no line at all when off. NUM_BONES is 2 here rather than 0, the value used
    // without skinning.
    const std::vector<std::string> expected = {
        "#define VERTEXSHADER_VERSION 3",
        "#define FRAGMENTSHADER_VERSION 3",
        "#define VENDOR_UNKNOWN",
        "#define NUM_DIRECTIONAL_LIGHTS 0",
        "#define NUM_DIRECTIONAL_LIGHTS_SPECULAR_ONLY 0",
        "#define NUM_POINT_LIGHTS 0",
        "#define NUM_POINT_LIGHTS_SPECULAR_ONLY 0",
        "#define NUM_SPOT_LIGHTS 0",
        "#define NUM_SPOT_LIGHTS_SPECULAR_ONLY 0",
        "#define NUM_PROJECTIVE_POINT_LIGHTS 0",
        "#define NUM_PROJECTIVE_POINT_LIGHTS_SPECULAR_ONLY 0",
        "#define NUM_PROJECTIVE_SPOT_LIGHTS 0",
        "#define NUM_PROJECTIVE_SPOT_LIGHTS_SPECULAR_ONLY 0",
        "#define NUM_BONES 2",
        "#define FOG_MODE 0",
        "#define VOLUME_FOG_MODE 0",
        "#define GPU_PROFILE GPU_PROFILE_LOW",
    };
    const std::string text = defines(ShaderKey());
    EXPECT_EQ(lines(text), expected);
    // One newline per line, the last included.
    EXPECT_EQ(text.back(), '\n');
    // An empty line would mean that some step wrote a newline for a define it had left out.
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(ShaderKeyTest, EveryAlwaysSetDefineKeepsItsPlaceWhenAllBitsAreSet) {
    // A copy is changed so that the shared traits stay as they are. The two settings go with the
    // VENDOR_NVIDIA and USE_COLOR_SHADOW_MAPS lines in the list below.
    ShaderDeviceTraits device = Device;
    device.colorShadowMaps = true;
    device.vendor = GpuVendorNvidia;
    // With every bit set each field shows its largest value: three-bit counts give 7, the four-bit
    // size exponent gives 1 << 15 = 32768, and the two-bit split field gives 3 + 1 = 4.
    // ALPHA_TESTED and REFLECTION_MAP_CUBE are missing on purpose, because ALPHA_BLENDED and
    // REFLECTION_MAP_2D win when both bits of a pair are set.
    const std::vector<std::string> expected = {
        "#define VERTEXSHADER_VERSION 3",
        "#define FRAGMENTSHADER_VERSION 3",
        "#define VENDOR_NVIDIA",
        "#define NUM_DIRECTIONAL_LIGHTS 7",
        "#define NUM_DIRECTIONAL_LIGHTS_SPECULAR_ONLY 7",
        "#define NUM_POINT_LIGHTS 7",
        "#define NUM_POINT_LIGHTS_SPECULAR_ONLY 7",
        "#define NUM_SPOT_LIGHTS 7",
        "#define NUM_SPOT_LIGHTS_SPECULAR_ONLY 7",
        "#define NUM_PROJECTIVE_POINT_LIGHTS 7",
        "#define NUM_PROJECTIVE_POINT_LIGHTS_SPECULAR_ONLY 7",
        "#define NUM_PROJECTIVE_SPOT_LIGHTS 7",
        "#define NUM_PROJECTIVE_SPOT_LIGHTS_SPECULAR_ONLY 7",
        "#define AMBIENT",
        "#define DIFFUSE",
        "#define SPECULAR",
        "#define ALPHA_BLENDED",
        "#define ALBEDO_MAP",
        "#define NORMAL_MAP",
        "#define PARALLAX_MAP",
        "#define GLOSS_MAP",
        "#define DEPTH_SHADOW_MAP",
        "#define SHADOW_MAP_SIZE 32768",
        "#define NUM_SHADOW_MAP_SPLITS 4",
        "#define EMISSIVE_MAP",
        "#define REFLECTION_MAP_2D",
        "#define REFRACTION_MAP",
        "#define DEPTH_BLEND_MAP",
        "#define LIGHT_MAP",
        "#define VERTEX_COLOR",
        "#define USE_COLOR_SHADOW_MAPS",
        "#define DEPTH_VIS",
        "#define PROJ_DEPTH_VIS",
        "#define SKINNING",
        "#define NUM_BONES 60",
        "#define FOG_MODE 3",
        "#define VOLUME_FOG_MODE 3",
        "#define SUBSEQUENT_PASS",
        "#define DEPTH_BLEND_MAP_RENDERING",
        "#define DEBUG_SHOW_ALPHA",
        "#define DEBUG_SHOW_PARALLAX",
        "#define SHOW_TERRAIN_INFO_LAYER",
        "#define GPU_PROFILE GPU_PROFILE_VERY_HIGH",
    };
    EXPECT_EQ(lines(defines(ShaderKey(~0ull, ~0ull), device)), expected);
}

// Each case: a key, lines it must write and lines it must not.
struct DefineCase {
    // Goes into the failure trace, since the loop reports the same source line for all the cases.
    const char* name;
    ShaderKey key;
    // An empty list checks nothing. Neither list looks at the order of the lines, which the two
    // full-text tests above cover.
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

TEST(ShaderKeyTest, DefineLinesFollowTheKeyBitByBit) {
    // The two modes get different values so that mixing up the fields would show. Both live in the
    // second half, while the bits that enable them are in the first, and a mode whose enabling bit
    // is off is written as 0.
    const u64 fogBits = ShaderKeyFogMode.set(0, 2) | ShaderKeyVolumeFogMode.set(0, 1);
    // The cases centre on bits that depend on each other. Blending beats alpha testing, 2D
    // reflection beats cube, PROJ_DEPTH_VIS needs DEPTH_VIS as well, and the shadow size needs the
    // depth shadow map bit. Size is stored as an exponent and splits as a count less one, so 11
    // and 3 give 1 << 11 = 2048 and 4.
    const DefineCase cases[] = {
        {"blended and tested",
         ShaderKey(ShaderKeyAlphaBlended | ShaderKeyAlphaTested, 0),
         {"#define ALPHA_BLENDED"},
         {"#define ALPHA_TESTED"}},
        {"tested alone",
         ShaderKey(ShaderKeyAlphaTested, 0),
         {"#define ALPHA_TESTED"},
         {"#define ALPHA_BLENDED"}},
        {"2D and cube reflection",
         ShaderKey(ShaderKeyReflectionMap2D | ShaderKeyReflectionMapCube, 0),
         {"#define REFLECTION_MAP_2D"},
         {"#define REFLECTION_MAP_CUBE"}},
        {"cube reflection alone",
         ShaderKey(ShaderKeyReflectionMapCube, 0),
         {"#define REFLECTION_MAP_CUBE"},
         {"#define REFLECTION_MAP_2D"}},
        {"projected depth vis without depth vis",
         ShaderKey(ShaderKeyProjDepthVis, 0),
         {},
         {"#define DEPTH_VIS", "#define PROJ_DEPTH_VIS"}},
        {"depth vis alone",
         ShaderKey(ShaderKeyDepthVis, 0),
         {"#define DEPTH_VIS"},
         {"#define PROJ_DEPTH_VIS"}},
        {"no skinning",
         ShaderKey(0, 0),
         {"#define NUM_BONES 2"},
         {"#define SKINNING", "#define NUM_BONES 60"}},
        {"skinning",
         ShaderKey(0, ShaderKeySkinning),
         {"#define SKINNING", "#define NUM_BONES 60"},
         {"#define NUM_BONES 2"}},
        {"fog modes without the first-half fog bits",
         ShaderKey(0, fogBits),
         {"#define FOG_MODE 0", "#define VOLUME_FOG_MODE 0"},
         {"#define FOG_MODE 2", "#define VOLUME_FOG_MODE 1"}},
        {"fog modes with the first-half fog bits",
         ShaderKey(ShaderKeyFog | ShaderKeyVolumeFog, fogBits),
         {"#define FOG_MODE 2", "#define VOLUME_FOG_MODE 1"},
         {"#define FOG_MODE 0", "#define VOLUME_FOG_MODE 0"}},
        {"shadow map 2048 with four splits",
         ShaderKey(0, ShaderKeyDepthShadowMap | ShaderKeyShadowMapSizeLog2.set(0, 11) |
                          ShaderKeyShadowMapSplitsMinus1.set(0, 3)),
         {"#define DEPTH_SHADOW_MAP", "#define SHADOW_MAP_SIZE 2048",
          "#define NUM_SHADOW_MAP_SPLITS 4"},
         {}},
        {"shadow size bits without the depth shadow map bit",
         ShaderKey(0, ShaderKeyShadowMapSizeLog2.set(0, 11)),
         {},
         {"#define DEPTH_SHADOW_MAP", "#define SHADOW_MAP_SIZE 2048"}},
        {"two point lights",
         ShaderKey(0, ShaderKeyPointLights.set(0, 2)),
         {"#define NUM_POINT_LIGHTS 2", "#define NUM_DIRECTIONAL_LIGHTS 0"},
         {}},
        {"lighting terms",
         ShaderKey(ShaderKeyAmbient | ShaderKeySpecular, 0),
         {"#define AMBIENT", "#define SPECULAR"},
         {"#define DIFFUSE"}},
        {"maps",
         ShaderKey(ShaderKeyAlbedoMap | ShaderKeyGlossMap | ShaderKeyEmissiveMap, 0),
         {"#define ALBEDO_MAP", "#define GLOSS_MAP", "#define EMISSIVE_MAP"},
         {"#define NORMAL_MAP", "#define PARALLAX_MAP"}},
        {"geometry",
         ShaderKey(0, ShaderKeyLightMap | ShaderKeyVertexColor),
         {"#define LIGHT_MAP", "#define VERTEX_COLOR"},
         {"#define SKINNING"}},
        {"view flags",
         ShaderKey(ShaderKeySubsequentPass, ShaderKeyDebugShowParallax),
         {"#define SUBSEQUENT_PASS", "#define DEBUG_SHOW_PARALLAX"},
         {"#define DEBUG_SHOW_ALPHA", "#define SHOW_TERRAIN_INFO_LAYER"}},
        {"medium GPU profile",
         ShaderKey(0, ShaderKeyGpuProfile.set(0, 1)),
         {"#define GPU_PROFILE GPU_PROFILE_MEDIUM"},
         {"#define GPU_PROFILE GPU_PROFILE_LOW"}},
        {"high GPU profile",
         ShaderKey(0, ShaderKeyGpuProfile.set(0, 2)),
         {"#define GPU_PROFILE GPU_PROFILE_HIGH"},
         {}},
        {"unread bits 18 and 20 and the custom id",
         ShaderKey(ShaderKeyPassFlag18 | ShaderKeyMaterialPass | (u64{9} << 32), 0),
         {},
         {"#define SUBSEQUENT_PASS"}},
    };
    for (const DefineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = defines(c.key);
        for (const char* line : c.present)
            EXPECT_TRUE(hasLine(text, line)) << line;
        for (const char* line : c.absent)
            EXPECT_FALSE(hasLine(text, line)) << line;
    }
}

// Different keys may produce identical text, so the text cannot stand in for the key when variants
// are told apart. Anyone who starts reading one of these bits has to update this test too.
TEST(ShaderKeyTest, UnreadBitsGiveTheSameText) {
    const ShaderKey base(ShaderKeyAlbedoMap, 0);
    const ShaderKey unread(ShaderKeyAlbedoMap | ShaderKeyPassFlag18 | ShaderKeyMaterialPass,
                           (1ull << 1) | (1ull << 2) | (1ull << 5) | (1ull << 60));
    EXPECT_NE(base, unread);
    EXPECT_EQ(defines(base), defines(unread));
}

TEST(ShaderKeyTest, VendorAndVersionsComeFromTheDevice) {
    // Only two vendors have a define of their own; a known vendor such as Intel falls back to
    // VENDOR_UNKNOWN just like no vendor.
    const struct {
        u32 vendor;
        const char* line;
    } cases[] = {{GpuVendorAti, "#define VENDOR_ATI"},
                 {GpuVendorNvidia, "#define VENDOR_NVIDIA"},
                 {GpuVendorIntel, "#define VENDOR_UNKNOWN"},
                 {GpuVendorNone, "#define VENDOR_UNKNOWN"}};
    for (const auto& c : cases) {
        // The versions differ from each other and from the shared device, so swapped fields or a
        // hard-coded 3 would be noticed.
        const std::string text = defines(ShaderKey(), ShaderDeviceTraits{2, 1, c.vendor, false});
        EXPECT_TRUE(hasLine(text, c.line)) << c.line;
        EXPECT_TRUE(hasLine(text, "#define VERTEXSHADER_VERSION 2"));
        EXPECT_TRUE(hasLine(text, "#define FRAGMENTSHADER_VERSION 1"));
        EXPECT_FALSE(hasLine(text, "#define USE_COLOR_SHADOW_MAPS"));
    }
}

TEST(ShaderKeyTest, CounterBlockIsSixteenLinesInOrder) {
    const std::vector<std::string> block = lines(ShaderCounterBlock);
    // A fatal check, because the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(block[0], "#define _curUnit 0");
    EXPECT_EQ(block[1], "#define IncrementCurUnit #defeval _curUnit #eval _curUnit+1");
    // TEXUNITN names the current unit first and carries the increment behind it, so the order
    // within this line decides which unit a use receives.
    EXPECT_EQ(block[3], "#define TEXUNITN TEXUNITN_(_curUnit) IncrementCurUnit");
    EXPECT_EQ(block[9], "#define INCREMENT_NUM_TEXCOORDS(step) #defeval NUM_TEXCOORDS #eval "
                        "NUM_TEXCOORDS+(step)");
    EXPECT_EQ(block[15], "#define GPU_PROFILE_VERY_HIGH 3");
    // The variant lines are joined on directly, so without this newline the first of them would
    // run into the last counter line.
    EXPECT_EQ(std::string(ShaderCounterBlock).back(), '\n');
}

TEST(ShaderKeyTest, DefineTextIsNewlinePreambleCounterBlockVariantLinesAndCustomDefines) {
    // The device's own text goes after the fixed texture coordinate defaults, and the newline it
    // lacks is added.
    const std::string preamble = buildShaderPreamble("#define DEVICE_PREAMBLE");
    EXPECT_EQ(preamble, "#define ALBEDOMAP_INPUT_TEXCOORD 0\n#define NORMALMAP_INPUT_TEXCOORD 0\n"
                        "#define GLOSSMAP_INPUT_TEXCOORD 0\n#define LIGHTMAP_INPUT_TEXCOORD 0\n"
                        "#define ALBEDOMAP_TEXCOORD 0\n#define NORMALMAP_TEXCOORD 0\n"
                        "#define GLOSSMAP_TEXCOORD 0\n#define LIGHTMAP_TEXCOORD 0\n"
                        "#define NUM_TEXCOORDS 1\n#define DEVICE_PREAMBLE\n");
    const ShaderKey key(ShaderKeyAlbedoMap, 0);
    const std::string variant = defines(key);
    const std::string custom = "#define CUSTOM_ONE";
    // Custom defines come last and receive a closing newline that the caller did not supply. The
    // expected text is built from the same pieces, so this checks their order and joints rather
    // than their contents.
    EXPECT_EQ(buildShaderDefineText(preamble, key, Device, &custom),
              "\n" + preamble + ShaderCounterBlock + variant + custom + "\n");
    const std::string empty;
    // An empty string is treated like a null pointer: nothing is added, not even the newline that
    // would follow real custom defines.
    EXPECT_EQ(buildShaderDefineText(preamble, key, Device, &empty),
              "\n" + preamble + ShaderCounterBlock + variant);
    EXPECT_EQ(buildShaderDefineText(preamble, key, Device, nullptr),
              "\n" + preamble + ShaderCounterBlock + variant);
}

} // namespace
