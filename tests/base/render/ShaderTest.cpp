// Shaders and built-in parameters: parameter mapping through the parameter
// lists of the recording device, the ShaderBlob, and buildLightSet.
#include "base/render/Shader.h"
#include "base/3d/IShaderObject.h"
#include "base/app/EngineManager.h"
#include "base/scenerender/LightSetBuilder.h"
#include "base/render/ShaderKey.h"
#include "base/scene/LightSource.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingShaderObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Parameters = std::vector<std::pair<std::string, u32>>;

// Copies exactly the bytes of the string and adds no terminator. The size is stored separately, so
// code with zero bytes inside survives whole.
CompiledProgram programOf(const std::string& bytes) {
    CompiledProgram program;
    program.size = static_cast<u32>(bytes.size());
    program.data = std::make_unique<u8[]>(bytes.size());
    std::memcpy(program.data.get(), bytes.data(), bytes.size());
    return program;
}

// A shader whose device program reports the parameters, mapped with the custom lists.
std::unique_ptr<Shader> mapped(RecordingRenderDevice& device, const Parameters& parameters,
                               const CustomShaderTextures* textures = nullptr,
                               const CustomShaderParameters* custom = nullptr) {
    // The list must be in place before the shader object is made and mapped, since the mapping
    // works from what the device program reports. It also stays on the device afterwards, which
    // the blob round trip relies on.
    device.shaderParameters = parameters;
    auto shader = std::make_unique<Shader>();
    shader->deviceShader = device.createShaderObject(programOf("program"));
    // Null lists mean that the shader has no custom textures or parameters, so only built-in names
    // can match.
    Shader::mapParameters(*shader, textures, custom);
    return shader;
}

// Absent is marked by the largest value of each type: 0xFFFF for handles, 0xFF for texture units
// and null for light records. Zero cannot serve, because other tests here map real parameters to
// handle 0 and unit 0.
TEST(ShaderTest, ANewShaderHasEveryHandleAbsent) {
    const Shader shader;
    for (const auto& slot : shader.lightSlots)
        EXPECT_EQ(slot, nullptr);
    for (u16 handle : shader.diffuseColors)
        EXPECT_EQ(handle, 0xFFFF);
    for (u16 handle : shader.specularColors)
        EXPECT_EQ(handle, 0xFFFF);
    EXPECT_EQ(shader.shadowDepthBias, 0xFFFF);
    EXPECT_EQ(shader.blendMatrices, 0xFFFF);
    for (u8 unit : shader.textureUnits)
        EXPECT_EQ(unit, 0xFF);
    EXPECT_TRUE(shader.globalParameters.empty());
    EXPECT_TRUE(shader.objectParameters.empty());
    EXPECT_TRUE(shader.customTextureUnits.empty());
    EXPECT_TRUE(shader.customParameterHandles.empty());
    EXPECT_EQ(shader.deviceShader, nullptr);
    EXPECT_FALSE(shader.isVertex);
}

TEST(ShaderTest, GlobalAndObjectParametersKeepDeviceOrderWithTheirIds) {
    RecordingRenderDevice device;
    // The parameters are mixed so that the mapping has to split them into two lists.
    // "viewMatrix[0]" must lose its suffix on the way, and handle 0 must be kept as a real handle.
    const auto shader = mapped(device, {{"modelViewProjMatrix", 0},
                                        {"time", 4},
                                        {"viewMatrix[0]", 5},
                                        {"ambientColor", 9},
                                        {"reflectionRefractionCoeffScale", 10},
                                        {"cameraPosition", 11}});
    // The device's order is kept, not the order of the ids: time stays ahead of viewMatrix even
    // though the name table gives viewMatrix id 0.
    const std::vector<std::pair<u32, u32>> global = {
        {ShaderParameterTime, 4},
        {ShaderParameterViewMatrix, 5},
        {ShaderParameterReflectionRefractionCoeffScale, 10},
        {ShaderParameterCameraPosition, 11}};
    const std::vector<std::pair<u32, u32>> object = {{ShaderParameterModelViewProjMatrix, 0},
                                                     {ShaderParameterAmbientColor, 9}};
    std::vector<std::pair<u32, u32>> gotGlobal, gotObject;
    for (const auto& b : shader->globalParameters)
        gotGlobal.emplace_back(b.id, b.handle);
    for (const auto& b : shader->objectParameters)
        gotObject.emplace_back(b.id, b.handle);
    EXPECT_EQ(gotGlobal, global);
    EXPECT_EQ(gotObject, object);
}

