/*
 * Tests the terrain material from its shader text up to the finished materials of patch shapes.
 * The code tests call buildCodeInjections directly and need no device. The fixture tests register
 * shaders in one ShaderBuilder instance through the static functions of TerrainMaterial, so both
 * are reset around a test and registration counts start at zero. The distance tests check how the
 * terrain's blend distances become a level per shape and the constants that the injected VS_END
 * code reads. The last test runs the whole path: layers, terrain, patch, shape and then the
 * material keys.
 */
#include "base/core/StreamQueue.h"
#include "base/geometry/BoundingVolume.h"
#include "base/render/MaterialPassTable.h"
#include "base/render/RenderStateBlock.h"
#include "base/render/ShaderBuilder.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/GeoMipMappingTerrainPatch.h"
#include "base/terrain/TerrainDesc.h"
#include "base/terrain/TerrainMaterial.h"
#include "base/terrain/TerrainPatchShape.h"

#include "support/RecordingRenderDevice.h"
#include "support/ShaderSourceFiles.h"
#include "support/TerrainFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Puts the injection names into the text as well, so that one string comparison also catches a
// wrong name or a changed order. An injection X with code "a" becomes "[X]", a line break and then
// "a".
std::string joined(const std::vector<CodeInjection>& injections) {
    std::string text;
    for (const CodeInjection& injection : injections)
        text += "[" + injection.name + "]\n" + injection.code;
    return text;
}

// The arguments are the layer count, blending with the LOD map, and per-vertex lighting. The order
// inside the text matters too: NEXT_TEXCOORD and TEXUNITN hand out numbers as they occur, and the
// layer map is declared before the weights and the LOD map.
TEST(TerrainMaterialCodeTest, OneLayerWithLodBlending) {
    EXPECT_EQ(joined(TerrainMaterial::buildCodeInjections(1, true, false)),
              "[NUM_TEXCOORDS]\n"
              "#defeval TERRAINLAYER0_TEXCOORD NEXT_TEXCOORD\n"
              "#defeval TERRAINBLENDWEIGHTS_TEXCOORD NEXT_TEXCOORD\n"
              "[VS_UNIFORM_INPUT]\n"
              "float4 terrainLayerRepeat;\nfloat4 terrainLayerPlanes;\n"
              "float4 terrainLodBlendInfos;\nfloat4 terrainWorldOffsetInvScale;\n"
              "[VS_OUTPUT]\n"
              "float2 terrainLodMapWeights : VARYINGN;\n"
              "[POST_SET_TEXCOORDS_VS]\n"
              "float3 albedoTexCoords = (float3(position.xz, In.normal.w)+ "
              "terrainWorldOffsetInvScale.x)* terrainWorldOffsetInvScale.y;\n"
              "setTexCoords(Out.texCoords[ALBEDOMAP_TEXCOORD/2], ALBEDOMAP_TEXCOORD, albedoTexCoords.xy);\n"
              "setTexCoords(Out.texCoords[TERRAINLAYER0_TEXCOORD/2], TERRAINLAYER0_TEXCOORD, "
              "albedoTexCoords.xy* terrainLayerRepeat[0]);\n"
              "float2 blendWeightTexCoord = getTexCoords(In, ALBEDOMAP_INPUT_TEXCOORD);\n"
              "setTexCoords(Out.texCoords[TERRAINBLENDWEIGHTS_TEXCOORD/2], "
              "TERRAINBLENDWEIGHTS_TEXCOORD, blendWeightTexCoord);\n"
              "[GET_TEXCOORDS_VS]\n"
              "return In.texCoords[texCoordSet].xy;\n"
              "[GET_NORMAL_VS]\n"
              "return In.normal.xyz/127.5 - 1.0;\n"
              "[VS_END]\n"
              "float viewDistance = length(viewDir);\n"
              "Out.terrainLodMapWeights.x = saturate((viewDistance-terrainLodBlendInfos.x)*terrainLodBlendInfos.y);\n"
              "Out.terrainLodMapWeights.y = saturate((viewDistance-terrainLodBlendInfos.z)*terrainLodBlendInfos.w);\n"
              "[SAMPLERS]\n"
              "sampler2D   layer0Map    : TEXUNITN;\n"
              "sampler2D   weightsMap   : TEXUNITN;\n"
              "sampler2D   lodMap       : TEXUNITN;\n"
              "#ifdef SHOW_TERRAIN_INFO_LAYER\n"
              "sampler2D   infoLayerMap     : TEXUNITN;\n"
              "#endif\n"
              "[POST_ALBEDO_FS]\n"
              "float4 terrainBlendWeights = tex2D(weightsMap, getTexCoords(In, globals, "
              "TERRAINBLENDWEIGHTS_TEXCOORD).xy);\n"
              "float3 layersColor = float3(0, 0, 0);\n"
              "layersColor += tex2D(layer0Map, getTexCoords(In, globals, TERRAINLAYER0_TEXCOORD).xy).xyz"
              " * terrainBlendWeights[0];\n"
              "float4 lodColor = tex2D(lodMap, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD));\n"
              "float lodMapWeight = max(In.vs.terrainLodMapWeights.x, In.vs.terrainLodMapWeights.y*lodColor.w);\n"
              "albedo.xyz = lerp(layersColor, lodColor.xyz, lodMapWeight);\n"
              "[DIFFUSE_LIGHTING_DIR_FS]\n"
              "[FINAL_POS_FS]\n"
              "#ifdef SHOW_TERRAIN_INFO_LAYER\n"
              "float infoColor = tex2D(infoLayerMap, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD)).x;\n"
              "oColor.xyz = oColor.xyz*0.3 + infoColor*0.7;\n"
              "#endif\n"
              "[HAS_TEXTURES]\n"
              "#define _HAS_TEXTURES\n");
}

