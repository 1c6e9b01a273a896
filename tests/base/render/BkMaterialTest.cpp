// Materials: the 21 keys of the example descriptions written out from the rules of the pass
// table, the table itself, the shadow-map formats the device's answers give, the Fresnel
// term, depth-blend formats, LOD levels, descriptions and clones, single-colour textures.

#include "base/render/BkMaterial.h"
#include "MaterialTestSupport.h"
#include "base/render/SingleColorTexture.h"
#include "base/render/TextureDesc.h"
#include "support/RecordingTexture.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

using Keys = std::array<MaterialSortKey, BkMaterial::KeyCount>;

// Pass p's keys for LOD levels 0 to 2.
#define PASS(a, b, c) a, b, c

// Keys are laid out pass by pass with three levels to a pass, the order in which the expected
// tables are written, so pass 2, level 1 sits at 2 * 3 + 1 = 7. The literal 3 has to equal
// BkMaterial::MaxLodLevels; changing one without the other would make passes overlap or leave
// gaps.
Keys keysOf(const BkMaterial& material) {
    Keys keys{};
    for (u32 p = 0; p < MaterialPassCount; ++p)
        for (u32 l = 0; l < BkMaterial::MaxLodLevels; ++l)
            keys[p * 3 + l] = material.getKey(p, l);
    return keys;
}

// Keys are compared as text so that a mismatch shows the hexadecimal masks of all slots side by
// side rather than decimal array elements.
std::string hexKeys(const Keys& keys) {
    std::string text;
    // A 64-bit key prints as at most 16 digits; with the blank and the terminating zero that makes
    // 18 characters, so nothing is cut off.
    char buffer[24];
    for (const MaterialSortKey key : keys) {
        std::snprintf(buffer, sizeof(buffer), "%llX ", static_cast<unsigned long long>(key));
        text += buffer;
    }
    return text;
}

