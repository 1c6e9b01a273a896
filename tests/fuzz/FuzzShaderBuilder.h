#pragma once

// The shader builder of the harnesses that load terrains: a terrain registers its shaders
// with it, and it reads the game folder's shader sources at its creation; its cache folder
// is a scratch folder of its own.

#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/ShaderBuilder.h"

#include <cstdlib>
#include <memory>
#include <string>

inline void createFuzzShaderBuilder() {
    FileSystem::getInstance().addFileLoader(
        std::make_unique<NativeFileLoader>(std::string(SAMPLE_DIR) + "/"));
    std::string profile = "/tmp/brennick-fuzz-profile-XXXXXX";
    if (mkdtemp(profile.data()) == nullptr) std::abort();
    ShaderBuilderSetup setup;
    setup.profileFolder = profile + "/";
    ShaderBuilder::createInstance(setup);
}
