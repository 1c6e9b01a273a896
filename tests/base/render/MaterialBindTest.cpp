// Material binding on the recording device, as the sequences of texture and parameter calls
// it makes: samplers the fragment shader lacks, used units, custom parameters and their
// overrides, the light table and the built-in parameters.

#include "MaterialTestSupport.h"
#include "base/render/BkMaterial.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/render/MaterialBindContext.h"
#include "base/render/MaterialRenderState.h"
#include "base/render/ShaderParameterOverrides.h"
#include "base/scene/LightSource.h"
#include "base/util/MatrixMath.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>

namespace {

using Parameters = std::vector<std::pair<std::string, u32>>;

// Both types hold sixteen floats column by column, with the translation in elements 12 to 14, so a
// plain copy converts without transposing.
Matrix4 fromGlm(const glm::mat4& g) {
    Matrix4 m;
    std::memcpy(m.m, glm::value_ptr(g), sizeof(m.m));
    return m;
}

class MaterialBindTest : public MaterialTest {
public:
    void SetUp() override {
        MaterialTest::SetUp();
        environment.device = &device;
        Matrix4 identity;
        setIdentityMatrix4x4(identity);
        // Identity matrices let a test's world matrix come through unchanged in the combined ones.
        // The camera position is passed separately and is what cameraPosition is expected to show,
        // although the view matrix is not moved to it.
        state.setView(identity, identity, {1.0f, 2.0f, 3.0f});
        state.setObject(identity);
        context.renderState = &state;
    }

    // A shader whose device program declares the parameters (name, register or unit).
    std::unique_ptr<Shader> shader(const Parameters& parameters, bool isVertex,
                                   const CustomShaderTextures* textures = nullptr,
                                   const CustomShaderParameters* custom = nullptr) {
        // The device takes the declared parameters from this list, so it has to be set before the
        // shader object is created and is overwritten for the next shader. The program's single
        // byte is mere filler.
        device.shaderParameters = parameters;
        CompiledProgram program;
        program.data = std::make_unique<u8[]>(1);
        program.size = 1;
        auto made = std::make_unique<Shader>();
        made->deviceShader = device.createShaderObject(program);
        made->isVertex = isVertex;
        // The mapping comes last because it works on the finished device shader, looking up where
        // each built-in or custom name is declared.
        Shader::mapParameters(*made, textures, custom);
        return made;
    }
    // Custom parameters are mapped for both sides, custom textures for the fragment side alone.
    // Without a level both shaders know just the built-in names.
    void useShaders(const Parameters& vertex, const Parameters& fragment,
                    const CustomShaderLodLevel* level = nullptr) {
        const CustomShaderParameters* const custom = level ? &level->parameterIndex : nullptr;
        // Assigning here destroys the shaders of an earlier call while the context still points at
        // them, so the context must be given the new pointers before the next bind.
        vertexShader = shader(vertex, true, nullptr, custom);
        fragmentShader = shader(fragment, false, level ? &level->textureNames : nullptr, custom);
        context.vertexShader = vertexShader.get();
        context.fragmentShader = fragmentShader.get();
    }
    // The four-float writes to one register of one side, in order.
    std::vector<std::array<f32, 4>> writes(bool fragment, u32 index) const {
        // The list is empty if the register was never written. Tests read it with at(0), which
        // then throws and fails the test instead of reading past the end.
        std::vector<std::array<f32, 4>> values;
        for (const RecordedParameterWrite& w : device.parameterWrites)
            if (w.fragment == fragment && w.index == index) values.push_back(w.value);
        return values;
    }

