#pragma once

// The shader builder of the harnesses that load terrains: a terrain registers its shaders
// with it, and it reads the game folder's shader sources at its creation; its cache folder
// is a scratch folder of its own.

#include "FuzzImages.h"

#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/TextureLoader.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"

#include <cstdlib>
#include <memory>
#include <string>

inline void createFuzzShaderBuilder() {
    FileSystem::getInstance().addFileLoader(
        std::make_unique<NativeFileLoader>(std::string(SAMPLE_DIR) + "/"));
    std::string profile = fuzzScratchFolder() + "/brennick-fuzz-profile-XXXXXX";
    if (mkdtemp(profile.data()) == nullptr) std::abort();
    ShaderBuilderSetup setup;
    setup.profileFolder = profile + "/";
    ShaderBuilder::createInstance(setup);
}

// What the terrain harnesses set up first: the scratch folder served for inputs of the given
// suffix (the input's file name is returned), the shader builder, and the texture and
// density-map loaders.
inline std::string serveTerrainFuzzFolder(const char* suffix) {
    const std::string served = serveFuzzFolder(suffix);
    createFuzzShaderBuilder();
    ResourceManager& resources = ResourceManager::getInstance();
    resources.addLoader(std::make_unique<TextureLoader>());
    resources.addLoader(std::make_unique<GenericResourceDescLoader<DensityMap, DensityMapDesc>>(
        Resource::DensityMapType));
    return served;
}
