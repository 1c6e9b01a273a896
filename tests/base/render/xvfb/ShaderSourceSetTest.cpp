// The engine's shader sources ("sample/shared/shader/") on Mesa: every key of a matrix of
// materials, light sets, geometry bits and view bits compiles in both stages within the
// OpenGL device's limits on the compiler's legaliser path, loads, and maps every parameter
// it declares; so do the terrain material's generated custom code and a terrain detail
// layer's variation defines.

#include "support/ShaderSourceCheck.h"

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
};

const u64 geometryBits[] = {ShaderKeySkinning, ShaderKeyVertexColor, ShaderKeyLightMap,
                            ShaderKeySkinning | ShaderKeyVertexColor | ShaderKeyLightMap};

// View bits with the first-half bits that switch them on.
struct View {
    const char* name;
    u64 first;
    u64 second;
};

std::vector<View> views() {
    std::vector<View> all;
    for (u32 mode = 1; mode <= 3; ++mode) {
        all.push_back({"fog", ShaderKeyFog, ShaderKeyFogMode.set(0, mode)});
        all.push_back({"volume fog", ShaderKeyVolumeFog, ShaderKeyVolumeFogMode.set(0, mode)});
    }
    for (u32 profile = 0; profile <= 3; ++profile)
        all.push_back({"GPU profile", 0, ShaderKeyGpuProfile.set(0, profile)});
    all.push_back({"debug alpha", 0, ShaderKeyDebugShowAlpha});
    all.push_back({"debug parallax", 0, ShaderKeyDebugShowParallax});
    all.push_back({"depth-blend rendering", 0, ShaderKeyDepthBlendMapRendering});
    all.push_back({"terrain info layer", 0, ShaderKeyShowTerrainInfoLayer});
    all.push_back({"everything", ShaderKeyFog | ShaderKeyVolumeFog,
                   ShaderKeyFogMode.set(ShaderKeyVolumeFogMode.set(ShaderKeyGpuProfile.set(0, 3), 3),
                                        3) |
                       ShaderKeyDebugShowAlpha | ShaderKeyDebugShowParallax});
    return all;
}

void expectBuilt(const std::string& failures, const std::string& what, const ShaderKey& key) {
    EXPECT_EQ(failures, "") << what << " " << formatShaderKey(key);
}

TEST_F(ShaderSourceTest, MaterialsUnderEveryLightSet) {
    if (windowMissing()) return;
    for (const Material& material : materials)
        for (const LightSet& set : lightSets) {
            const ShaderKey key(material.first, set.second);
            expectBuilt(check(key), std::string(material.name) + ", " + set.name, key);
        }
}

TEST_F(ShaderSourceTest, GeometryAndViewBits) {
    if (windowMissing()) return;
    const Material& mapped = materials[3];
    const Material& everyMap = materials[10];
    const LightSet& full = lightSets[13];
    for (const Material* material : {&materials[0], &mapped})
        for (const LightSet* set : {&lightSets[0], &lightSets[10], &full})
            for (const u64 geometry : geometryBits) {
                const ShaderKey key(material->first, set->second | geometry);
                expectBuilt(check(key), std::string(material->name) + ", " + set->name, key);
            }
    for (const Material* material : {&materials[2], &everyMap, &materials[13]})
        for (const LightSet* set : {&lightSets[3], &full})
            for (const View& view : views()) {
                const ShaderKey key(material->first | view.first, set->second | view.second);
                expectBuilt(check(key), std::string(material->name) + ", " + view.name, key);
            }
}

// Devices without depth textures compare shadow depths in code; the define comes from the
// device, here through a custom shader's define text.
TEST_F(ShaderSourceTest, ColourShadowMaps) {
    if (windowMissing()) return;
    const u32 id = registerCustomShader({}, "#define USE_COLOR_SHADOW_MAPS");
    ASSERT_NE(id, 0u);
    for (const Material* material : {&materials[0], &materials[10]})
        for (u32 profile = 0; profile <= 3; ++profile) {
            ShaderKey key(material->first, ShaderKeyGpuProfile.set(lightSets[13].second, profile));
            key.setCustomShaderId(id);
            expectBuilt(check(key), material->name, key);
        }
}

