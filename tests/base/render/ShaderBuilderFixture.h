#pragma once

// Shader builders over small sources held in memory, on a recording device whose compiles
// can be made to fail per stage; the profile folder and the files the builder writes live
// in the memory file loader.

#include "base/3d/FatalExit.h"
#include "base/io/FileSystem.h"
#include "base/render/ShaderBuilder.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/ShaderSourceFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace shaderbuildertest {

inline const auto& Sources = shadersources::Texts;

// A recording device whose vertex or fragment compiles fail on request.
class StageFailingDevice : public RecordingRenderDevice {
public:
    bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override {
        const bool fail = desc.isFragment != 0 ? failFragments : failVertices;
        failCompileWith = fail ? RenderErrorShaderCompile : RenderErrorNone;
        return RecordingRenderDevice::compileShaderProgram(desc, out);
    }
    bool failVertices = false;
    bool failFragments = false;
};

inline std::map<std::string, std::string>& sources() {
    return shadersources::files();
}

inline void resetSources() {
    shadersources::provide();
}

inline std::map<std::string, std::string>& files() {
    return MemoryFileLoader::global().files;
}

inline std::string profile() {
    return "memory/sbtest/";
}

inline std::string cachePath() {
    return profile() + "shader_cache/shader_3_3_256_224_OGL_UK_8.wad";
}

inline std::vector<std::pair<std::string, int>>& fatalCalls() {
    static std::vector<std::pair<std::string, int>> calls;
    return calls;
}

inline ShaderBuilderSetup setupFor(IRenderDevice& device, u32 type) {
    ShaderBuilderSetup setup;
    setup.device = &device;
    setup.deviceType = type;
    setup.profileFolder = profile();
    return setup;
}

// Registers under the builder's lock, as custom shaders do.
inline u32 registerCode(ShaderBuilder& builder, const std::vector<CodeInjection>& injections,
                        const std::string* defines = nullptr) {
    const std::lock_guard guard(builder.lock);
    return builder.registerCustomShader(injections, defines);
}

inline void releaseCode(ShaderBuilder& builder, u32 id) {
    const std::lock_guard guard(builder.lock);
    builder.releaseCustomShader(id);
}

class ShaderBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSources();
        for (auto it = files().begin(); it != files().end();)
            it = it->first.rfind(profile(), 0) == 0 ? files().erase(it) : std::next(it);
        fatalCalls().clear();
        setFatalExitHandler(
            [](const char* message, int code) { fatalCalls().emplace_back(message, code); });
    }
    void TearDown() override {
        builders.clear();
        setFatalExitHandler(nullptr);
    }

    // A new builder on the test's device (type 0, OpenGL, unless given).
    ShaderBuilder& make(u32 type = 0) {
        builders.push_back(std::make_unique<ShaderBuilder>(setupFor(device, type)));
        return *builders.back();
    }

    RecordingLogSink log;
    StageFailingDevice device;
    std::vector<std::unique_ptr<ShaderBuilder>> builders;
};

} // namespace shaderbuildertest