TEST(ShaderTest, NameTablesAnswerEveryBuiltInName) {
    // The ids are written as plain numbers, so reordering the enumeration would fail here. The
    // lookup is case-sensitive and does not accept an array suffix; mapParameters has to strip
    // "[0]" before it asks.
    const struct {
        const char* name;
        i32 id;
    } parameters[] = {{"viewMatrix", 0},
                      {"time_tan_0_1", 9},
                      {"volumeFogStartOrDensityAndEndAndYPlane", 12},
                      {"cosPower_EmissiveCoeff_ScaleBias", 17},
                      {"depthBias_Opacity", 18},
                      {"modelMatrix", 20},
                      {"modelCameraPosition", 23},
                      {"ambientColor", 24},
                      {"AmbientColor", -1},
                      {"viewMatrix[0]", -1}};
    for (const auto& p : parameters)
        EXPECT_EQ(findShaderParameterId(p.name), p.id) << p.name;
    // A name's position in this array is the slot number expected for it, so the order matters.
    // The number doubles as the index into textureUnits.
    const char* const slots[] = {"baseMap",       "normalMap",     "glossMap",
                                 "emissiveMap",   "reflectionMap", "refractionMap",
                                 "depthBlendMap", "depthShadowMap"};
    for (i32 i = 0; i < 8; ++i)
        EXPECT_EQ(findShaderTextureSlot(slots[i]), i);
    EXPECT_EQ(findShaderTextureSlot("lightMap"), -1);
}