// The terrain material's custom code for n layers (piece 3, terrain material).
std::vector<CodeInjection> terrainInjections(u32 n, bool lodBlend) {
    auto each = [n](const auto& line) {
        std::string text;
        for (u32 i = 0; i < n; ++i) text += line(std::to_string(i));
        return text;
    };
    std::vector<CodeInjection> code;
    code.push_back({"NUM_TEXCOORDS",
                    each([](const std::string& i) {
                        return "#defeval TERRAINLAYER" + i + "_TEXCOORD NEXT_TEXCOORD\n";
                    }) + (n > 0 ? "#defeval TERRAINBLENDWEIGHTS_TEXCOORD NEXT_TEXCOORD\n" : "")});
    code.push_back({"VS_UNIFORM_INPUT", "float4 terrainLayerRepeat;\nfloat4 terrainLayerPlanes;\n"
                                        "float4 terrainLodBlendInfos;\n"
                                        "float4 terrainWorldOffsetInvScale;\n"});
    code.push_back({"VS_OUTPUT", "float2 terrainLodMapWeights : VARYINGN;\n"});
    code.push_back(
        {"POST_SET_TEXCOORDS_VS",
         "float3 albedoTexCoords = (float3(position.xz, In.normal.w)+ "
         "terrainWorldOffsetInvScale.x)* terrainWorldOffsetInvScale.y;\n"
         "setTexCoords(Out.texCoords[ALBEDOMAP_TEXCOORD/2], ALBEDOMAP_TEXCOORD, "
         "albedoTexCoords.xy);\n" +
             each([](const std::string& i) {
                 return "setTexCoords(Out.texCoords[TERRAINLAYER" + i + "_TEXCOORD/2], TERRAINLAYER" +
                        i + "_TEXCOORD, albedoTexCoords.xy* terrainLayerRepeat[" + i + "]);\n";
             }) +
             (n > 0 ? "float2 blendWeightTexCoord = getTexCoords(In, ALBEDOMAP_INPUT_TEXCOORD);\n"
                      "setTexCoords(Out.texCoords[TERRAINBLENDWEIGHTS_TEXCOORD/2], "
                      "TERRAINBLENDWEIGHTS_TEXCOORD, blendWeightTexCoord);\n"
                    : "")});
    code.push_back({"GET_TEXCOORDS_VS", "return In.texCoords[texCoordSet].xy;\n"});
    code.push_back({"GET_NORMAL_VS", "return In.normal.xyz/127.5 - 1.0;\n"});
    if (n > 0 && lodBlend)
        code.push_back({"VS_END", "float viewDistance = length(viewDir);\n"
                                  "Out.terrainLodMapWeights.x = saturate((viewDistance-"
                                  "terrainLodBlendInfos.x)*terrainLodBlendInfos.y);\n"
                                  "Out.terrainLodMapWeights.y = saturate((viewDistance-"
                                  "terrainLodBlendInfos.z)*terrainLodBlendInfos.w);\n"});
    else
        code.push_back({"", ""});
    code.push_back({"SAMPLERS", each([](const std::string& i) {
                                    return "sampler2D   layer" + i + "Map    : TEXUNITN;\n";
                                }) + (n > 0 ? "sampler2D   weightsMap   : TEXUNITN;\n" : "") +
                                    (lodBlend ? "sampler2D   lodMap       : TEXUNITN;\n" : "") +
                                    "#ifdef SHOW_TERRAIN_INFO_LAYER\n"
                                    "sampler2D   infoLayerMap     : TEXUNITN;\n#endif\n"});
    std::string albedo;
    if (n > 0)
        albedo = "float4 terrainBlendWeights = tex2D(weightsMap, getTexCoords(In, globals, "
                 "TERRAINBLENDWEIGHTS_TEXCOORD).xy);\nfloat3 layersColor = float3(0, 0, 0);\n" +
                 each([](const std::string& i) {
                     return "layersColor += tex2D(layer" + i + "Map, getTexCoords(In, globals, "
                            "TERRAINLAYER" + i + "_TEXCOORD).xy).xyz * terrainBlendWeights[" + i +
                            "];\n";
                 });
    if (!lodBlend && n > 0) albedo += "albedo.xyz = layersColor;\n";
    if (lodBlend && n == 0)
        albedo += "albedo.xyz = tex2D(lodMap, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD)).xyz;\n";
    if (lodBlend && n > 0)
        albedo += "float4 lodColor = tex2D(lodMap, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD));\n"
                  "float lodMapWeight = max(In.vs.terrainLodMapWeights.x, "
                  "In.vs.terrainLodMapWeights.y*lodColor.w);\n"
                  "albedo.xyz = lerp(layersColor, lodColor.xyz, lodMapWeight);\n";
    code.push_back({"POST_ALBEDO_FS", albedo});
    code.push_back({"DIFFUSE_LIGHTING_DIR_FS", ""});
    code.push_back({"FINAL_POS_FS", "#ifdef SHOW_TERRAIN_INFO_LAYER\n"
                                    "float infoColor = tex2D(infoLayerMap, getTexCoords(In, "
                                    "globals, ALBEDOMAP_TEXCOORD)).x;\n"
                                    "oColor.xyz = oColor.xyz*0.3 + infoColor*0.7;\n#endif\n"});
    code.push_back({"HAS_TEXTURES", "#define _HAS_TEXTURES\n"});
    return code;
}

TEST_F(ShaderSourceTest, TerrainLayersWithAndWithoutLodBlending) {
    if (windowMissing()) return;
    const CustomShaderTextures textures = {"layer0Map",  "layer1Map", "layer2Map",   "layer3Map",
                                           "weightsMap", "lodMap",    "infoLayerMap"};
    const CustomShaderParameters parameters = {{"terrainLayerRepeat", 0},
                                               {"terrainLayerPlanes", 1},
                                               {"terrainLodBlendInfos", 2},
                                               {"terrainWorldOffsetInvScale", 3}};
    const LightSet* const sets[] = {&lightSets[0], &lightSets[1], &lightSets[12]};
    for (u32 n = 0; n <= 4; ++n)
        for (const bool lodBlend : {false, true}) {
            if (n == 0 && !lodBlend) continue; // the terrain has no shader for it
            const u32 id = registerCustomShader(terrainInjections(n, lodBlend), "");
            ASSERT_NE(id, 0u);
            for (const LightSet* set : sets)
                for (const u64 view : {u64{0}, u64{ShaderKeyShowTerrainInfoLayer}}) {
                    ShaderKey key(Lit | ShaderKeyFog, set->second | ShaderKeyFogMode.set(view, 1));
                    key.setCustomShaderId(id);
                    expectBuilt(check(key, &parameters, &textures),
                                std::to_string(n) + " layers, LOD blend " +
                                    std::to_string(lodBlend) + ", " + set->name,
                                key);
                }
        }
}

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
        for (const Material* material : {&materials[0], &materials[1]}) {
            ShaderKey key(material->first, lightSets[10].second);
            key.setCustomShaderId(id);
            expectBuilt(check(key), material->name, key);
        }
    }
}

} // namespace