    // state keeps the address of environment, so environment is declared first, and a test can
    // still change its values after SetUp.
    MaterialRenderEnvironment environment;
    MaterialRenderState state{&environment};
    MaterialBindContext context;
    std::unique_ptr<Shader> vertexShader;
    std::unique_ptr<Shader> fragmentShader;
};

// The first bind runs without shaders, the second with the vertex shader alone missing. Both must
// refuse before they touch the device, and applyParameters must stay just as quiet.
TEST_F(MaterialBindTest, MissingShadersChangeNothing) {
    desc.baseMap = opaqueTexture();
    BkMaterial material(desc);
    EXPECT_FALSE(material.bind(context));
    useShaders({}, {{"baseMap", 0}});
    context.vertexShader = nullptr;
    EXPECT_FALSE(material.bind(context));
    material.applyParameters(nullptr, nullptr, context);
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(device.parameterWrites.empty());
}

TEST_F(MaterialBindTest, TexturesGoOnlyToTheUnitsTheFragmentShaderDeclares) {
    desc.baseMap = opaqueTexture();
    desc.normalMap = opaqueTexture();
    // The level declares two custom textures, but the description supplies one for "detail" alone,
    // which leaves "mask" as a declared sampler with nothing to bind.
    desc.customShader =
        customShader("<LodLevel startDistance=\"0\"><Textures><Texture name=\"detail\"/>"
                     "<Texture name=\"mask\"/></Textures></LodLevel>");
    Texture* const detail = opaqueTexture();
    desc.customMapCount = 1;
    std::strcpy(desc.customMapNames[0], "detail");
    desc.customMaps[0] = detail;
    BkMaterial material(desc);
    const CustomShaderLodLevel& level = desc.customShader->getLevels()[0];

    // No baseMap sampler: the base texture stays unbound.
    useShaders({}, {{"normalMap", 2}}, &level);
    ASSERT_TRUE(material.bind(context));
    EXPECT_EQ(desc.normalMap->getDeviceTexture(), device.getTexture(2));
    EXPECT_EQ(nullptr, device.getTexture(0));
    // The count is the highest bound unit plus one, not the number of textures: one texture in
    // unit 2 gives 3, and below, "detail" in unit 5 gives 6.
    EXPECT_EQ(3u, material.getUsedTextureUnits());

    useShaders({}, {{"baseMap", 0}, {"detail", 5}, {"mask", 3}}, &level);
    ASSERT_TRUE(material.bind(context));
    EXPECT_EQ(desc.baseMap->getDeviceTexture(), device.getTexture(0));
    EXPECT_EQ(detail->getDeviceTexture(), device.getTexture(5));
    EXPECT_EQ(6u, material.getUsedTextureUnits()); // the empty "mask" raises nothing
    material.unbind(context);
    // Unit 2 was filled by the first bind and is not declared by the second shader, so the loop
    // looks at all sixteen units rather than at those of the last bind.
    for (u32 unit = 0; unit < 16; ++unit)
        EXPECT_EQ(nullptr, device.getTexture(unit)) << unit;
}

TEST_F(MaterialBindTest, ShapeOverridesOfCustomParametersAreUndoneForLaterShapes) {
    // "tint" is the name the material and the shape overrides use, "uTint" the one the shaders
    // declare. "uOther" is declared by neither shader, so "other" has no register to go to.
    desc.customShader = customShader(
        "<LodLevel startDistance=\"0\"><Parameters><Parameter name=\"tint\" target=\"uTint\" "
        "defaultValue=\"1 2 3 4\"/><Parameter name=\"other\" target=\"uOther\"/>"
        "</Parameters></LodLevel>");
    BkMaterial material(desc);
    const CustomShaderLodLevel& level = desc.customShader->getLevels()[0];
    useShaders({{"uTint", 7}}, {{"uTint", 9}}, &level);
    ShaderParameterOverrides shapeOverride;
    const f32 red[4] = {1, 0, 0, 1};
    shapeOverride.set("tint", red);
    const ShaderParameterOverrides none;

    // These five calls leave four writes on each side. The material's value is current right after
    // bind, so the first applyParameters adds nothing. Once an override has replaced it, the two
    // calls after that each write the material's value again.
    ASSERT_TRUE(material.bind(context));
    material.applyParameters(nullptr, nullptr, context);        // current: nothing again
    material.applyParameters(nullptr, &shapeOverride, context); // the override
    material.applyParameters(nullptr, &none, context);          // the material's value
    material.applyParameters(nullptr, nullptr, context);        // again: the flag stays clear
    const std::array<f32, 4> own{1, 2, 3, 4}, override{1, 0, 0, 1};
    const std::vector<std::array<f32, 4>> expected{own, override, own, own};
    EXPECT_EQ(expected, writes(false, 7));
    EXPECT_EQ(expected, writes(true, 9));

    // A value set between binds shows from the next bind on.
    const f32 blue[4] = {0, 0, 1, 1};
    material.setCustomParameter("tint", blue);
    // No bind comes between setting the value and this call, so applyParameters itself has to
    // deliver it; back() picks the latest write.
    material.applyParameters(nullptr, nullptr, context);
    EXPECT_EQ((std::array<f32, 4>{0, 0, 1, 1}), writes(true, 9).back());
}

TEST_F(MaterialBindTest, LightTableEntriesFindTheirLightsByTypeAndIndex) {
    LightSourceDesc directionalDesc;
    directionalDesc.type = LightTypeDirectional;
    directionalDesc.specularColor = {0.5f, 0.5f, 0.5f};
    directionalDesc.depthMapBias = 0.25f;
    LightSource directional("sun", directionalDesc);
    LightSourceDesc pointDesc;
    pointDesc.type = LightTypePoint;
    pointDesc.range = 4.0f;
    pointDesc.diffuseColor = {0.1f, 0.2f, 0.3f};
    LightSource point("lamp", pointDesc);
    LightRenderRecord records[2];
    records[0].light = &directional;
    records[1].light = &point;
    setIdentityMatrix4x4(records[0].worldMatrix);
    records[0].depthScale = 2.0f;
    setIdentityMatrix4x4(records[1].worldMatrix);
    records[1].worldMatrix[12] = 5.0f;
    records[1].worldMatrix[13] = 6.0f;
    records[1].worldMatrix[14] = 7.0f;
    LightSet set;
    // The directional light sits in slot 0 and the point light in slot 1. Position and direction
    // tables count within their type, so the first point light position comes from slot 1, while
    // the colour tables count by slot, so diffuseColors[1] is the point light's colour.
    set.lights[0] = &records[0];
    set.lights[1] = &records[1];
    // The set, the records and the lights are linked by pointers, so these locals have to live
    // until the last applyParameters.
    context.lightSet = &set;

    // A material specular colour of one lets the light's 0.5 through unscaled.
    desc.specularColor[0] = desc.specularColor[1] = desc.specularColor[2] = 1.0f;
    BkMaterial material(desc);
    useShaders({}, {{"pointLightPositions", 3},
                    {"dirLightDirections", 4},
                    {"diffuseColors", 10},
                    {"diffuseColors[1]", 11},
                    {"specularColors", 12},
                    {"shadowDepthBias", 14}});
    ASSERT_TRUE(material.bind(context));
    material.applyParameters(nullptr, nullptr, context);
    // The w component is the reciprocal of the range: 1 / 4 = 0.25.
    EXPECT_EQ((std::array<f32, 4>{5, 6, 7, 0.25f}), writes(true, 3).at(0));
    // An identity world matrix makes the light look down -z. Negative and positive zero compare
    // equal, so the signs of the zeros do not matter.
    EXPECT_EQ((std::array<f32, 4>{-0.0f, -0.0f, -1, 0.5f}), writes(true, 4).at(0));
    EXPECT_EQ((std::array<f32, 4>{1, 1, 1, 1}), writes(true, 10).at(0));
    EXPECT_EQ((std::array<f32, 4>{0.1f, 0.2f, 0.3f, 1}), writes(true, 11).at(0));
    EXPECT_EQ((std::array<f32, 4>{0.5f, 0.5f, 0.5f, 1}), writes(true, 12).at(0));
    EXPECT_EQ((std::array<f32, 4>{0.25f, 0, 0, 0}), writes(true, 14).at(0));
}

TEST_F(MaterialBindTest, GlobalAndObjectParameters) {
    environment.timeMilliseconds = 1500.0f;
    environment.ambientColor[0] = 0.5f;
    environment.ambientColor[1] = 0.25f;
    environment.ambientColor[2] = 1.0f;
    environment.fogColor[1] = 0.75f;
    desc.ambientColor[0] = 0.5f;
    desc.cosPower = 8.0f;
    desc.emissiveCoeff = 2.0f;
    desc.bumpDepth = 0.5f;
    desc.opacity = 0.5f;
    desc.refractiveIndex = 1.5f;
    BkMaterial material(desc);
    useShaders({{"time", 0}, {"modelViewProjMatrix", 1}, {"cameraPosition", 5}},
               {{"cosPower_EmissiveCoeff_ScaleBias", 2},
                {"depthBias_Opacity", 3},
                {"reflectionRefractionCoeffScale", 4},
                {"ambientColor", 6},
                {"fogColor", 7},
                {"modelCameraPosition", 8}});
    Matrix4 world;
    setIdentityMatrix4x4(world);
    world[12] = 1.0f;
    // The object matrix must be set before the parameters are applied, since the
    // model-view-projection matrix and the model-space camera position are derived from it.
    state.setObject(world);
    ASSERT_TRUE(material.bind(context));
    material.applyParameters(nullptr, nullptr, context);
    // The time arrives in milliseconds and in seconds. The expected seconds are written as a
    // product so that they round as the computed value does and can be compared exactly.
    EXPECT_EQ((std::array<f32, 4>{1500.0f, 1500.0f * 0.001f, 0, 0}), writes(false, 0).at(0));
    EXPECT_EQ((std::array<f32, 4>{1, 2, 3, 1}), writes(false, 5).at(0));
    // The last two values agree with twice the bumpDepth of 0.5 and with its negative.
    EXPECT_EQ((std::array<f32, 4>{8, 2, 1, -0.5f}), writes(true, 2).at(0));
    EXPECT_EQ((std::array<f32, 4>{0.005f, 0.5f, 0, 0}), writes(true, 3).at(0));
    // For refractive index n this is ((1 - n) / (1 + n)) squared, the reflectance at perpendicular
    // incidence: with 1.5, (-0.5 / 2.5) squared = 0.04. Rounding makes a tolerance necessary.
    EXPECT_NEAR(0.04f, writes(true, 4).at(0)[0], 1e-7f);
    // Scene and material ambient colours are multiplied per channel: 0.5 * 0.5 = 0.25 in red,
    // while green and blue keep the scene's 0.25 and 1 because the material has 1 there.
    EXPECT_EQ((std::array<f32, 4>{0.25f, 0.25f, 1, 1}), writes(true, 6).at(0));
    EXPECT_EQ((std::array<f32, 4>{0, 0.75f, 0, 0}), writes(true, 7).at(0));
    // The camera at (1, 2, 3) seen from an object moved by 1 along x lies at (0, 2, 3).
    EXPECT_EQ((std::array<f32, 4>{0, 2, 3, 1}), writes(true, 8).at(0));
    // The model-view-projection matrix: four registers, the translation in the first row's w.
    EXPECT_EQ(1.0f, writes(false, 1).at(0)[3]);
}

// The world, model-view and inverse view matrices reach a float3x4 parameter as their first
// three rows: rotation and translation of a moved shape as GLM composes them.
TEST_F(MaterialBindTest, MatrixRowsCarryRotationAndTranslation) {
    // GLM multiplies each step on the right, so a point is rotated first and translated
    // afterwards. The skewed axis fills the whole rotation part, so swapped rows and columns would
    // show.
    const glm::mat4 world =
        glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, -2.0f, 5.0f)), 0.7f,
                    glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f)));
    const glm::mat4 view =
        glm::lookAt(glm::vec3(4.0f, 5.0f, 6.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    Matrix4 identity;
    setIdentityMatrix4x4(identity);
    state.setView(fromGlm(view), identity, {4.0f, 5.0f, 6.0f});
    state.setObject(fromGlm(world));
    BkMaterial material(desc);
    useShaders({{"modelMatrix", 10}, {"modelViewMatrix", 20}, {"invViewMatrix", 30}}, {});
    ASSERT_TRUE(material.bind(context));
    material.applyParameters(nullptr, nullptr, context);

    const struct {
        u32 firstRegister;
        // GLM works with column vectors, so view * world applies the world matrix first. The
        // registers lie ten apart, which keeps the three-row blocks from overlapping.
        glm::mat4 expected;
    } cases[] = {{10, world}, {20, view * world}, {30, glm::inverse(view)}};
    for (const auto& c : cases)
        for (u32 row = 0; row < 3; ++row) {
            const std::array<f32, 4> uploaded = writes(false, c.firstRegister + row).at(0);
            for (u32 column = 0; column < 4; ++column)
                EXPECT_NEAR(c.expected[column][row], uploaded[column], 1e-5f)
                    << "register " << c.firstRegister + row << " column " << column;
        }
    EXPECT_TRUE(writes(false, 13).empty()); // three rows, no fourth
}

} // namespace
