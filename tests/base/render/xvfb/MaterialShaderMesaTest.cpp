// Materials on Mesa: every key that a matrix of material descriptions gets from the pass
// table builds from the engine's shader sources (within the device's limits, on the
// legaliser's path, every parameter mapped), unlit and under a directional light; so does
// every key of a material with the sample game's custom shader, whose code is injected.

#include "base/app/EngineManager.h"
#include "base/core/ResourceManager.h"
#include "base/image/ImageTestSupport.h"
#include "base/render/BkMaterial.h"
#include "base/render/CustomShader.h"
#include "base/render/MaterialDesc.h"
#include "base/render/MaterialManager.h"
#include "base/render/Texture.h"
#include "support/ShaderSourceCheck.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Builds the shaders behind each nonzero key of a set of materials and expects every build to
// report no error. SetUp points the process-wide engine and shader builder at the fixture's
// device, so it has to run before a texture or material is made. Each test then fills a
// MaterialDesc, gets a material from the MaterialManager and hands it to checkKeys, which goes
// through its passes and detail levels. Textures made on the way stay referenced by the fixture
// until TearDown, so they outlive the materials that use them.
class MaterialShaderMesaTest : public shadersourcecheck::ShaderSourceTest {
protected:
    void SetUp() override {
        ShaderSourceTest::SetUp();
        if (windowMissing()) return;
        useDiskFiles();
        EngineManager::getInstance().renderDevice = device.get();
        getMaterialPassTable(device.get());
        // Custom shaders register with the process's builder; the checks build with the
        // fixture's, which gets the same code under the same id.
        ShaderBuilderSetup setup;
        setup.device = device.get();
        setup.profileFolder = profile.path("");
        ShaderBuilder::createInstance(setup);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp returned early for lack of a window; the list
        // is then empty and nothing is released here.
        for (Texture* texture : textures)
            ResourceManager::getInstance().releaseResource(texture);
        ShaderBuilder::deleteInstance();
        // The engine manager outlives the fixture, so its raw device pointer is cleared before the
        // base class takes the fixture down.
        EngineManager::getInstance().renderDevice = nullptr;
        ShaderSourceTest::TearDown();
    }

    Texture* texture(PixelFormat format) {
        // Four by four texels is exactly one block of the DXT formats, so one size serves
        // compressed and plain formats alike.
        TextureObjectDesc desc;
        desc.width = desc.height = 4;
        desc.format = format;
        auto* const made = new Texture("mesa texture", nullptr, device->createTexture(desc));
        // This reference belongs to the fixture and is the one TearDown gives back.
        made->addRef();
        textures.push_back(made);
        return made;
    }
    // Checks every key of the material unlit and under one directional light.
    void checkKeys(const BkMaterial& material, const std::string& name) {
        const CustomShader* const custom = material.getCustomShader();
        for (u32 pass = 0; pass < MaterialPassCount; ++pass) {
            for (u32 level = 0; level < BkMaterial::MaxLodLevels; ++level) {
                const MaterialSortKey first = material.getKey(pass, level);
                // A zero key marks a pass and level without a shader to build.
                if (first == 0) continue;
                // The key's level also indexes the custom shader's levels, so a nonzero key needs
                // an entry there. Without a custom shader, both name tables go to the check as
                // null.
                const CustomShaderLodLevel* const lod =
                    custom != nullptr ? &custom->getLevels()[level] : nullptr;
                // The second key word carries the lights: zero is unlit, the other value sets the
                // directional light count to 1. Each nonzero first word is therefore checked
                // twice.
                for (const u64 second : {u64{0}, ShaderKeyDirectionalLights.set(0, 1)}) {
                    const ShaderKey key(first, second);
                    // The check returns its complaint as text, so an empty string is success and a
                    // failure prints the reason itself.
                    EXPECT_EQ("", check(key, lod ? &lod->parameterIndex : nullptr,
                                        lod ? &lod->textureNames : nullptr))
                        << name << " pass " << pass << " level " << level << " "
                        << formatShaderKey(key);
                }
            }
        }
    }

    TempDir profile;
    std::vector<Texture*> textures;
};

