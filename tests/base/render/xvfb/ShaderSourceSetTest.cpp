// The engine's shader sources ("sample/shared/shader/") on Mesa: every key of a matrix of
// materials, light sets, geometry bits and view bits compiles in both stages within the
// OpenGL device's limits on the compiler's legaliser path, loads, and maps every parameter
// it declares; so do the terrain material's generated custom code and a terrain detail
// layer's variation defines.

#include "support/ShaderSourceCheck.h"
#include "base/terrain/TerrainMaterial.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using shadersourcecheck::ShaderSourceTest;

constexpr u64 Lit = ShaderKeyMaterialPass | ShaderKeyAmbient | ShaderKeyDiffuse;
constexpr u64 Textured = Lit | ShaderKeyAlbedoMap;

struct Material {
    const char* name;
    u64 first;
};

const Material materials[] = {
    {"opaque textured", Textured},
    {"alpha tested", Textured | ShaderKeyAlphaTested},
    {"blended", Textured | ShaderKeyAlphaBlended},
    {"normal and parallax",
     Textured | ShaderKeyNormalMap | ShaderKeyParallaxMap | ShaderKeySpecular},
    {"gloss", Textured | ShaderKeyGlossMap | ShaderKeySpecular},
    {"emissive", Textured | ShaderKeyEmissiveMap},
    {"2D reflection", Textured | ShaderKeyNormalMap | ShaderKeyReflectionMap2D | ShaderKeySpecular},
    {"cube reflection", Textured | ShaderKeyReflectionMapCube | ShaderKeySpecular},
    {"refraction", Textured | ShaderKeyNormalMap | ShaderKeyRefractionMap | ShaderKeyAlphaBlended},
    {"depth blend", Textured | ShaderKeyDepthBlendMap | ShaderKeyAlphaBlended},
    {"every map",
     Textured | ShaderKeyNormalMap | ShaderKeyParallaxMap | ShaderKeyGlossMap |
         ShaderKeyEmissiveMap | ShaderKeyReflectionMapCube | ShaderKeyRefractionMap |
         ShaderKeyDepthBlendMap | ShaderKeySpecular | ShaderKeyAlphaBlended},
    {"subsequent pass", Textured | ShaderKeySpecular | ShaderKeySubsequentPass},
    {"untextured", Lit | ShaderKeySpecular},
    {"shadow-map pass", ShaderKeyMaterialPass | ShaderKeyDepthVis | ShaderKeyProjDepthVis},
    {"depth pass", ShaderKeyMaterialPass | ShaderKeyDepthVis | ShaderKeyAlbedoMap |
                       ShaderKeyAlphaTested},
};

// The light bits of a set as buildLightSet gives them, in the key's second half.
u64 lights(u32 directional, u32 point = 0, u32 spot = 0) {
    u64 second = ShaderKeyDirectionalLights.set(0, directional);
    second = ShaderKeyPointLights.set(second, point);
    return ShaderKeySpotLights.set(second, spot);
}

u64 shadowed(u64 second, u32 sizeLog2, u32 splits) {
    second |= ShaderKeyDepthShadowMap;
    second = ShaderKeyShadowMapSizeLog2.set(second, sizeLog2);
    return ShaderKeyShadowMapSplitsMinus1.set(second, splits - 1);
}

struct LightSet {
    const char* name;
    u64 second;
};

const LightSet lightSets[] = {
    {"no light", 0},
    {"one directional", lights(1)},
    {"two directional", lights(2)},
    {"one point", lights(0, 1)},
    {"two point", lights(0, 2)},
    {"one spot", lights(0, 0, 1)},
    {"two spot", lights(0, 0, 2)},
    {"directional, point and spot", lights(1, 1, 1)},
    {"specular-only directional",
     ShaderKeyDirectionalLightsSpecularOnly.set(lights(1), 1)},
    {"shadowed directional, 1 split", shadowed(lights(1), 10, 1)},
    {"shadowed directional, 2 splits", shadowed(lights(1), 11, 2)},
    {"shadowed directional, 3 splits", shadowed(lights(1), 11, 3)},
    {"shadowed directional, 4 splits", shadowed(lights(1), 12, 4)},
    {"four lights, shadowed", shadowed(lights(2, 1, 1), 11, 4)},
    {"shadowed point", shadowed(lights(0, 1), 9, 1)},
    {"shadowed spot", shadowed(lights(0, 0, 1), 10, 1)},
};