TEST(TerrainMaterialCodeTest, LodMapAlone) {
    const std::vector<CodeInjection> code = TerrainMaterial::buildCodeInjections(0, true, false);
    // The twelve injections keep their places even where one has nothing to say. Index 6, for
    // instance, is VS_END in the test above and is left here with an empty name and code, so the
    // fixed indices below stay valid.
    ASSERT_EQ(code.size(), 12u);
    // Without layers there is no layer or weight coordinate set to reserve; the LOD map is read
    // with the albedo set.
    EXPECT_EQ(code[0].code, "");
    EXPECT_EQ(code[6].name, ""); // no VS_END without layers
    EXPECT_EQ(code[6].code, "");
    EXPECT_EQ(code[7].code, "sampler2D   lodMap       : TEXUNITN;\n#ifdef SHOW_TERRAIN_INFO_LAYER\n"
                            "sampler2D   infoLayerMap     : TEXUNITN;\n#endif\n");
    // With no layer colour to blend against, the LOD colour replaces the albedo outright and no
    // blend weight is computed.
    EXPECT_EQ(code[8].code,
              "albedo.xyz = tex2D(lodMap, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD)).xyz;\n");
    // Per-vertex lighting adds its coordinate set, its loop and its lighting body.
    const std::vector<CodeInjection> lit = TerrainMaterial::buildCodeInjections(0, true, true);
    EXPECT_EQ(lit[0].code, "#defeval VERTEXLIGHTING_TEXCOORD NEXT_I_TEXCOORD(NUM_DIRECTIONAL_LIGHTS)\n");
    // A search for the loop head is enough here, so the other text of this injection may change
    // without failing the lighting test.
    EXPECT_NE(lit[3].code.find("for (int i=0; i < NUM_DIRECTIONAL_LIGHTS; i++) {\n"), std::string::npos);
    EXPECT_EQ(lit[9].code, "return (lightColor.xyz*getTexCoords(In, globals, "
                           "(VERTEXLIGHTING_TEXCOORD+dirLightI)).x);\n");
}

// Gives a test a fresh shader builder on a recording device. The builder is set up with a pointer
// to the device member, so TearDown deletes it while the fixture's members still exist.
class TerrainMaterialTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs without its fixture
        // images.
        ASSERT_FALSE(terrainFixtureFolder().empty());
        shadersources::provide();
        ShaderBuilderSetup setup;
        setup.device = &device;
        setup.profileFolder = "memory/terrain-material/";
        ShaderBuilder::createInstance(setup);
        // The registered ids are static and would outlive the builder that gave them out. Without
        // this call, getShader could return an id of an earlier test's builder and the
        // registration counts would not start at zero.
        TerrainMaterial::forgetShaders();
        buildMaterialPassTable(true, passes);
    }
    void TearDown() override {
        TerrainMaterial::forgetShaders();
        ShaderBuilder::deleteInstance();
    }

    RecordingRenderDevice device;
    // Indexed by the MaterialPass constants and filled by buildMaterialPassTable in SetUp.
    RenderStateBlock passes[MaterialPassCount];
    StreamQueue queue{256};
};

