// Materials, single-colour textures and custom shaders made on a streaming thread while
// the main thread releases others; the manager's lock is taken before the resource
// manager's, and the shader builder's lock guards only its registry.

#include "MaterialTestSupport.h"
#include "base/io/OwnedFolders.h"
#include "base/render/BkMaterial.h"

#include <thread>

namespace {

TEST_F(MaterialTest, StreamingThreadCreatesWhileMainThreadReleases) {
    Texture* const shared = opaqueTexture();
    const f32 grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // The colour texture exists before the threads start, so its last release (and its
    // device texture) stays on the main thread.
    Texture* const colour = MaterialManager::getInstance().getSingleColorTexture(grey, nullptr);
    const std::string shaderPath =
        writeFile("streamed.xml", "<CustomShader version=\"2\"><LodLevel startDistance=\"0\">"
                                  "<CodeInjections><CodeInjection position=\"SAMPLERS\">float4 s;"
                                  "</CodeInjection></CodeInjections></LodLevel></CustomShader>");
    addOwnedFolder(folder.file(""));
    constexpr int Rounds = 200;
    std::vector<BkMaterial*> made(Rounds);

    std::thread streaming([&] {
        for (int i = 0; i < Rounds; ++i) {
            MaterialDesc d;
            d.setDefaults();
            d.baseMap = shared;
            d.emissiveMap = MaterialManager::getInstance().getSingleColorTexture(grey, nullptr);
            d.cosPower = static_cast<f32>(i % 7);
            d.customShader = MaterialManager::getInstance().getCustomShader(shaderPath.c_str());
            made[i] = MaterialManager::getInstance().getMaterial(d);
            MaterialManager::getInstance().releaseCustomShader(d.customShader);
            ResourceManager::getInstance().releaseResource(d.emissiveMap);
        }
    });
    for (int i = 0; i < Rounds; ++i) {
        MaterialDesc d;
        d.setDefaults();
        d.baseMap = shared;
        d.cosPower = 100.0f + static_cast<f32>(i % 5);
        MaterialManager::getInstance().releaseMaterial(
            MaterialManager::getInstance().getMaterial(d));
    }
    streaming.join();
    for (BkMaterial* material : made)
        MaterialManager::getInstance().releaseMaterial(material);
    EXPECT_EQ(1u, shared->getRefCount());
    EXPECT_EQ(1u, colour->getRefCount());
    ResourceManager::getInstance().releaseResource(colour);
}

} // namespace
