// Custom shader files: versions, levels and their order, textures, parameters, code
// injections registered with the shader builder, variations, and the keys of materials
// that use them.

#include "MaterialTestSupport.h"
#include "base/render/BkMaterial.h"

namespace {

ShaderBuilder& builder() {
    return ShaderBuilder::getInstance();
}

TEST_F(MaterialTest, OutdatedOrVersionlessFilesHaveNoLevels) {
    // A missing version attribute counts as 0. Both files contain a level, so the empty list shows
    // that levels of an old file are not read.
    const struct {
        const char* root;
        const char* number;
    } cases[] = {{"<CustomShader version=\"1\">", "1"}, {"<CustomShader>", "0"}};
    for (const auto& c : cases) {
        // The log is compared as a whole, so messages from the previous round have to go first.
        log.pieces.clear();
        const std::string path = writeFile(
            "old.xml", std::string(c.root) + "<LodLevel startDistance=\"0\"/></CustomShader>");
        CustomShader shader(path);
        EXPECT_TRUE(shader.getLevels().empty());
        EXPECT_EQ("Error: Out-dated custom shader. '" + path + "' has version " + c.number +
                      ". Please convert this file to version 2.\n",
                  log.joined());
    }
    // A material of such a shader is not drawn at all.
    CustomShader* const old = customShader("");
    const std::string path = writeFile("v1.xml", "<CustomShader version=\"1\"/>");
    desc.customShader = new CustomShader(path);
    // This shader is not made by the customShader helper, so its reference is added and it is
    // entered in the fixture's list by hand.
    MaterialManager::getInstance().addCustomShaderReference(desc.customShader);
    shaders.push_back(desc.customShader);
    BkMaterial material(desc);
    BkMaterial::initFromDesc(desc, material);
    for (u32 p = 0; p < MaterialPassCount; ++p)
        EXPECT_EQ(0u, material.getKey(p, 0));
    EXPECT_TRUE(old->getLevels().empty()); // no LodLevel elements: no levels either
}

TEST_F(MaterialTest, LevelsStartDistancesAndModes) {
    // A file whose first level starts above 0 gets a level at 0 in front. That level takes over
    // the force mode of the first one, here ignore.
    CustomShader* const lone = customShader("<LodLevel startDistance=\"50\" "
                                            "alphaForceMode=\"ignore\"/>");
    ASSERT_EQ(2u, lone->getLevels().size());
    EXPECT_EQ(0.0f, lone->getLevels()[0].startDistance);
    EXPECT_EQ(50.0f, lone->getLevels()[1].startDistance);
    EXPECT_EQ(u32{CustomShaderForceIgnore}, lone->getLevels()[0].alphaForceMode);
    desc.customShader = lone;
    BkMaterial material(desc);
    EXPECT_EQ(0, material.getLodLevel(10.0f, nullptr));
    EXPECT_EQ(1, material.getLodLevel(50.0f, nullptr));

    log.pieces.clear();
    // Distances must rise strictly: the second 30 is enough for the message. The levels are kept
    // all the same, and the element with another name is skipped.
    CustomShader* const unsorted =
        customShader("<LodLevel startDistance=\"0\"/><LodLevel startDistance=\"30\"/>"
                     "<LodLevel startDistance=\"30\"/><Other/>");
    EXPECT_EQ(3u, unsorted->getLevels().size());
    EXPECT_EQ("Error: CustomShader, lod distances have to be sorted\n", log.joined());

    // In the results 0 is no forcing, 1 use and 2 ignore. Values are case-sensitive, so "Use"
    // counts as not set. The older allowSubsequentPasses gives ignore for "false" and even for
    // "TRUE", but an explicit subsequentPassForceMode wins over it.
    const struct {
        const char* attributes;
        u32 alpha;
        u32 subsequent;
    } modes[] = {
        {"", 0, 0},
        {" alphaForceMode=\"use\" subsequentPassForceMode=\"ignore\"", 1, 2},
        {" alphaForceMode=\"Use\" allowSubsequentPasses=\"false\"", 0, 2},
        {" allowSubsequentPasses=\"TRUE\"", 0, 2},
        {" allowSubsequentPasses=\"true\" subsequentPassForceMode=\"use\"", 0, 1},
        {" allowSubsequentPasses=\"no\" subsequentPassForceMode=\"use\"", 0, 1},
    };
    for (const auto& m : modes) {
        const CustomShaderLodLevel& level =
            customShader(std::string("<LodLevel startDistance=\"0\"") + m.attributes + "/>")
                ->getLevels()[0];
        EXPECT_EQ(m.alpha, level.alphaForceMode) << m.attributes;
        EXPECT_EQ(m.subsequent, level.subsequentPassForceMode) << m.attributes;
    }
}

TEST_F(MaterialTest, TexturesAndParametersOfALevel) {
    // The reference points into the shader, so the shader has to outlive it.
    const CustomShaderLodLevel& level =
        customShader("<LodLevel startDistance=\"0\"><Textures><Texture name=\"a\"/>"
                     "<Texture name=\"b\"/><Texture/><Texture name=\"c\"/></Textures>"
                     "<Parameters><Parameter name=\"first\" target=\"uFirst\" "
                     "defaultValue=\"1 2\"/><Parameter name=\"second\" target=\"uSecond\"/>"
                     "<Parameter name=\"noTarget\"/><Parameter name=\"later\" target=\"uLater\"/>"
                     "</Parameters></LodLevel>")
            ->getLevels()[0];
    // A texture without a name ends the list, so c is never reached.
    EXPECT_EQ((CustomShaderTextures{"a", "b"}), level.textureNames);
    ASSERT_EQ(2u, level.parameters.size()); // a parameter without target ends the list
    const f32* const first = level.parameters[0].defaultValue;
    EXPECT_EQ((std::vector<f32>{1, 2, 0, 0}), std::vector<f32>(first, first + 4));
    EXPECT_EQ(0.0f, level.parameters[1].defaultValue[0]);
    // The index maps the target name, not the parameter's own name, to the position in the
    // parameter list.
    EXPECT_EQ((CustomShaderParameters{{"uFirst", 0}, {"uSecond", 1}}), level.parameterIndex);
}

TEST_F(MaterialTest, CodeInjectionsAreRegisteredWithTheBuilder) {
    const u32 before = builder().getCustomShaderCount();
    // The entries cover the ways out of the reading loop. An injection with empty code is skipped
    // and reading goes on, while an empty position ends the list, so LATE is not registered.
    CustomShader* const shader = customShader(
        "<LodLevel startDistance=\"0\"><CodeInjections>"
        "<CodeInjection position=\"SAMPLERS\">sampler2D extra;&#13;\nfloat4 k;</CodeInjection>"
        "<CodeInjection position=\"EMPTY\"></CodeInjection>"
        "<CodeInjection position=\"POST_ALBEDO_FS\">albedo *= 2;</CodeInjection>"
        "<CodeInjection position=\"\">ignored</CodeInjection>"
        "<CodeInjection position=\"LATE\">never read</CodeInjection>"
        "</CodeInjections></LodLevel><LodLevel startDistance=\"100\"/>");
    ASSERT_EQ(2u, shader->getLevels().size());
    const u32 id = shader->getLevels()[0].ids[0];
    ASSERT_NE(0u, id);
    EXPECT_EQ(0u, shader->getLevels()[1].ids[0]); // no code: plain shaders
    const CustomShaderCode code = builder().findCustomShader(id);
    ASSERT_EQ(2u, code.injections.size());
    EXPECT_EQ("SAMPLERS", code.injections[0].name);
    EXPECT_EQ("sampler2D extra; \nfloat4 k;", code.injections[0].code); // CR to blank
    EXPECT_EQ("POST_ALBEDO_FS", code.injections[1].name);
    EXPECT_EQ("albedo *= 2;", code.injections[1].code);
    EXPECT_TRUE(code.defines.empty());
    EXPECT_EQ(before + 1, builder().getCustomShaderCount());

    // The same file again shares the registry entry.
    CustomShader* const twin = new CustomShader(shader->getFileName());
    EXPECT_EQ(id, twin->getLevels()[0].ids[0]);
    EXPECT_EQ(2u, builder().getCustomShaderReferences(id));
    delete twin;
    EXPECT_EQ(1u, builder().getCustomShaderReferences(id));

    // The keys of a material carry the id in their high halves.
    desc.customShader = shader;
    desc.baseMap = opaqueTexture();
    BkMaterial* const material = MaterialManager::getInstance().getMaterial(desc);
    // The id is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    // Level 1 has no code, so its high half is 0.
    EXPECT_EQ((MaterialSortKey{id} << 32) | 0x107004, material->getKey(MaterialPassOpaque, 0));
    EXPECT_EQ(0x107004u, material->getKey(MaterialPassOpaque, 1));
    MaterialManager::getInstance().releaseMaterial(material);
}

TEST_F(MaterialTest, VariationsRegisterTheLevelCodeWithTheirDefines) {
    CustomShader* const shader = customShader(
        "<LodLevel startDistance=\"0\"><CodeInjections><CodeInjection position=\"SAMPLERS\">"
        "float4 x;</CodeInjection></CodeInjections></LodLevel><LodLevel startDistance=\"9\"/>");
    // Taken after the shader is built, so the level's own id is already counted and only
    // variations can raise the number.
    const u32 before = builder().getCustomShaderCount();
    // Null and empty defines both stand for variation 0, the code without extra defines.
    EXPECT_EQ(0u, shader->getVariation(nullptr));
    EXPECT_EQ(0u, shader->getVariation(""));
    const char* const first = "#define TERRAIN_DETAIL_CHANNEL_1\n";
    const char* const second = "#define TERRAIN_DETAIL_CHANNEL_2\n";
    // New defines are numbered from 1 in order of arrival, and asking for known ones returns the
    // old number. Three calls therefore add just two registry entries.
    EXPECT_EQ(1u, shader->getVariation(first));
    EXPECT_EQ(2u, shader->getVariation(second));
    EXPECT_EQ(1u, shader->getVariation(first));
    EXPECT_EQ(2u, shader->getVariationCount());
    EXPECT_EQ(before + 2, builder().getCustomShaderCount());
    const std::vector<u32>& ids = shader->getLevels()[0].ids;
    // Each level keeps one id per variation, indexed by its number, with the plain code at 0. A
    // level without code gets a 0 for every variation so that the indices still line up.
    ASSERT_EQ(3u, ids.size());
    EXPECT_EQ(first, builder().findCustomShader(ids[1]).defines);
    EXPECT_EQ((std::vector<u32>{0, 0, 0}), shader->getLevels()[1].ids);

    desc.customShader = shader;
    BkMaterial material(desc);
    BkMaterial::initFromDesc(desc, material);
    // Switching replaces the high half of the key with ids[2] and leaves the low half alone.
    // Passes with key 0 are left out, as an id there would make an undrawn pass look drawn. An
    // unknown variation changes nothing.
    material.setCustomShaderVariation(0, 2);
    EXPECT_EQ((MaterialSortKey{ids[2]} << 32) | 0x107000, material.getKey(MaterialPassOpaque, 0));
    EXPECT_EQ(0u, material.getKey(MaterialPassBlended, 0)); // a 0 key stays 0
    material.setCustomShaderVariation(0, 7);                // no such variation
    EXPECT_EQ(ids[2], material.getKey(MaterialPassOpaque, 0) >> 32);
}

// The inner block ends the shader's life before the last count. The level's code and its one
// variation make two entries, and the destructor must give back both.
TEST_F(MaterialTest, DestructionReleasesEveryRegisteredId) {
    const u32 before = builder().getCustomShaderCount();
    {
        const std::string path = writeFile(
            "own.xml", "<CustomShader version=\"2\"><LodLevel startDistance=\"0\"><CodeInjections>"
                       "<CodeInjection position=\"VS_END\">o.x = 1;</CodeInjection>"
                       "</CodeInjections></LodLevel></CustomShader>");
        CustomShader shader(path);
        shader.getVariation("#define A\n");
        EXPECT_EQ(before + 2, builder().getCustomShaderCount());
    }
    EXPECT_EQ(before, builder().getCustomShaderCount());
}

} // namespace