const u64 geometryBits[] = {ShaderKeySkinning, ShaderKeyVertexColor, ShaderKeyLightMap,
                            ShaderKeySkinning | ShaderKeyVertexColor | ShaderKeyLightMap};

// View bits with the first-half bits that switch them on, in groups.
struct View {
    const char* name;
    u64 first;
    u64 second;
};

struct ViewGroup {
    const char* name;
    std::vector<View> views;
};

std::vector<ViewGroup> viewGroups() {
    ViewGroup fog{"fog", {}};
    for (u32 mode = 1; mode <= 3; ++mode) {
        fog.views.push_back({"fog", ShaderKeyFog, ShaderKeyFogMode.set(0, mode)});
        fog.views.push_back({"volume fog", ShaderKeyVolumeFog, ShaderKeyVolumeFogMode.set(0, mode)});
    }
    ViewGroup profiles{"GPU_profiles", {}};
    for (u32 profile = 0; profile <= 3; ++profile)
        profiles.views.push_back({"GPU profile", 0, ShaderKeyGpuProfile.set(0, profile)});
    const ViewGroup debug{"debug_views",
                          {{"debug alpha", 0, ShaderKeyDebugShowAlpha},
                           {"debug parallax", 0, ShaderKeyDebugShowParallax},
                           {"depth-blend rendering", 0, ShaderKeyDepthBlendMapRendering},
                           {"terrain info layer", 0, ShaderKeyShowTerrainInfoLayer}}};
    const u64 allModes =
        ShaderKeyFogMode.set(ShaderKeyVolumeFogMode.set(ShaderKeyGpuProfile.set(0, 3), 3), 3);
    const ViewGroup everything{"everything",
                               {{"everything", ShaderKeyFog | ShaderKeyVolumeFog,
                                 allModes | ShaderKeyDebugShowAlpha | ShaderKeyDebugShowParallax}}};
    return {fog, profiles, debug, everything};
}