// The low bits can be read by comparing cases. In the opaque pass 0x107000 is a material without
// maps, 0x4 comes with a base map, 0x2 with an alpha-tested one and 0x1 with blending. A key of 0
// means that the material is not drawn in that pass at that level.
TEST_F(MaterialTest, KeysOfTheExampleDescriptions) {
    const char* const use = "<LodLevel startDistance=\"0\" subsequentPassForceMode=\"use\"/>";
    const char* const ignore = "<LodLevel startDistance=\"0\" subsequentPassForceMode=\"ignore\"/>";
    const char* const alphaUse = "<LodLevel startDistance=\"0\" alphaForceMode=\"use\"/>";
    const char* const from50 = "<LodLevel startDistance=\"50\"/>";
    struct Case {
        const char* name;
        // The lambdas capture nothing, which lets them convert to a plain function pointer, so the
        // fixture and the level text have to come in as arguments. The text is null for cases
        // without a custom shader.
        void (*fill)(MaterialTest&, MaterialDesc&, const char*);
        const char* levels;
        Keys keys;
    };
    // The PASS groups follow the pass table that the next test spells out: group 2 is the opaque
    // pass, 3 its subsequent pass, 4 the refraction mask, 5 and 6 the blended pair. Each group
    // expands to three plain numbers because Keys is a flat array.
    const Case cases[] = {
        {"alpha-tested base map",
         [](MaterialTest& t, MaterialDesc& d, const char*) { d.baseMap = t.alphaTexture(); },
         nullptr,
         {PASS(0x130006, 0, 0), PASS(0x110006, 0, 0), PASS(0x107006, 0, 0), PASS(0x185006, 0, 0),
          PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0)}},
        {"alpha-tested base map, refracting",
         [](MaterialTest& t, MaterialDesc& d, const char*) {
             // Refraction adds 0x200 to the opaque key, 0x107006 becoming 0x107206, and gives the
             // mask pass a key of its own. The other keys stay as in the case before.
             d.baseMap = t.alphaTexture();
             d.hasRefractionMap = true;
         },
         nullptr,
         {PASS(0x130006, 0, 0), PASS(0x110006, 0, 0), PASS(0x107206, 0, 0), PASS(0x185006, 0, 0),
          PASS(0x140006, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0)}},
        {"blended base map",
         [](MaterialTest& t, MaterialDesc& d, const char*) {
             // The same texture with blending switched on leaves the first five passes entirely,
             // shadow map and depth included, and appears only in the two blended ones.
             d.baseMap = t.alphaTexture();
             d.alphaBlending = true;
         },
         nullptr,
         {PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0),
          PASS(0x107005, 0, 0), PASS(0x187005, 0, 0)}},
        {"opaque base map without normal and gloss maps",
         [](MaterialTest& t, MaterialDesc& d, const char*) { d.baseMap = t.opaqueTexture(); },
         nullptr,
         {PASS(0x130000, 0, 0), PASS(0x110000, 0, 0), PASS(0x107004, 0, 0), PASS(0x185004, 0, 0),
          PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0)}},
        {"without subsequent passes",
         [](MaterialTest& t, MaterialDesc& d, const char*) {
             // Only group 3 differs from the case before: its 0x185004 drops to 0 while the
             // shadow, depth and opaque keys stay.
             d.baseMap = t.opaqueTexture();
             d.allowSubsequentPasses = false;
         },
         nullptr,
         {PASS(0x130000, 0, 0), PASS(0x110000, 0, 0), PASS(0x107004, 0, 0), PASS(0, 0, 0),
          PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0)}},
        {"every map, depth blend, 2D reflection, volume fog",
         [](MaterialTest& t, MaterialDesc& d, const char*) {
             // The shadow and depth keys gain a single bit, 0x400, over the plain opaque ones. The
             // subsequent pass key lacks 0x2000 and 0xC0, which the opaque key has: 0xFCFC against
             // 0xDC3C in the low half.
             d.baseMap = t.opaqueTexture();
             d.normalMap = t.alphaTexture(); // alpha: parallax
             d.glossMap = t.opaqueTexture();
             d.emissiveMap = t.opaqueTexture();
             d.hasReflectionMap = true;
             d.hasDepthBlendMap = true;
             d.allowVolumeFog = true;
         },
         nullptr,
         {PASS(0x130400, 0, 0), PASS(0x110400, 0, 0), PASS(0x10FCFC, 0, 0), PASS(0x18DC3C, 0, 0),
          PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0)}},
        {"custom shader, subsequent passes forced on, no maps",
         [](MaterialTest& t, MaterialDesc& d, const char* levels) {
             // Without a base map the 0x4 bit is missing. The high halves of the keys are 0
             // because the level injects no code and so has no registered id.
             d.customShader = t.customShader(levels);
         },
         use,
         {PASS(0x130000, 0, 0), PASS(0x110000, 0, 0), PASS(0x107000, 0, 0), PASS(0x185000, 0, 0),
          PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0)}},
        {"custom shader, subsequent passes ignored, base map",
         [](MaterialTest& t, MaterialDesc& d, const char* levels) {
             // A level set to ignore gives the same keys as allowSubsequentPasses = false,
             // although the description itself leaves that flag at its default.
             d.baseMap = t.opaqueTexture();
             d.customShader = t.customShader(levels);
         },
         ignore,
         {PASS(0x130000, 0, 0), PASS(0x110000, 0, 0), PASS(0x107004, 0, 0), PASS(0, 0, 0),
          PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0)}},
        {"custom shader, alpha forced by alphaBlending",
         [](MaterialTest& t, MaterialDesc& d, const char* levels) {
             // The base map has no alpha of its own here. The level's force mode together with
             // alphaBlending still moves the material to the blended passes, with the same keys as
             // the blended alpha texture above.
             d.baseMap = t.opaqueTexture();
             d.alphaBlending = true;
             d.customShader = t.customShader(levels);
         },
         alphaUse,
         {PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0),
          PASS(0x107005, 0, 0), PASS(0x187005, 0, 0)}},
        {"custom shader from 50: an empty level below",
         [](MaterialTest& t, MaterialDesc& d, const char* levels) {
             // The file holds one level, yet keys appear for two: the shader puts a level at
             // distance 0 in front of the one at 50. Both get equal keys, and the third slot stays
             // 0.
             d.baseMap = t.opaqueTexture();
             d.customShader = t.customShader(levels);
         },
         from50,
         {PASS(0x130000, 0x130000, 0), PASS(0x110000, 0x110000, 0), PASS(0x107004, 0x107004, 0),
          PASS(0x185004, 0x185004, 0), PASS(0, 0, 0), PASS(0, 0, 0), PASS(0, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's description is shared by all cases, so it is reset each time; otherwise a
        // flag such as alphaBlending would carry over into the cases that follow.
        desc.setDefaults();
        c.fill(*this, desc, c.levels);
        BkMaterial* const material = MaterialManager::getInstance().getMaterial(desc);
        EXPECT_EQ(hexKeys(c.keys), hexKeys(keysOf(*material)));
        // Every getMaterial in the loop is paired with a release, so that no case leaves a
        // reference behind for the next one.
        MaterialManager::getInstance().releaseMaterial(material);
    }
}

// The table is checked field by field against literal rows, then built a second time for a device
// whose shadow maps use a colour format, since only the first variant can come from the recording
// device.
TEST_F(MaterialTest, PassTableHoldsTheDefaultsAndThePassValues) {
    const RenderStateBlock* const table = getMaterialPassTable(nullptr);
    EXPECT_TRUE(getShadowMapFormats().shadowMapFormatIsDepth); // the recording device
    struct Row {
        // Rows are filled by position, so the members must keep this order. A new member in the
        // middle would shift every value after it, and many shifts would still compile because
        // neighbouring members share a type.
        u32 clearFlags;
        bool depthWrite, blending;
        u32 source, destination;
        bool colorWrites[4];
        u32 lightingMode, passKind;
        bool alphaTest, blended, ambient, diffuse, depthOutput, projected, refractionMask;
        u32 targetKind;
    };
    // Rows stand in pass order, as the loop below indexes both arrays with the same p. The first
    // row describes a shadow map in a depth format: no colour channel is written and the clear
    // flags are 2. The four passes from the subsequent one on clear nothing and write no depth, as
    // they draw over what earlier passes left.
    const Row rows[MaterialPassCount] = {
        {2,
         true,
         false,
         7,
         9,
         {false, false, false, false},
         0,
         2,
         true,
         false,
         false,
         false,
         true,
         true,
         false,
         1},
        {3,
         true,
         false,
         7,
         9,
         {true, true, true, true},
         0,
         2,
         true,
         false,
         false,
         false,
         true,
         false,
         false,
         1},
        {3,
         true,
         false,
         7,
         9,
         {true, true, true, true},
         2,
         0,
         true,
         false,
         true,
         true,
         false,
         false,
         false,
         0},
        {0,
         false,
         true,
         0,
         0,
         {true, true, true, true},
         1,
         1,
         true,
         false,
         false,
         true,
         false,
         false,
         false,
         0},
        {0,
         false,
         false,
         7,
         9,
         {false, false, false, true},
         0,
         2,
         true,
         false,
         false,
         false,
         false,
         false,
         true,
         3},
        {0,
         false,
         true,
         7,
         9,
         {true, true, true, true},
         2,
         0,
         false,
         true,
         true,
         true,
         false,
         false,
         false,
         0},
        {0,
         false,
         true,
         7,
         0,
         {true, true, true, true},
         2,
         1,
         false,
         true,
         true,
         true,
         false,
         false,
         false,
         0},
    };
    for (u32 p = 0; p < MaterialPassCount; ++p) {
        SCOPED_TRACE(p);
        const RenderStateBlock& b = table[p];
        const Row& r = rows[p];
        EXPECT_EQ(r.clearFlags, b.clearFlags);
        EXPECT_EQ(r.depthWrite, b.depthWrite);
        EXPECT_EQ(r.blending, b.blending);
        EXPECT_EQ(r.source, b.sourceBlend);
        EXPECT_EQ(r.destination, b.destinationBlend);
        for (u32 c = 0; c < 4; ++c)
            EXPECT_EQ(r.colorWrites[c], b.colorWriteMask[c]);
        EXPECT_EQ(r.lightingMode, b.lightingMode);
        EXPECT_EQ(r.passKind, b.passKind);
        EXPECT_EQ(r.alphaTest, b.allowsAlphaTest);
        EXPECT_EQ(r.blended, b.blended);
        EXPECT_EQ(r.ambient, b.ambient);
        EXPECT_EQ(r.diffuse, b.diffuse);
        EXPECT_EQ(r.depthOutput, b.depthOutput);
        EXPECT_EQ(r.projected, b.projectedDepthOutput);
        EXPECT_EQ(r.refractionMask, b.refractionMask);
        EXPECT_EQ(r.targetKind, b.targetKind);
        // These four values are the same in every pass, so they are checked against constants
        // instead of taking up columns in the rows.
        EXPECT_EQ(3u, b.depthFunction);
        EXPECT_EQ(1u, b.cullMode);
        EXPECT_EQ(2u, b.fillMode);
        EXPECT_EQ(1.0f, b.clearDepth);
    }
    // The depth pass writes depth as colour, so its colour target is cleared to 1, the same value
    // as clearDepth. The opaque pass starts with an alpha of 0.
    EXPECT_EQ(1.0f, table[MaterialPassDepth].clearColor[0]);
    EXPECT_EQ(0.0f, table[MaterialPassOpaque].clearColor[3]);

    // The builder fills an array supplied by the caller, which must hold MaterialPassCount blocks.
    // Passing false stands for a shadow map format that is not a depth format. The pass must then
    // store depth through the colour channels: the clear flags go from 2 to 3, colour writes are
    // on, and the clear colour is 1.
    RenderStateBlock colorTable[MaterialPassCount];
    buildMaterialPassTable(false, colorTable);
    const RenderStateBlock& shadow = colorTable[MaterialPassShadowMap];
    EXPECT_EQ(3u, shadow.clearFlags);
    EXPECT_EQ(1.0f, shadow.clearColor[2]);
    EXPECT_TRUE(shadow.colorWriteMask[0] && shadow.colorWriteMask[3]);
    EXPECT_TRUE(shadow.depthOutput && shadow.projectedDepthOutput);
}

// A device that renders into no depth format, so shadow maps take a colour format.
class DepthlessDevice : public RecordingRenderDevice {
public:
    // Refusal works in two stages: the three depth formats are turned down without exception, then
    // whatever a test has put in refused. The remaining formats get the recording device's own
    // answer.
    bool isFormatSupported(PixelFormat format, bool withDepth, DepthFormat depth) override {
        // The question is noted before any early return, so refused formats show up in the list as
        // well.
        asked.emplace_back(format, withDepth);
        if (format == PF_DEPTH16 || format == PF_DEPTH24 || format == PF_DEPTH32) return false;
        return std::find(refused.begin(), refused.end(), format) == refused.end() &&
               RecordingRenderDevice::isFormatSupported(format, withDepth, depth);
    }
    std::vector<PixelFormat> refused;
    // Holds each format with the flag it was asked with. The test expects true for colour formats
    // and false for depth formats.
    std::vector<std::pair<PixelFormat, bool>> asked;
};

// Profiles 0 and 1 lead to a 16-bit depth format, 2 and 3 to a 24-bit one. The profile makes no
// difference to the colour format, nor to the result once the device refuses depth formats.
TEST_F(MaterialTest, ShadowMapFormatsFollowTheDeviceAndTheGpuProfile) {
    for (u32 profile = 0; profile < 4; ++profile) {
        SCOPED_TRACE(profile);
        const ShadowMapFormats depth = chooseShadowMapFormats(device, profile);
        EXPECT_EQ(profile >= 2 ? PF_DEPTH24 : PF_DEPTH16, depth.shadowMapFormat);
        EXPECT_EQ(PF_SHORT_RGBA64, depth.colorShadowMapFormat);
        EXPECT_TRUE(depth.shadowMapFormatIsDepth);

        DepthlessDevice depthless;
        const ShadowMapFormats color = chooseShadowMapFormats(depthless, profile);
        EXPECT_EQ(PF_SHORT_RGBA64, color.shadowMapFormat);
        EXPECT_FALSE(color.shadowMapFormatIsDepth);
        // Depth formats are asked as depth targets, colour formats as colour targets.
        for (const auto& [format, withDepth] : depthless.asked)
            EXPECT_EQ(format != PF_DEPTH16 && format != PF_DEPTH24 && format != PF_DEPTH32,
                      withDepth);

        // Assigning replaces the list, so each step refuses exactly what it names. The choice
        // falls from the short to the float format, and with both refused it ends at PF_UNKNOWN
        // for both members, with the depth flag off.
        depthless.refused = {PF_SHORT_RGBA64};
        EXPECT_EQ(PF_FLOAT_RGBA64, chooseShadowMapFormats(depthless, profile).shadowMapFormat);
        depthless.refused = {PF_SHORT_RGBA64, PF_FLOAT_RGBA64};
        const ShadowMapFormats none = chooseShadowMapFormats(depthless, profile);
        EXPECT_EQ(PF_UNKNOWN, none.shadowMapFormat);
        EXPECT_EQ(PF_UNKNOWN, none.colorShadowMapFormat);
        EXPECT_FALSE(none.shadowMapFormatIsDepth);
    }
}

TEST_F(MaterialTest, FresnelTermAndDepthBlendFormats) {
    // The expected values fit ((n - 1) / (n + 1))^2, the reflectance at normal incidence: for 1.5
    // that is (0.5 / 2.5)^2 = 0.04. An index of -1 would divide by zero, and the material has to
    // yield 0 there instead of an infinite value.
    const struct {
        f32 n;
        f32 f0;
    } fresnel[] = {{1.0f, 0.0f}, {1.5f, 0.04f}, {-1.0f, 0.0f}};
    for (const auto& c : fresnel) {
        desc.refractiveIndex = c.n;
        BkMaterial material(desc);
        EXPECT_NEAR(c.f0, material.getReflectionRefractionVector()[0], 1e-7f) << c.n;
    }

    // The format depends on which blend distances are set. The first alone gives the three-channel
    // format, a second distance of 3 gives L8, and a third of 2 with no second gives LA16.
    const struct {
        f32 distances[3];
        PixelFormat format;
    } blends[] = {{{5, 0, 0}, PF_BYTE_BGR24}, {{5, 3, 0}, PF_L8}, {{5, 0, 2}, PF_BYTE_LA16}};
    desc.hasDepthBlendMap = true;
    desc.depthBlendMapResolution = 128;
    for (const auto& c : blends) {
        std::copy(c.distances, c.distances + 3, desc.blendDistances);
        BkMaterial material(desc);
        // Starts as true so that the check for false below proves that the call wrote to it.
        bool existed = true;
        // The address of the case serves as the identity of a shape. No Node lives there, so this
        // works only as long as the lookup does not look inside the shape.
        const Node* const shape = reinterpret_cast<const Node*>(&c);
        const auto* const texture =
            static_cast<const RecordingTexture*>(material.getDepthBlendTexture(shape, existed));
        ASSERT_NE(texture, nullptr);
        EXPECT_FALSE(existed);
        EXPECT_EQ(c.format, texture->desc.format);
        EXPECT_EQ(128u, texture->desc.width);
        EXPECT_EQ(u32{UsageRenderTarget}, texture->desc.usage);
        // Asking again for the same shape must return the same texture and report it as existing,
        // which shows that the material keeps textures per shape.
        EXPECT_EQ(texture, material.getDepthBlendTexture(shape, existed));
        EXPECT_TRUE(existed);
    }
    desc.hasDepthBlendMap = false;
    BkMaterial without(desc);
    bool existed = true;
    // Without a depth blend map the call returns null and still writes the flag, so a caller need
    // not initialise it.
    EXPECT_EQ(without.getDepthBlendTexture(nullptr, existed), nullptr);
    EXPECT_FALSE(existed);
}

TEST_F(MaterialTest, ReflectionTexturesAndStaticReflectionMaps) {
    desc.hasReflectionMap = true;
    desc.reflectionMapResolution = 64;
    for (const bool cube : {false, true}) {
        desc.reflectionMapIsCube = cube;
        BkMaterial material(desc);
        // The caller owns the texture that createReflectionTexture returns; the unique_ptr frees
        // it at the end of each round.
        std::unique_ptr<ITextureObject> texture(material.createReflectionTexture());
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(cube ? TextureTypeCube : TextureType2D, texture->getTextureType());
        EXPECT_EQ(PF_BYTE_RGB24, texture->getPixelFormat());
        EXPECT_EQ(64u, texture->getWidth());
    }
    desc.setDefaults();
    // The description names only a static reflection map. The material has to turn on both the
    // reflection flag and the cube flag by itself, and getDesc must report them.
    desc.reflectionMap = opaqueTexture();
    BkMaterial forced(desc);
    MaterialDesc back;
    back.setDefaults();
    forced.getDesc(back);
    EXPECT_TRUE(back.hasReflectionMap);
    EXPECT_TRUE(back.reflectionMapIsCube);
}

TEST_F(MaterialTest, LodLevelsCountCustomShaderLevelsInFileOrder) {
    // Without a custom shader there is just level 0, whatever the distance, and even a negative
    // one gives 0 rather than -1.
    BkMaterial plain(desc);
    EXPECT_EQ(0, plain.getLodLevel(-5.0f, nullptr));
    EXPECT_EQ(0, plain.getLodLevel(1e9f, nullptr));

    desc.customShader = customShader("<LodLevel startDistance=\"50\"/>"
                                     "<LodLevel startDistance=\"100\"/>");
    BkMaterial material(desc);
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // The level is the number of start distances not above the given one, minus one. The levels
    // start at 0, 50 and 100, so 99 passes two of them and gives 1. A negative distance or NaN
    // passes none and gives -1, since every comparison with NaN is false.
    const struct {
        f32 distance;
        i32 level;
    } cases[] = {{0.0f, 0},   {10.0f, 0},  {50.0f, 1}, {99.0f, 1},
                 {100.0f, 2}, {-1.0f, -1}, {nan, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.level, material.getLodLevel(c.distance, nullptr)) << c.distance;
        // getLodIndex serves as an array index, so the -1 is raised to 0.
        EXPECT_EQ(static_cast<u32>(std::max(c.level, 0)),
                  material.getLodIndex(c.distance, nullptr));
    }
    EXPECT_EQ(0u, plain.getLodIndex(nan, nullptr));
}

TEST_F(MaterialTest, DescriptionRoundTripsThroughCloneWithoutLeakingReferences) {
    desc.customShader = customShader(
        "<LodLevel startDistance=\"0\"><Textures><Texture name=\"detail\"/><Texture name=\"mask\"/>"
        "</Textures><Parameters><Parameter name=\"tint\" target=\"tintColor\" defaultValue=\"1 "
        "2\"/>"
        "<Parameter name=\"scale\" target=\"uvScale\" defaultValue=\"3\"/></Parameters></LodLevel>"
        "<LodLevel startDistance=\"40\"><Textures><Texture name=\"mask\"/></Textures></LodLevel>");
    desc.baseMap = opaqueTexture();
    Texture* const detail = opaqueTexture();
    Texture* const mask = alphaTexture();
    // Names and textures are paired by index. They are given out of alphabetical order and include
    // a name that no level declares, to show that matching goes by name.
    desc.customMapCount = 3;
    std::strcpy(desc.customMapNames[0], "mask");
    desc.customMaps[0] = mask;
    std::strcpy(desc.customMapNames[1], "unknown");
    desc.customMaps[1] = detail;
    std::strcpy(desc.customMapNames[2], "detail");
    desc.customMaps[2] = detail;
    desc.customParameterCount = 1;
    std::strcpy(desc.customParameterNames[0], "scale");
    // The description's values replace the default of 3 from the file; tint is left out and so
    // must keep its default.
    const f32 scale[4] = {7, 8, 9, 10};
    std::copy(scale, scale + 4, desc.customParameterValues[0]);
    desc.bumpDepth = 0.07f;
    desc.name = "original";

    BkMaterial* const material = MaterialManager::getInstance().getMaterial(desc);
    const u32 maskReferences = mask->getRefCount();
    EXPECT_EQ(3u, maskReferences); // the test's and one per level naming it
    // The unknown entry also points at detail. The count of 2, the test's own and one for the
    // first level, proves that an unmatched name takes no reference.
    EXPECT_EQ(2u, detail->getRefCount());

    MaterialDesc back;
    back.setDefaults();
    material->getDesc(back);
    EXPECT_STREQ("original", back.name);
    EXPECT_FLOAT_EQ(0.07f, back.bumpDepth);
    ASSERT_EQ(2u, back.customMapCount); // ascending names, set textures only
    EXPECT_STREQ("detail", back.customMapNames[0]);
    EXPECT_EQ(detail, back.customMaps[0]);
    EXPECT_STREQ("mask", back.customMapNames[1]);
    EXPECT_EQ(mask, back.customMaps[1]);
    ASSERT_EQ(2u, back.customParameterCount);
    EXPECT_STREQ("scale", back.customParameterNames[0]);
    EXPECT_EQ(7.0f, back.customParameterValues[0][0]);
    EXPECT_STREQ("tint", back.customParameterNames[1]);
    EXPECT_EQ(2.0f, back.customParameterValues[1][1]);
    // The default "1 2" fills only two components; the rest are 0.
    EXPECT_EQ(0.0f, back.customParameterValues[1][2]);

    BkMaterial* const copy = material->clone();
    EXPECT_EQ(1u, copy->getRefCount());
    EXPECT_EQ(keysOf(*material), keysOf(*copy));
    // The clone holds its own references, one for each of the two levels naming mask, so the count
    // goes from 3 to 5 and returns to 3 when the copy is released.
    EXPECT_EQ(maskReferences + 2, mask->getRefCount());
    MaterialManager::getInstance().releaseMaterial(copy);
    EXPECT_EQ(maskReferences, mask->getRefCount());
    MaterialManager::getInstance().releaseMaterial(material);
    // After the last release only the test's references remain, which shows that getDesc added
    // none that somebody would have to give back.
    EXPECT_EQ(1u, mask->getRefCount());
    EXPECT_EQ(1u, detail->getRefCount());
    EXPECT_EQ(1u, desc.baseMap->getRefCount());
}

TEST_F(MaterialTest, CustomParametersAndTexturesAreSetByName) {
    desc.customShader = customShader(
        "<LodLevel startDistance=\"0\"><Textures><Texture name=\"detail\"/></Textures>"
        "<Parameters><Parameter name=\"tint\" target=\"tintColor\"/></Parameters></LodLevel>");
    BkMaterial material(desc);
    const f32 value[4] = {1, 2, 3, 4};
    material.setCustomParameter("tint", value);
    material.setCustomParameter("Tint", value); // names compare exactly
    Texture* const first = opaqueTexture();
    Texture* const second = opaqueTexture();
    // Setting a texture takes a reference on the new one and drops that on the old one: first goes
    // to 2 and back to 1 while second rises to 2. A name without a slot must leave the count
    // alone.
    material.setCustomTexture("detail", first);
    EXPECT_EQ(2u, first->getRefCount());
    material.setCustomTexture("detail", second);
    EXPECT_EQ(1u, first->getRefCount());
    EXPECT_EQ(2u, second->getRefCount());
    material.setCustomTexture("missing", first);
    EXPECT_EQ(1u, first->getRefCount());
    MaterialDesc back;
    back.setDefaults();
    material.getDesc(back);
    EXPECT_EQ(second, back.customMaps[0]);
    EXPECT_EQ(4.0f, back.customParameterValues[0][3]);

    desc.customShader = nullptr;
    BkMaterial without(desc);
    without.setCustomTexture("detail", first); // no custom shader: ignored
    EXPECT_EQ(1u, first->getRefCount());
}

TEST_F(MaterialTest, SingleColorTextures) {
    // Colours are given as R, G, B, A but stored in BGRA32 order, so {10, 20, 30, 40} becomes {30,
    // 20, 10, 40}. An alpha below 255 makes the texture report alpha, and 254 is the closest case.
    const struct {
        u8 color[4];
        bool alpha;
        u8 stored[4]; // B, G, R, A
    } cases[] = {{{255, 0, 0, 255}, false, {0, 0, 255, 255}},
                 {{255, 0, 0, 254}, true, {0, 0, 255, 254}},
                 {{10, 20, 30, 40}, true, {30, 20, 10, 40}}};
    for (const auto& c : cases) {
        const TextureDesc wrap(true);
        SingleColorTexture texture(&wrap, "gen", c.color, nullptr);
        EXPECT_TRUE(texture.load());
        // The device texture is read only after load and streamIn have both succeeded, hence the
        // ASSERT before getDeviceTexture is used.
        ASSERT_TRUE(texture.streamIn(&device, nullptr, nullptr));
        EXPECT_EQ(c.alpha, texture.hasAlpha());
        const auto* const object = static_cast<const RecordingTexture*>(texture.getDeviceTexture());
        EXPECT_EQ(PF_BYTE_BGRA32, object->desc.format);
        EXPECT_EQ(4u, object->desc.width);
        EXPECT_EQ(0, object->desc.mipmapCount);
        EXPECT_EQ(TextureFilterNone, object->desc.mipFilter);
        // The texture is 4 by 4, so there are 16 texels of 4 bytes each, and all of them must
        // carry the colour.
        for (u32 texel = 0; texel < 16; ++texel)
            EXPECT_TRUE(std::equal(c.stored, c.stored + 4, object->texels.begin() + texel * 4));
        EXPECT_NE(0, texture.getFlags() & TextureFlagSingleColor);
        ASSERT_NE(texture.getCustomReloader(), nullptr);
    }
}

} // namespace