TEST_F(MaterialShaderMesaTest, KeysOfAMatrixOfMaterialsBuild) {
    if (windowMissing()) return;
    using Fill = std::function<void(MaterialDesc&)>;
    // The first two cases differ only in the base map's format: RGB24 has no alpha channel, DXT5
    // has one. The third adds the blending flag to a format with alpha.
    const std::pair<const char*, Fill> materials[] = {
        {"opaque textured", [&](MaterialDesc& d) { d.baseMap = texture(PF_BYTE_RGB24); }},
        {"alpha tested", [&](MaterialDesc& d) { d.baseMap = texture(PF_DXT5); }},
        {"blended",
         [&](MaterialDesc& d) {
             d.baseMap = texture(PF_BYTE_RGBA32);
             d.alphaBlending = true;
         }},
        {"normal and parallax, gloss, emissive",
         [&](MaterialDesc& d) {
             d.baseMap = texture(PF_DXT1);
             d.normalMap = texture(PF_DXT5);
             d.glossMap = texture(PF_DXT1);
             d.emissiveMap = texture(PF_DXT1);
         }},
        {"specular colour, 2D reflection, volume fog",
         [&](MaterialDesc& d) {
             d.baseMap = texture(PF_DXT1);
             d.specularColor[1] = 1.0f;
             d.hasReflectionMap = true;
             d.allowVolumeFog = true;
         }},
        {"cube reflection from a file, refraction",
         [&](MaterialDesc& d) {
             d.baseMap = texture(PF_DXT1);
             d.normalMap = texture(PF_DXT1);
             d.reflectionMap = texture(PF_DXT1);
             d.hasRefractionMap = true;
         }},
        {"depth blend, emissive alpha",
         [&](MaterialDesc& d) {
             d.emissiveMap = texture(PF_DXT5);
             d.hasDepthBlendMap = true;
         }},
        {"untextured without fog", [&](MaterialDesc& d) { d.allowFog = false; }},
    };
    for (const auto& [name, fill] : materials) {
        MaterialDesc desc;
        desc.setDefaults();
        // Filling after the defaults means a case states only what it changes; its textures are
        // also created only now, when the device exists.
        fill(desc);
        BkMaterial* const material = MaterialManager::getInstance().getMaterial(desc);
        checkKeys(*material, name);
        MaterialManager::getInstance().releaseMaterial(material);
    }
}

TEST_F(MaterialShaderMesaTest, SampleCustomShaderInjectsItsCode) {
    if (windowMissing()) return;
    CustomShader* const shader = new CustomShader(SAMPLE_DIR "/data/shaders/tintShader.xml");
    // Pairs with releaseCustomShader at the end of the test.
    MaterialManager::getInstance().addCustomShaderReference(shader);
    ASSERT_EQ(2u, shader->getLevels().size());
    const u32 id = shader->getLevels()[0].ids[0];
    ASSERT_NE(0u, id);
    const CustomShaderCode code = ShaderBuilder::getInstance().findCustomShader(id);
    // The material's keys refer to the custom code by id, so the fixture's builder must hand out
    // the same number as the process's builder did.
    EXPECT_EQ(id, registerCustomShader(code.injections, code.defines));

    MaterialDesc desc;
    desc.setDefaults();
    desc.baseMap = texture(PF_DXT1);
    desc.customShader = shader;
    // Name and map share slot 0, which a count of 1 covers.
    desc.customMapCount = 1;
    std::strcpy(desc.customMapNames[0], "tintMask");
    desc.customMaps[0] = texture(PF_BYTE_LA16);
    BkMaterial* const material = MaterialManager::getInstance().getMaterial(desc);
    checkKeys(*material, "tinted");

    // The fragment program samples the mask and reads the tint: both are mapped.
    const CustomShaderLodLevel& level = shader->getLevels()[0];
    // This is the unlit opaque key of level 0, requested with the same parameter and texture name
    // tables that checkKeys passed for it.
    const ShaderBuilder::ShaderPair shaders =
        builder->getShaders(ShaderKey(material->getKey(MaterialPassOpaque, 0), 0),
                            &level.parameterIndex, &level.textureNames);
    ASSERT_NE(shaders.second, nullptr);
    // The size shows that the one custom texture has an entry, the value that the program really
    // uses it; an unmapped one would hold the absent marker. The parameter below is tested the
    // same way.
    ASSERT_EQ(1u, shaders.second->customTextureUnits.size());
    EXPECT_NE(ShaderUnitAbsent, shaders.second->customTextureUnits[0]);
    ASSERT_EQ(1u, shaders.second->customParameterHandles.size());
    EXPECT_NE(ShaderHandleAbsent, shaders.second->customParameterHandles[0]);
    // The material goes first because its description refers to the custom shader.
    MaterialManager::getInstance().releaseMaterial(material);
    MaterialManager::getInstance().releaseCustomShader(shader);
}

} // namespace