TEST_F(TerrainMaterialTest, ShadersAreRegisteredOncePerVariant) {
    // No layers and no LOD map leaves nothing to draw with a custom shader, which is answered with
    // id 0 and without a registration.
    EXPECT_EQ(TerrainMaterial::getShader(0, false), 0u);
    u32 ids[5][2] = {};
    for (u32 round = 0; round < 3; ++round)
        for (u32 n = 0; n <= 4; ++n)
            for (const bool lod : {false, true}) {
                const u32 id = TerrainMaterial::getShader(n, lod);
                // The first round records the ids, so its comparison holds by itself; rounds two
                // and three prove that a repeated request returns the same id.
                if (round == 0) ids[n][lod] = id;
                EXPECT_EQ(id, ids[n][lod]);
            }
    // Five layer counts times two LOD choices make ten variants, less the one without layers and
    // LOD map: nine, although 30 requests were made.
    EXPECT_EQ(TerrainMaterial::getRegistrationCount(), 9u);
    EXPECT_NE(ids[1][true], ids[2][true]);
    EXPECT_EQ(ShaderBuilder::getInstance().getCustomShaderCount(), 9u);
}

// The three custom ids belong to the three LOD levels. The four colour passes take the id of their
// level; in the other passes the id must be 0, while the call still succeeds.
TEST_F(TerrainMaterialTest, ShadersOnlyInColourPassesAndNoSpecular) {
    TerrainMaterialDesc desc;
    desc.setDefaults();
    desc.name = "m";
    desc.customShaderIds[0] = 11;
    desc.customShaderIds[1] = 22;
    desc.customShaderIds[2] = 33;
    TerrainMaterial material(desc);
    for (u32 level = 0; level < 3; ++level) {
        for (u32 pass = 0; pass < MaterialPassCount; ++pass) {
            MaterialVariant variant;
            // Set before the call so that the check below proves that getShaderForPass clears it,
            // in passes without a custom shader too.
            variant.specular = true;
            ASSERT_TRUE(material.getShaderForPass(level, passes[pass], variant));
            EXPECT_FALSE(variant.specular);
            const bool colour = pass == MaterialPassOpaque || pass == MaterialPassSubsequentOpaque ||
                                pass == MaterialPassBlended || pass == MaterialPassSubsequentBlended;
            EXPECT_EQ(variant.customShaderId, colour ? desc.customShaderIds[level] : 0u)
                << "pass " << pass << " level " << level;
        }
    }
    MaterialVariant variant;
    // Levels run from 0 to 2, so 3 is the first one refused.
    EXPECT_FALSE(material.getShaderForPass(3, passes[MaterialPassOpaque], variant));
    EXPECT_EQ(material.getLodLevelCount(), 3u);
}

// Level 0 is drawn with the layers alone, 1 with the blend and 2 with the LOD map alone. The blend
// band expected here starts at 80, the smaller start distance, less the patch radius, and ends at
// 200, the larger end distance, plus the radius. This way no part of a patch is still blending
// when its shape leaves level 1.
TEST_F(TerrainMaterialTest, LodLevelBand) {
    GeoMipMappingTerrain terrain(&queue);
    ASSERT_TRUE(terrain.loadHeightmap("ramp64.png"));
    terrain.lodBlendStart = 100.0f;
    terrain.lodBlendStartDynamic = 80.0f;
    terrain.lodBlendEnd = 200.0f;
    terrain.lodBlendEndDynamic = 150.0f;
    ASSERT_TRUE(terrain.buildPatches(17, 64, false, 0.0f, 100.0f, &queue));
    GeoMipMappingTerrainPatch* const patch = terrain.getPatch(0, 0);
    ASSERT_TRUE(patch->streamIn(&device, nullptr, nullptr));
    TerrainPatchShape shape("p", nullptr, patch);
    const f32 r = patch->getBoundingVolume()->radius;
    // With a radius of zero the checks below could not show that the radius is counted at all.
    ASSERT_GT(r, 0.0f);
    TerrainMaterialDesc desc;
    desc.setDefaults();
    desc.name = "m";
    desc.terrain = &terrain;
    TerrainMaterial material(desc);
    EXPECT_EQ(material.getLodLevel(80.0f - r - 0.01f, &shape), 0);
    // Both ends of the band belong to level 1, as this check and the next one show.
    EXPECT_EQ(material.getLodLevel(80.0f - r, &shape), 1);
    EXPECT_EQ(material.getLodLevel(200.0f + r, &shape), 1);
    EXPECT_EQ(material.getLodLevel(200.0f + r + 0.5f, &shape), 2);
    // Without a shape the radius counts as zero, so 80 itself is already in the band.
    EXPECT_EQ(material.getLodLevel(80.0f, nullptr), 1);
}