TEST(ShaderTest, ColorArraysTakeTheBareNameTheZeroSuffixAndDigitsBelowFour) {
    // The bare name and "[0]" both mean entry 0. Otherwise one digit from 1 to 3 in brackets is
    // needed: "[4]" is past the four entries, and "[12]" must not be read as entry 1 from its
    // first digit.
    const struct {
        const char* name;
        i32 diffuseEntry; // -1: no diffuse entry filled
    } cases[] = {{"diffuseColors", 0},     {"diffuseColors[0]", 0},  {"diffuseColors[1]", 1},
                 {"diffuseColors[3]", 3},  {"diffuseColors[4]", -1}, {"diffuseColors[5]", -1},
                 {"diffuseColors[9]", -1}, {"diffuseColorsX", -1},   {"diffuseColors[12]", -1},
                 {"diffuseColors[a]", -1}, {"diffuseColor", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRenderDevice device;
        const auto shader = mapped(device, {{c.name, 7}});
        // Checks all four entries, so a rejected name that was written to some other entry would
        // be caught as well.
        for (i32 i = 0; i < 4; ++i)
            EXPECT_EQ(shader->diffuseColors[i], i == c.diffuseEntry ? 7 : 0xFFFF);
        // Nothing else takes a name that matched no table.
        EXPECT_TRUE(shader->globalParameters.empty());
        for (u16 handle : shader->specularColors)
            EXPECT_EQ(handle, 0xFFFF);
    }
    RecordingRenderDevice device;
    const auto shader = mapped(device, {{"specularColors[0]", 3}, {"specularColors[2]", 4}});
    // Entries are placed by index and not packed, so the index 1 that was not reported stays
    // absent between two filled ones.
    EXPECT_EQ(shader->specularColors, (std::array<u16, 4>{3, 0xFFFF, 4, 0xFFFF}));
}

TEST(ShaderTest, LightParametersFillRecordsInTypeThenIndexOrder) {
    RecordingRenderDevice device;
    // Device order: point 1, then directional 0, then point 0.
    const auto shader = mapped(device, {{"pointLightPositions[1]", 10},
                                        {"pointLightMvps[1]", 11},
                                        {"dirLightDirections[0]", 20},
                                        {"dirLightMvps2", 21},
                                        {"dirLightShadowMapSplitDistances[0]", 22},
                                        {"pointLightPositions", 30}});
    ASSERT_NE(shader->lightSlots[0], nullptr);
    ASSERT_NE(shader->lightSlots[1], nullptr);
    ASSERT_NE(shader->lightSlots[2], nullptr);
    EXPECT_EQ(shader->lightSlots[3], nullptr);
    const LightParameterSlots& directional = *shader->lightSlots[0];
    EXPECT_EQ(directional.lightType, ShaderLightDirectional);
    EXPECT_EQ(directional.lightIndex, 0);
    // A handle's position is its kind within the light type. The 2 in "dirLightMvps2" is part of
    // the name and selects kind 3, not light index 2, so its handle 21 sits in the same record as
    // the direction.
    EXPECT_EQ(directional.handles, (std::array<u16, 6>{20, 0xFFFF, 0xFFFF, 21, 0xFFFF, 22}));
    const LightParameterSlots& point0 = *shader->lightSlots[1];
    EXPECT_EQ(point0.lightType, ShaderLightPoint);
    EXPECT_EQ(point0.lightIndex, 0);
    EXPECT_EQ(point0.handles[0], 30);
    EXPECT_EQ(point0.handles[1], 0xFFFF);
    const LightParameterSlots& point1 = *shader->lightSlots[2];
    EXPECT_EQ(point1.lightType, ShaderLightPoint);
    EXPECT_EQ(point1.lightIndex, 1);
    EXPECT_EQ(point1.handles[0], 10);
    EXPECT_EQ(point1.handles[1], 11);
}

TEST(ShaderTest, EveryLightNameMapsToItsTypeKindAndIndex) {
    // Kinds are numbered separately for each type, so the same position in handles means different
    // things: kind 1 is a matrix for point lights but a direction for spot lights. Code that reads
    // the handles must look at lightType first.
    const struct {
        const char* name;
        u8 type;
        u8 kind;
    } names[] = {{"dirLightDirections", 0, 0},
                 {"dirLightMvps", 0, 1},
                 {"dirLightMvps1", 0, 2},
                 {"dirLightMvps2", 0, 3},
                 {"dirLightMvps3", 0, 4},
                 {"dirLightShadowMapSplitDistances", 0, 5},
                 {"pointLightPositions", 1, 0},
                 {"pointLightMvps", 1, 1},
                 {"spotLightPositions", 2, 0},
                 {"spotLightDirections", 2, 1},
                 {"spotLightConeParams", 2, 2},
                 {"spotLightMvps", 2, 3},
                 {"projectivePointLightPositions", 3, 0},
                 {"projectivePointLightMvps", 3, 1},
                 {"projectiveSpotLightPositions", 4, 0},
                 {"projectiveSpotLightMvps", 4, 1}};
    for (const auto& n : names) {
        for (u8 index = 0; index < 4; ++index) {
            // Index 0 is tested through the bare name and the other three through a bracketed
            // suffix, the two spellings a device may report.
            const std::string name =
                index == 0 ? std::string(n.name) : n.name + ("[" + std::to_string(index) + "]");
            SCOPED_TRACE(name);
            RecordingRenderDevice device;
            const auto shader = mapped(device, {{name, 40}});
            // Records are packed from the front. A shader that uses only light 3 has its record in
            // slot 0, and the index has to be read from the record.
            ASSERT_NE(shader->lightSlots[0], nullptr);
            EXPECT_EQ(shader->lightSlots[0]->lightType, n.type);
            EXPECT_EQ(shader->lightSlots[0]->lightIndex, index);
            for (u32 k = 0; k < 6; ++k)
                EXPECT_EQ(shader->lightSlots[0]->handles[k], k == n.kind ? 40 : 0xFFFF);
        }
    }
    RecordingRenderDevice device;
    // Index 4 lies outside the range of 0 to 3, and numbered matrix names exist for directional
    // lights only. Neither may create a record.
    const auto shader = mapped(device, {{"pointLightPositions[4]", 1}, {"spotLightMvps1", 2}});
    EXPECT_EQ(shader->lightSlots[0], nullptr);
}

TEST(ShaderTest, MoreThanFourLightPairsKeepTheFirstFourInRecordOrder) {
    RecordingRenderDevice device;
    // Five pairs compete for four records. Sorted by type and then index they are (0,0), (0,2),
    // (1,0), (1,3), (2,0), so the spot light is dropped although the device reports it first. The
    // cut comes after the ordering, not while the parameters are being read.
    const auto shader = mapped(device, {{"spotLightPositions", 1},
                                        {"pointLightPositions[3]", 2},
                                        {"dirLightDirections[2]", 3},
                                        {"dirLightDirections", 4},
                                        {"pointLightPositions", 5}});
    const std::pair<u8, u8> expected[] = {{0, 0}, {0, 2}, {1, 0}, {1, 3}};
    for (u32 i = 0; i < 4; ++i) {
        ASSERT_NE(shader->lightSlots[i], nullptr);
        EXPECT_EQ(shader->lightSlots[i]->lightType, expected[i].first);
        EXPECT_EQ(shader->lightSlots[i]->lightIndex, expected[i].second);
    }
}

TEST(ShaderTest, SamplersShadowBiasAndBlendMatricesTakeTheirHandles) {
    RecordingRenderDevice device;
    // A texture unit is kept in one byte, so 0x105 is stored as 5. The second blendMatrices
    // element must not replace the first, because the handle recorded is the one where the array
    // begins.
    const auto shader = mapped(device, {{"baseMap", 0},
                                        {"depthShadowMap", 3},
                                        {"reflectionMap", 0x105},
                                        {"shadowDepthBias", 17},
                                        {"blendMatrices[0]", 12},
                                        {"blendMatrices[1]", 13}});
    EXPECT_EQ(shader->textureUnits[ShaderTextureBaseMap], 0);
    EXPECT_EQ(shader->textureUnits[ShaderTextureDepthShadowMap], 3);
    EXPECT_EQ(shader->textureUnits[ShaderTextureReflectionMap], 5); // the low byte
    // A sampler that the program does not report stays at the absent value and is not confused
    // with unit 0, which baseMap uses here.
    EXPECT_EQ(shader->textureUnits[ShaderTextureNormalMap], 0xFF);
    EXPECT_EQ(shader->shadowDepthBias, 17);
    EXPECT_EQ(shader->blendMatrices, 12);
}

TEST(ShaderTest, CustomTextureTableShrinksToItsLastUsedEntry) {
    RecordingRenderDevice device;
    const CustomShaderTextures textures = {"detailMap", "maskMap", "noiseMap"};
    const auto shader = mapped(device, {{"maskMap", 4}}, &textures);
    // An entry's position is its position in the custom list, so maskMap stays at 1 and detailMap
    // before it is marked absent. Only the unused tail, noiseMap, is cut off; readers must
    // therefore check the size before indexing.
    EXPECT_EQ(shader->customTextureUnits, (std::vector<u8>{0xFF, 4}));

    const auto none = mapped(device, {{"baseMap", 0}}, &textures);
    // With no custom texture in use the whole table goes, and a blob then spends no bytes on it.
    EXPECT_TRUE(none.get()->customTextureUnits.empty());

    // A name listed twice: the first position takes it.
    const CustomShaderTextures twice = {"a", "b", "a"};
    // The later duplicate stays unfilled, and shrinking removes it together with "b", leaving one
    // entry.
    const auto first = mapped(device, {{"a", 2}}, &twice);
    EXPECT_EQ(first->customTextureUnits, (std::vector<u8>{2}));
}

TEST(ShaderTest, CustomParametersGoToTheirIndexAndTheTableShrinks) {
    RecordingRenderDevice device;
    // The number beside each name is the position of its handle in the table, whatever order the
    // device reports the parameters in.
    const CustomShaderParameters parameters = {{"windStrength", 0}, {"tint", 1}, {"wave", 2}};
    const auto shader =
        mapped(device, {{"tint", 21}, {"windStrength[0]", 20}}, nullptr, &parameters);
    EXPECT_EQ(shader->customParameterHandles, (std::vector<u16>{20, 21}));
    const auto last = mapped(device, {{"wave", 9}}, nullptr, &parameters);
    // Absent entries in front of a used one are kept, since removing them would shift wave away
    // from its index 2.
    EXPECT_EQ(last->customParameterHandles, (std::vector<u16>{0xFFFF, 0xFFFF, 9}));
    // Built-in names win over custom ones; a custom parameter shadows a custom texture.
    const CustomShaderParameters builtIn = {{"time", 0}, {"both", 1}};
    const CustomShaderTextures texture = {"both"};
    // Names are tried in the order built-in, custom parameter, custom texture, and the first match
    // takes the parameter. So time leaves its custom entry 0 absent, and both fills custom entry 1
    // but no texture unit.
    const auto shadowed = mapped(device, {{"time", 3}, {"both", 4}}, &texture, &builtIn);
    EXPECT_EQ(shadowed->customParameterHandles, (std::vector<u16>{0xFFFF, 4}));
    EXPECT_TRUE(shadowed->customTextureUnits.empty());
    ASSERT_EQ(shadowed->globalParameters.size(), 1u);
}

TEST(ShaderTest, BlobRoundTripKeepsCodeAndCustomTablesAndRebuildsTheRest) {
    RecordingRenderDevice device;
    const Parameters parameters = {{"viewProjMatrix", 0},
                                   {"dirLightDirections", 4},
                                   {"baseMap", 1},
                                   {"detail", 2},
                                   {"wind", 8}};
    const CustomShaderTextures textures = {"detail"};
    const CustomShaderParameters custom = {{"wind", 0}};
    const auto original = mapped(device, parameters, &textures, &custom);
    // The explicit length keeps the zero byte and what follows it; built from the literal alone,
    // the string would end after seven characters. It also differs from the code given to the
    // original shader, which shows that serialize stores the program passed to it.
    const CompiledProgram program = programOf(std::string("main_fp\0code", 12));
    u32 length = 0;
    const auto blob = Shader::serialize(*original, program, length);
    ASSERT_NE(blob, nullptr);
    // Header, code, one byte for the texture unit and two for the parameter handle, 31 bytes in
    // all. The tables follow the code directly, without alignment padding.
    ASSERT_EQ(length, 16u + 12 + 1 + 2);
    // After the four marker bytes come two 16-bit table counts, both 1, then the 32-bit code size
    // of 12 and the 32-bit size of the reserved gap, here 0. The bytes are spelled out so that a
    // change of layout or byte order fails even if writing and reading still agree.
    const u8 header[16] = {0x00, 0xE5, 0xAD, 0x54, 1, 0, 1, 0, 12, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(blob.get(), header, 16), 0);
    EXPECT_EQ(std::memcmp(blob.get() + 16, program.data.get(), 12), 0);
    EXPECT_EQ(blob[28], 2); // the custom texture unit
    EXPECT_EQ(blob[29], 8); // the custom parameter handle, little-endian
    EXPECT_EQ(blob[30], 0);

    Shader restored;
    u32 consumed = 0;
    // Built-in handles, light records and samplers are not in the blob. They are mapped again from
    // the new device program, which works here because the device still reports the same parameter
    // list.
    ASSERT_TRUE(Shader::deserialize(restored, device, blob.get(), length, false, &consumed));
    EXPECT_EQ(consumed, length);
    EXPECT_FALSE(restored.isVertex);
    // The cast reaches the bytes that the recording device was handed, which proves that the code
    // was cut out of the blob at the right place and length.
    const auto* object = dynamic_cast<const RecordingShaderObject*>(restored.deviceShader);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(std::string(object->bytes.begin(), object->bytes.end()),
              std::string("main_fp\0code", 12));
    EXPECT_EQ(restored.customTextureUnits, original->customTextureUnits);
    EXPECT_EQ(restored.customParameterHandles, original->customParameterHandles);
    ASSERT_EQ(restored.globalParameters.size(), 1u);
    EXPECT_EQ(restored.globalParameters[0].id, ShaderParameterViewProjMatrix);
    ASSERT_NE(restored.lightSlots[0], nullptr);
    EXPECT_EQ(restored.lightSlots[0]->handles[0], 4);
    EXPECT_EQ(restored.textureUnits[ShaderTextureBaseMap], 1);

    Shader vertex;
    // Whether a shader is a vertex shader comes from the caller, not from the blob, so the same
    // bytes load either way. The last argument may be left out when the consumed length is of no
    // interest.
    ASSERT_TRUE(Shader::deserialize(vertex, device, blob.get(), length, true));
    EXPECT_TRUE(vertex.isVertex);
}

TEST(ShaderTest, ABlobWithoutCustomTablesIsSixteenBytesPlusCode) {
    RecordingRenderDevice device;
    const auto original = mapped(device, {{"time", 0}});
    const CompiledProgram program = programOf("abc");
    u32 length = 0;
    const auto blob = Shader::serialize(*original, program, length);
    // Three code bytes after the header and nothing else: empty tables take no space beyond their
    // zero counts.
    ASSERT_EQ(length, 19u);
    Shader restored;
    u32 consumed = 0;
    ASSERT_TRUE(Shader::deserialize(restored, device, blob.get(), length, true, &consumed));
    EXPECT_EQ(consumed, 16u + 3);
    EXPECT_TRUE(restored.customTextureUnits.empty());
    EXPECT_TRUE(restored.customParameterHandles.empty());
}

TEST(ShaderTest, AReservedGapIsSkippedAndCountedAsConsumed) {
    RecordingRenderDevice device;
    // Code "xy", 4 reserved bytes, one texture unit and one handle.
    const u8 blob[] = {0x00, 0xE5, 0xAD, 0x54, 1,   0, 1, 0, 2, 0, 0,    0,    4,
                       0,    0,    0,    'x',  'y', 9, 9, 9, 9, 6, 0x34, 0x12, 0xEE};
    Shader shader;
    u32 consumed = 0;
    ASSERT_TRUE(Shader::deserialize(shader, device, blob, sizeof blob, false, &consumed));
    // This makes 25 of the 26 bytes. The trailing 0xEE belongs to no section, so a blob may be
    // longer than its contents, and the consumed count tells the caller where the next data
    // begins.
    EXPECT_EQ(consumed, 16u + 4 + 2 + 1 + 2);
    EXPECT_EQ(shader.customTextureUnits, (std::vector<u8>{6}));
    EXPECT_EQ(shader.customParameterHandles, (std::vector<u16>{0x1234}));
}

TEST(ShaderTest, BadBlobsAreRefused) {
    RecordingRenderDevice device;
    // Takes its own copy of the bytes, and passes the vector's exact size, so every case is judged
    // by the length it really has.
    const auto shaderFrom = [&](std::vector<u8> bytes) {
        Shader shader;
        return Shader::deserialize(shader, device, bytes.data(), static_cast<u32>(bytes.size()),
                                   false);
    };
    const std::vector<u8> good = {0x00, 0xE5, 0xAD, 0x54, 1, 0,   1,   0, 2,    0,   0,
                                  0,    0,    0,    0,    0, 'x', 'y', 6, 0x34, 0x12};
    // The unchanged blob must load first; otherwise the refusals below could all come from one
    // unrelated mistake in it.
    EXPECT_TRUE(shaderFrom(good));
    std::vector<u8> magic = good;
    magic[3] = 0x55;
    EXPECT_FALSE(shaderFrom(magic));
    EXPECT_FALSE(shaderFrom(std::vector<u8>(good.begin(), good.end() - 1))); // short table
    // One byte less than a header, so the sizes must not be read at all.
    EXPECT_FALSE(shaderFrom(std::vector<u8>(good.begin(), good.begin() + 15)));
    std::vector<u8> hugeCode = good;
    // Byte 11 is the top byte of the little-endian code size, which becomes 0xFF000002.
    hugeCode[11] = 0xFF; // code size beyond the blob
    EXPECT_FALSE(shaderFrom(hugeCode));
    std::vector<u8> hugeReserved = good;
    // The largest possible gap tests for wrap-around. Added up in 32 bits, the 21 real bytes plus
    // 0xFFFFFFFF give 20, which would seem to fit into the blob.
    hugeReserved[12] = 0xFF, hugeReserved[13] = 0xFF, hugeReserved[14] = 0xFF,
    hugeReserved[15] = 0xFF;
    EXPECT_FALSE(shaderFrom(hugeReserved));
    // The device refuses an empty program.
    const std::vector<u8> empty = {0x00, 0xE5, 0xAD, 0x54, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The header is well formed and its sizes fit, so this refusal tests that a failure to create
    // the device program is passed on to the caller.
    EXPECT_FALSE(shaderFrom(empty));
    Shader shader;
    EXPECT_FALSE(Shader::deserialize(shader, device, nullptr, 0, false));
}

// buildLightSet -------------------------------------------------------------------------

class LightSetTest : public ::testing::Test {
protected:
    // Shadow quality lives in a process-wide singleton that these tests overwrite. Saving it here
    // and putting it back in TearDown keeps one test's value from leaking into the next, even
    // after a failed check.
    void SetUp() override { savedQuality = EngineManager::getInstance().shadowQuality; }
    void TearDown() override { EngineManager::getInstance().shadowQuality = savedQuality; }

    // Creates a light, an entry that points to it and a pointer for the array given to
    // buildLightSet. Lights and entries are allocated one by one, so the returned pointer stays
    // valid while the vectors grow and until they are cleared.
    LightSetEntry* add(u32 type, bool emitDiffuse = true, bool castShadow = false,
                       u32 resolution = 512, u32 splits = 1) {
        LightSourceDesc desc;
        desc.type = type;
        desc.emitDiffuse = emitDiffuse;
        desc.castShadowMap = castShadow;
        desc.depthMapResolution = resolution;
        desc.numShadowMapSplits = splits;
        lights.push_back(std::make_unique<LightSource>("light", desc));
        entries.push_back(std::make_unique<LightSetEntry>(LightSetEntry{lights.back().get()}));
        pointers.push_back(entries.back().get());
        return entries.back().get();
    }
    LightSet build(bool shadowsAllowed) {
        return buildLightSet(pointers.data(), static_cast<u32>(pointers.size()), shadowsAllowed);
    }
    // Shifts the field down and masks it, so a width of 3 gives the mask 7. The width must stay
    // below 32, since shifting a 32-bit one by 32 is undefined.
    static u32 field(u64 bits, u32 shift, u32 width) {
        return static_cast<u32>((bits >> shift) & ((1u << width) - 1));
    }

    f32 savedQuality = 1.0f;
    // Members are destroyed in reverse order, so pointers go first, then the entries, then the
    // lights to which the entries refer.
    std::vector<std::unique_ptr<LightSource>> lights;
    std::vector<std::unique_ptr<LightSetEntry>> entries;
    std::vector<LightSetEntry*> pointers;
};

TEST_F(LightSetTest, APointLightWithoutDiffuseCountsInBothPointCounts) {
    add(LightTypePoint, false);
    const LightSet set = build(true);
    EXPECT_EQ(field(set.bits, LightSetPointShift, 3), 1u);
    EXPECT_EQ(field(set.bits, LightSetPointNoDiffuseShift, 3), 1u);
    // Comparing the whole word shows that nothing else is set. A light without diffuse is counted
    // in the total for its type and again in the no-diffuse count, so the second count is a subset
    // and the two must not be added together.
    EXPECT_EQ(set.bits, (u64{1} << 26) | (u64{1} << 11));
    EXPECT_EQ(set.lights[0], pointers[0]);
    EXPECT_EQ(set.lights[1], nullptr);
}

TEST_F(LightSetTest, ShadowSizeIsResolutionTimesQualityRaisedToAPowerOfTwo) {
    // The product is rounded up to a power of two: 1024 x 0.7 = 716.8 goes back to 1024, exponent
    // 10, so a slightly lower quality may save nothing. 512 x 0.25 = 128 is already a power and
    // gives 7. The smallest size is 1, so 1 x 0.5 gives exponent 0 and not a negative one.
    const struct {
        u32 resolution;
        f32 quality;
        u32 log2;
    } cases[] = {{1024, 0.7f, 10}, {1024, 1.0f, 10}, {1024, 0.5f, 9}, {1000, 1.0f, 10},
                 {2048, 1.0f, 11}, {512, 0.25f, 7},  {1, 1.0f, 0},    {1, 0.5f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.resolution) + " x " + std::to_string(c.quality));
        // All three are cleared together, because entries and pointers would otherwise refer to
        // lights that no longer exist.
        lights.clear(), entries.clear(), pointers.clear();
        EngineManager::getInstance().shadowQuality = c.quality;
        add(LightTypeDirectional, true, true, c.resolution, 3);
        const LightSet set = build(true);
        EXPECT_NE(set.bits & LightSetShadow, 0u);
        EXPECT_EQ(field(set.bits, LightSetShadowSizeLog2Shift, 4), c.log2);
        // The split count is stored less one so that 1 to 4 fit into two bits; the three splits
        // requested read back as 2.
        EXPECT_EQ(field(set.bits, LightSetShadowSplitsShift, 2), 2u);
        EXPECT_EQ(field(set.bits, LightSetDirectionalShift, 3), 1u);
    }
}

TEST_F(LightSetTest, NoShadowWithoutPermissionOrQualityOrCastingFlag) {
    add(LightTypeDirectional, true, true, 1024);
    // Besides the shadow bit, the eight bits from 32 upwards must be clear. Leftover shadow
    // settings would create separate shader keys for lights that cast no shadow.
    EXPECT_EQ(build(false).bits & (LightSetShadow | (u64{0xFF} << 32)), 0u);
    // The same lights are built again, so only the quality differs. The value is looked up at
    // build time, and zero turns shadows off altogether.
    EngineManager::getInstance().shadowQuality = 0.0f;
    EXPECT_EQ(build(true).bits & LightSetShadow, 0u);
    EngineManager::getInstance().shadowQuality = 1.0f;
    lights.clear(), entries.clear(), pointers.clear();
    add(LightTypeSpot, true, false, 1024);
    // Permission and quality both allow shadows here, so the light's own flag is the only thing
    // that stops them. The word holds one spot light and nothing more.
    EXPECT_EQ(build(true).bits, u64{1} << LightSetSpotShift);
}

TEST_F(LightSetTest, TheLastLightDecidesTheShadowBitAndTheLastCasterItsSize) {
    EngineManager::getInstance().shadowQuality = 1.0f;
    add(LightTypeDirectional, true, true, 2048);
    // The point light does not cast a shadow and comes after the caster, which clears the shadow
    // bit again. The order in which lights are passed in therefore changes the result.
    add(LightTypePoint);
    EXPECT_EQ(build(true).bits & LightSetShadow, 0u);

    lights.clear(), entries.clear(), pointers.clear();
    add(LightTypeDirectional, true, true, 2048, 4);
    // When both lights cast, the later one supplies the size and splits, even though its map is
    // smaller: 256 gives exponent 8, and two splits are stored as 1. Both lights are still
    // counted.
    add(LightTypeDirectional, true, true, 256, 2);
    const LightSet set = build(true);
    EXPECT_NE(set.bits & LightSetShadow, 0u);
    EXPECT_EQ(field(set.bits, LightSetShadowSizeLog2Shift, 4), 8u);
    EXPECT_EQ(field(set.bits, LightSetShadowSplitsShift, 2), 1u);
    EXPECT_EQ(field(set.bits, LightSetDirectionalShift, 3), 2u);
}

TEST_F(LightSetTest, LightsAreSortedByTypeAndCounted) {
    // Added in an order unlike the expected one, and kept by pointer so that the checks follow
    // each entry wherever sorting puts it.
    LightSetEntry* spot = add(LightTypeSpot, false);
    LightSetEntry* point = add(LightTypePoint);
    LightSetEntry* directional = add(LightTypeDirectional, false);
    LightSetEntry* ambient = add(LightTypeAmbient);
    const LightSet set = build(false);
    EXPECT_EQ(set.lights[0], directional);
    EXPECT_EQ(set.lights[1], point);
    EXPECT_EQ(set.lights[2], spot);
    EXPECT_EQ(set.lights[3], ambient);
    // The ambient light takes the last place in the sorted array but adds no bits, so it does not
    // affect the choice of shader. Spot and directional appear twice because they were added
    // without diffuse.
    EXPECT_EQ(set.bits, (u64{1} << LightSetSpotShift) | (u64{1} << LightSetPointShift) |
                            (u64{1} << LightSetDirectionalShift) |
                            (u64{1} << LightSetSpotNoDiffuseShift) |
                            (u64{1} << LightSetDirectionalNoDiffuseShift));
    // Follows the usual comparison convention: negative when the first argument sorts earlier,
    // zero for the same type.
    EXPECT_LT(compareLightType(directional, spot), 0);
    EXPECT_EQ(compareLightType(point, point), 0);
}

TEST_F(LightSetTest, LightBitsLandOnTheKeyFieldsWhenShifted) {
    EngineManager::getInstance().shadowQuality = 1.0f;
    add(LightTypePoint, false);
    // The caster has to be added last. Sorting puts it ahead of the point light, yet the shadow
    // bit is still expected, so the decision follows the order passed in and not the sorted one.
    add(LightTypeDirectional, true, true, 2048, 4);
    // A single shift moves the whole word into the key's second half, so both layouts must keep
    // the same order, widths and gaps. Moving a field in one of them without the other breaks the
    // checks below.
    const u64 second = build(true).bits << ShaderKeyLightBitsShift;
    EXPECT_EQ(ShaderKeyPointLights.get(second), 1u);
    EXPECT_EQ(ShaderKeyPointLightsSpecularOnly.get(second), 1u);
    EXPECT_EQ(ShaderKeyDirectionalLights.get(second), 1u);
    EXPECT_NE(second & ShaderKeyDepthShadowMap, 0u);
    EXPECT_EQ(ShaderKeyShadowMapSizeLog2.get(second), 11u);
    // Both sides store the splits less one, so four splits arrive as 3 without conversion, and the
    // define text adds the one back.
    EXPECT_EQ(ShaderKeyShadowMapSplitsMinus1.get(second), 3u);
}

} // namespace
