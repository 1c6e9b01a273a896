#pragma once

// A recording device installed as the engine's, textures of a chosen pixel format, and
// custom shader files written to a scratch folder, for the material tests.

#include "base/app/EngineManager.h"
#include "base/core/ResourceManager.h"
#include "base/image/ImageTestSupport.h"
#include "base/render/CustomShader.h"
#include "base/render/MaterialDesc.h"
#include "base/render/MaterialManager.h"
#include "base/render/MaterialPassTable.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/Texture.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/ShaderSourceFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class MaterialTest : public ::testing::Test {
public:
    void SetUp() override {
        useDiskFiles();
        ASSERT_TRUE(folder.valid());
        EngineManager::getInstance().renderDevice = &device;
        getMaterialPassTable(&device);
        desc.setDefaults();
        // Custom shaders register their code with the process's builder: one on the test's
        // device over small sources, its cache in the scratch folder.
        shadersources::provide();
        ShaderBuilderSetup setup;
        setup.device = &device;
        setup.profileFolder = folder.file("");
        ShaderBuilder::createInstance(setup);
    }
    void TearDown() override {
        for (Texture* texture : textures)
            ResourceManager::getInstance().releaseResource(texture);
        for (CustomShader* shader : shaders)
            MaterialManager::getInstance().releaseCustomShader(shader);
        ShaderBuilder::deleteInstance();
        EngineManager::getInstance().renderDevice = nullptr;
    }

    // A texture of a device texture in the format (alpha or not by the format), held by
    // the test until it ends.
    Texture* texture(PixelFormat format) {
        TextureObjectDesc objectDesc;
        objectDesc.width = objectDesc.height = 4;
        objectDesc.format = format;
        auto* const made = new Texture("test texture", nullptr, device.createTexture(objectDesc));
        made->addRef();
        textures.push_back(made);
        return made;
    }
    Texture* opaqueTexture() { return texture(PF_BYTE_RGB24); }
    Texture* alphaTexture() { return texture(PF_BYTE_RGBA32); }

    std::string writeFile(const std::string& name, const std::string& text) {
        const std::string path = folder.file(name);
        writeBinaryFile(path, std::vector<unsigned char>(text.begin(), text.end()));
        return path;
    }
    // A custom shader of the given LodLevel elements (version 2), held by the test.
    CustomShader* customShader(const std::string& levels) {
        const std::string path =
            writeFile("shader" + std::to_string(shaders.size()) + ".xml",
                      "<CustomShader version=\"2\">" + levels + "</CustomShader>");
        auto* const shader = new CustomShader(path);
        MaterialManager::getInstance().addCustomShaderReference(shader);
        shaders.push_back(shader);
        return shader;
    }

    ScratchFolder folder;
    RecordingRenderDevice device;
    RecordingLogSink log;
    MaterialDesc desc;
    std::vector<Texture*> textures;
    std::vector<CustomShader*> shaders;
};