// The four values are start and step of the static blend, then start and step of the dynamic one,
// used in the shader as saturate((distance - start) * step). A step of 1 / (50 - 50) would be
// infinite, and at distance 50 the product 0 * infinity would be no number. A large finite step
// gives a hard switch instead.
TEST_F(TerrainMaterialTest, EqualBlendDistancesGiveAFiniteStep) {
    GeoMipMappingTerrain terrain(&queue);
    terrain.lodBlendStart = terrain.lodBlendEnd = 50.0f;
    terrain.lodBlendStartDynamic = 10.0f;
    terrain.lodBlendEndDynamic = 30.0f;
    f32 infos[4];
    TerrainMaterial::computeLodBlendInfos(terrain, infos);
    EXPECT_EQ(infos[0], 50.0f);
    EXPECT_TRUE(std::isfinite(infos[1]));
    EXPECT_GE(infos[1], 1.0e5f);
    EXPECT_EQ(infos[2], 10.0f);
    // 1 / (30 - 10) = 0.05.
    EXPECT_FLOAT_EQ(infos[3], 0.05f);
}

// The patches at columns 0 and 3 lie in different halves of the map, so each shows one layer, but
// not the same one. Shaders depend on the number of layers and not on their textures, so the keys
// must agree.
TEST_F(TerrainMaterialTest, PatchShapesOfEqualLayerCountsShareShaders) {
    GeoMipMappingTerrain terrain(&queue);
    ASSERT_TRUE(terrain.loadHeightmap("ramp64.png"));
    for (const char* weights : {"weights_left.png", "weights_right.png"}) {
        TerrainLayerDesc layer;
        layer.detailMapFile = "detail.png";
        layer.weightMapFile = weights;
        terrain.addLayer(layer);
    }
    ASSERT_TRUE(terrain.buildPatches(17, 64, false, 0.0f, 100.0f, &queue));
    // The terrain is streamed in before its patches, and a patch before its shape.
    ASSERT_TRUE(terrain.streamIn(&device, nullptr, nullptr));
    std::vector<std::unique_ptr<TerrainPatchShape>> shapes;
    for (const u32 column : {0u, 3u}) {
        GeoMipMappingTerrainPatch* const patch = terrain.getPatch(0, column);
        ASSERT_TRUE(patch->streamIn(&device, nullptr, nullptr));
        shapes.push_back(std::make_unique<TerrainPatchShape>("p", nullptr, patch));
        ASSERT_TRUE(shapes.back()->streamIn(&device, nullptr, nullptr));
    }
    const BkMaterial& left = *shapes[0]->getMaterials().at(0);
    const BkMaterial& right = *shapes[1]->getMaterials().at(0);
    for (u32 level = 0; level < 3; ++level)
        EXPECT_EQ(left.getKey(MaterialPassOpaque, level), right.getKey(MaterialPassOpaque, level));
    // The upper 32 bits of a key hold the custom shader id.
    EXPECT_EQ(left.getKey(MaterialPassOpaque, 0) >> 32, TerrainMaterial::getShader(1, false));
    EXPECT_EQ(left.getKey(MaterialPassOpaque, 2) >> 32, TerrainMaterial::getShader(0, true));
    // One shader for each of the three levels, shared by both shapes: one layer alone, one layer
    // with the LOD map, and the LOD map alone.
    EXPECT_EQ(TerrainMaterial::getRegistrationCount(), 3u);
    // A refill of the weights builds the material again.
    shapes[0]->getPatch()->rebuildWeights();
    // The new material must take the place of the old one; a count of two would mean it was
    // appended.
    EXPECT_EQ(shapes[0]->getMaterials().size(), 1u);
}

} // namespace