// A test name from a case name: letters and digits, the rest underscores.
template <typename Param> std::string caseName(const ::testing::TestParamInfo<Param>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

void expectBuilt(const std::string& failures, const std::string& what, const ShaderKey& key) {
    EXPECT_EQ(failures, "") << what << " " << formatShaderKey(key);
}

// One test per material, so that each stays short.
class MaterialKeysTest : public ShaderSourceTest, public ::testing::WithParamInterface<Material> {};

TEST_P(MaterialKeysTest, UnderEveryLightSet) {
    if (windowMissing()) return;
    for (const LightSet& set : lightSets) {
        const ShaderKey key(GetParam().first, set.second);
        expectBuilt(check(key), std::string(GetParam().name) + ", " + set.name, key);
    }
}

INSTANTIATE_TEST_SUITE_P(Materials, MaterialKeysTest, ::testing::ValuesIn(materials),
                         caseName<Material>);

const Material& textured = materials[0];
const Material& blended = materials[2];
const Material& normalAndParallax = materials[3];
const Material& everyMap = materials[10];
const Material& shadowMapPass = materials[13];
const LightSet& noLight = lightSets[0];
const LightSet& onePoint = lightSets[3];
const LightSet& twoSplits = lightSets[10];
const LightSet& fourLights = lightSets[13];
const LightSet& shadowedPoint = lightSets[14];
const LightSet& shadowedSpot = lightSets[15];

class GeometryKeysTest : public ShaderSourceTest, public ::testing::WithParamInterface<u64> {};

TEST_P(GeometryKeysTest, WithMapsAndLights) {
    if (windowMissing()) return;
    for (const Material* material : {&textured, &normalAndParallax})
        for (const LightSet* set : {&noLight, &twoSplits, &fourLights}) {
            const ShaderKey key(material->first, set->second | GetParam());
            expectBuilt(check(key), std::string(material->name) + ", " + set->name, key);
        }
}

INSTANTIATE_TEST_SUITE_P(GeometryBits, GeometryKeysTest, ::testing::ValuesIn(geometryBits));

class ViewKeysTest : public ShaderSourceTest, public ::testing::WithParamInterface<ViewGroup> {};

TEST_P(ViewKeysTest, WithMapsAndLights) {
    if (windowMissing()) return;
    for (const View& view : GetParam().views)
        for (const Material* material : {&blended, &everyMap, &shadowMapPass})
            for (const LightSet* set : {&onePoint, &fourLights}) {
                const ShaderKey key(material->first | view.first, set->second | view.second);
                expectBuilt(check(key), std::string(material->name) + ", " + view.name, key);
            }
}

INSTANTIATE_TEST_SUITE_P(ViewBits, ViewKeysTest, ::testing::ValuesIn(viewGroups()),
                         caseName<ViewGroup>);

// Devices without depth textures compare shadow depths in code; the define comes from the
// device, here through a custom shader's define text.
TEST_F(ShaderSourceTest, ColourShadowMaps) {
    if (windowMissing()) return;
    const u32 id = registerCustomShader({}, "#define USE_COLOR_SHADOW_MAPS");
    ASSERT_NE(id, 0u);
    for (const Material* material : {&textured, &everyMap})
        for (u32 profile = 0; profile <= 3; ++profile) {
            ShaderKey key(material->first, ShaderKeyGpuProfile.set(fourLights.second, profile));
            key.setCustomShaderId(id);
            expectBuilt(check(key), material->name, key);
        }
}

// The check itself: custom code with a loop leaves the legaliser, a parameter no table
// knows stays unmapped, and a program over the device's texture-instruction limit is not
// built.
TEST_F(ShaderSourceTest, CheckReportsLoopsUnmappedParametersAndLimits) {
    if (windowMissing()) return;
    std::string lookups;
    for (int i = 0; i < 40; ++i)
        lookups += "albedo += tex2D(baseMap, albedoTexCoords * " + std::to_string(i + 2) + ".0);\n";
    const struct {
        std::vector<CodeInjection> code;
        const char* failure;
    } cases[] = {
        {{{"POST_ALBEDO_FS", "for (int i = 0; i < 3; ++i) albedo.xyz *= albedo.w;\n"}},
         "fragment program left to the SPIR-V tools"},
        {{{"VS_UNIFORM_INPUT", "float4 unknownScale;\n"},
          {"VS_END", "Out.position *= unknownScale;\n"}},
         "vertex parameters not mapped: unknownScale"},
        {{{"POST_ALBEDO_FS", lookups}}, "not built"},
    };
    for (const auto& c : cases) {
        ShaderKey key(textured.first, noLight.second);
        key.setCustomShaderId(registerCustomShader(c.code, ""));
        const std::string failures = check(key);
        EXPECT_NE(failures.find(c.failure), std::string::npos) << failures;
    }
}

// Depth shadow maps of directional and spot lights are compared by the texture unit
// (SHADOW2D lookups); colour shadow maps are read as plain textures and compared in code,
// and so are the cube maps of point lights, whichever kind the planar maps are (the two
// texts are the same, so the second is not compiled again).
TEST_F(ShaderSourceTest, ShadowLookupsCompareInTheUnitOrInCode) {
    if (windowMissing()) return;
    const u32 colourMaps = registerCustomShader({}, "#define USE_COLOR_SHADOW_MAPS");
    const struct {
        const LightSet& set;
        bool colour;
        const char* target; // the texture target of the shadow lookups
    } cases[] = {
        {twoSplits, false, "SHADOW2D"},   {twoSplits, true, "2D"},
        {shadowedSpot, false, "SHADOW2D"}, {shadowedSpot, true, "2D"},
        {shadowedPoint, false, "CUBE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set.name) + (c.colour ? ", colour maps" : ", depth maps"));
        ShaderKey key(textured.first, ShaderKeyGpuProfile.set(c.set.second, 3));
        key.setCustomShaderId(c.colour ? colourMaps : 0);
        ASSERT_EQ(check(key), "");
        const auto& compiles = shadersourcecheck::RecordingCompiler::compiles();
        const auto fragment = std::find_if(compiles.begin(), compiles.end(),
                                           [](const auto& c) { return c.fragment; });
        ASSERT_NE(fragment, compiles.end());
        const std::string& program = fragment->program;
        EXPECT_EQ(program.find("SHADOW2D") != std::string::npos,
                  std::string(c.target) == "SHADOW2D")
            << program;
        const std::string lookup = std::string("texture[1], ") + c.target + ";";
        EXPECT_NE(program.find(lookup), std::string::npos) << program;
    }
}

class TerrainShaderTest : public ShaderSourceTest, public ::testing::WithParamInterface<u32> {};

// Every terrain variant: n layers, with and without LOD blending, with and without per-vertex
// lighting, whose vertex program keeps the injection's loop over the directional lights
// (unrolled by the SPIR-V tools) and whose fragment program reads the light per set index.
TEST_P(TerrainShaderTest, WithAndWithoutLodBlendingAndVertexLighting) {
    if (windowMissing()) return;
    const CustomShaderTextures textures = {"layer0Map",  "layer1Map", "layer2Map",   "layer3Map",
                                           "weightsMap", "lodMap",    "infoLayerMap"};
    const CustomShaderParameters parameters = {{"terrainLayerRepeat", 0},
                                               {"terrainLayerPlanes", 1},
                                               {"terrainLodBlendInfos", 2},
                                               {"terrainWorldOffsetInvScale", 3}};
    const u32 n = GetParam();
    for (const bool lodBlend : {false, true})
        for (const bool vertexLighting : {false, true}) {
            if (n == 0 && !lodBlend) continue; // the terrain has no shader for it
            const u32 id = registerCustomShader(
                TerrainMaterial::buildCodeInjections(n, lodBlend, vertexLighting), "");
            ASSERT_NE(id, 0u);
            for (const LightSet* set : {&noLight, &lightSets[1], &lightSets[2], &lightSets[12]})
                for (const u64 view : {u64{0}, u64{ShaderKeyShowTerrainInfoLayer}}) {
                    ShaderKey key(Lit | ShaderKeyFog, set->second | ShaderKeyFogMode.set(view, 1));
                    key.setCustomShaderId(id);
                    expectBuilt(check(key, &parameters, &textures, vertexLighting),
                                std::to_string(n) + " layers, LOD blend " +
                                    std::to_string(lodBlend) + ", vertex lighting " +
                                    std::to_string(vertexLighting) + ", " + set->name,
                                key);
                }
        }
}

INSTANTIATE_TEST_SUITE_P(Layers, TerrainShaderTest, ::testing::Values(0u, 1u, 2u, 3u, 4u));

// A terrain detail layer selects a variation of its custom shader by the defines of the
// density texel slots it uses.
TEST_F(ShaderSourceTest, DetailLayerVariationDefines) {
    if (windowMissing()) return;
    const char* const variations[] = {
        "#define TERRAIN_DETAIL_CHANNEL_1\n#define TERRAIN_DETAIL_TEXTURE_SIZE 32\n",
        "#define TERRAIN_DETAIL_CHANNEL_1\n#define TERRAIN_DETAIL_CHANNEL_2\n"
        "#define TERRAIN_DETAIL_TEXTURE_SIZE 32\n"};
    for (const char* defines : variations) {
        const u32 id = registerCustomShader({}, defines);
        ASSERT_NE(id, 0u);
        for (const Material* material : {&textured, &materials[1]}) {
            ShaderKey key(material->first, twoSplits.second);
            key.setCustomShaderId(id);
            expectBuilt(check(key), material->name, key);
        }
    }
}

} // namespace
