#pragma once

// The engine's shader sources on Mesa: a shader builder over the sample game's five source
// files and the OpenGL device on the private X display, whose compiler records every text
// it is given. check() tells whether a key's two programs compiled within the limits the
// device passes to its compiler, took the compiler's own legaliser (no loop, switch or
// early return left after preprocessing), loaded in Mesa, and have every parameter they
// declare fed by the Shader's tables.

#include "base/3d/IShaderObject.h"
#include "base/3d/opengl/xvfb/MesaWindowTest.h"
#include "base/render/MaterialPassTable.h"
#include "base/render/ShaderBuilder.h"
#include "platform/cg/CgFrontEnd.h"
#include "platform/cg/CgPrePass.h"
#include "platform/cg/IShaderCompiler.h"
#include "platform/cg/SpirvLegalizer.h"
#include "support/ShaderSourceFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace shadersourcecheck {

struct RecordedCompile {
    std::string source;
    bool fragment = false;
    std::string program; // the ARB program, empty when the compile failed
};

// The platform's compiler, recording what it compiles.
class RecordingCompiler : public IShaderCompiler {
public:
    explicit RecordingCompiler(std::unique_ptr<IShaderCompiler> platform)
        : platform(std::move(platform)) {}

    static std::unique_ptr<IShaderCompiler> make(std::string& errorString) {
        std::unique_ptr<IShaderCompiler> platform = createShaderCompiler(errorString);
        if (platform == nullptr) return nullptr;
        return std::make_unique<RecordingCompiler>(std::move(platform));
    }
    static std::vector<RecordedCompile>& compiles() {
        static std::vector<RecordedCompile> recorded;
        return recorded;
    }

    ShaderCompileResult compile(const std::string& source, ShaderProfile profile,
                                const std::string& entryPoint,
                                const std::vector<std::string>& options) override {
        ShaderCompileResult result = platform->compile(source, profile, entryPoint, options);
        compiles().push_back({source, profile == ShaderProfileArbFp1, result.programText});
        return result;
    }

private:
    std::unique_ptr<IShaderCompiler> platform;
};

// Why a compiled text leaves the legaliser for the SPIR-V tools; "" when it does not.
inline std::string legaliserRefusal(const RecordedCompile& compile) {
    const char* const entry = compile.fragment ? "main_fp" : "main_vp";
    std::vector<u32> words;
    std::vector<CgDiagnostic> diagnostics;
    if (!CgFrontEnd().translate(runCgPrePass(compile.source, entry).text, compile.fragment, entry,
                                words, diagnostics, CgSourceLinesDropped))
        return "the front end refuses it";
    if (SpirvLegalizer().legalize(words)) return "";
    return std::string(compile.fragment ? "fragment" : "vertex") +
           " program left to the SPIR-V tools (a loop, switch, early return or dynamic local "
           "index)";
}

// The registers and units that a shader's tables feed.
struct MappedHandles {
    std::set<u32> registers;
    std::set<u32> units;

    explicit MappedHandles(const Shader& shader) {
        for (const ShaderParameterBinding& b : shader.globalParameters)
            registers.insert(b.handle);
        for (const ShaderParameterBinding& b : shader.objectParameters)
            registers.insert(b.handle);
        for (u32 slot = 0; slot < ShaderLightRecordCount; ++slot)
            if (const LightParameterSlots* light = shader.getLightSlots(slot))
                addHandles(light->handles);
        addHandles(shader.diffuseColors);
        addHandles(shader.specularColors);
        addHandles(std::vector<u16>{shader.shadowDepthBias, shader.blendMatrices});
        addHandles(shader.customParameterHandles);
        for (const u8 unit : shader.textureUnits)
            if (unit != ShaderUnitAbsent) units.insert(unit);
        for (const u8 unit : shader.customTextureUnits)
            if (unit != ShaderUnitAbsent) units.insert(unit);
    }

    template <typename Handles> void addHandles(const Handles& handles) {
        for (const u16 handle : handles)
            if (handle != ShaderHandleAbsent) registers.insert(handle);
    }
};

// The parameters of the shader's device program that no table feeds, by name ("" when
// every one is fed). Samplers are the built-in slot names and the custom textures; the
// elements of blendMatrices after the first are read through it by relative addressing.
inline std::string unmappedParameters(const Shader& shader,
                                      const CustomShaderTextures* customTextures) {
    const MappedHandles mapped(shader);
    const IShaderObject& program = *shader.deviceShader;
    std::string unmapped;
    for (u32 i = 0; i < program.getParameterCount(); ++i) {
        const std::string name = program.getParameterName(i);
        if (shader.blendMatrices != ShaderHandleAbsent && name.rfind("blendMatrices[", 0) == 0)
            continue;
        const bool sampler =
            findShaderTextureSlot(name) >= 0 ||
            (customTextures != nullptr &&
             std::find(customTextures->begin(), customTextures->end(), name) !=
                 customTextures->end());
        const std::set<u32>& handles = sampler ? mapped.units : mapped.registers;
        if (handles.count(program.getParameterIndex(i)) == 0) unmapped += name + " ";
    }
    return unmapped;
}

// The sample game's shader sources, served where the builder reads them.
inline void provideSampleSources() {
    static const char* const names[] = {"shared.cg", "functions_vs.cg", "functions_fs.cg",
                                        "shader_vs.cg", "shader_fs.cg"};
    shadersources::files().clear();
    for (const char* name : names)
        shadersources::files()[std::string("shared/shader/") + name] =
            TempDir::read(std::string(SAMPLE_DIR) + "/shared/shader/" + name);
}

// The engine's shader builder over the sample's sources, compiling for the device with the
// real compiler and keeping its cache file in profileFolder; none when the compiler's front
// end cannot start.
inline ShaderBuilder* startSampleShaderBuilder(IRenderDevice* device,
                                               const std::string& profileFolder) {
    GLRenderDevice::setShaderCompilerFactoryOverride(nullptr);
    if (!CgFrontEnd::initializeProcess()) return nullptr;
    provideSampleSources();
    ShaderBuilderSetup setup;
    setup.device = device;
    setup.profileFolder = profileFolder;
    ShaderBuilder* const builder = &ShaderBuilder::createInstance(setup);
    getMaterialPassTable(device);
    return builder;
}

class ShaderSourceTest : public MesaWindowTest {
protected:
    void SetUp() override {
        RecordingCompiler::compiles().clear();
        GLRenderDevice::setShaderCompilerFactoryOverride(RecordingCompiler::make);
        openWindow(64, 48);
        if (windowMissing()) return;
        ASSERT_TRUE(CgFrontEnd::initializeProcess());
        provideSampleSources();
        ShaderBuilderSetup setup;
        setup.device = device.get();
        setup.deviceType = 0;
        setup.profileFolder = "memory/shadersources/";
        builder = std::make_unique<ShaderBuilder>(setup);
    }
    void TearDown() override {
        builder.reset();
        MesaWindowTest::TearDown();
        GLRenderDevice::setShaderCompilerFactoryOverride(nullptr);
    }

    // What fails for the key's programs, "" when nothing does. Custom code that keeps a loop
    // in its vertex program (vertexLoop) may leave the legaliser there.
    std::string check(const ShaderKey& key, const CustomShaderParameters* customParameters = nullptr,
                      const CustomShaderTextures* customTextures = nullptr,
                      bool vertexLoop = false) {
        RecordingCompiler::compiles().clear();
        log.pieces.clear();
        const ShaderBuilder::ShaderPair shaders =
            builder->getShaders(key, customParameters, customTextures);
        std::string failures;
        for (const RecordedCompile& compile : RecordingCompiler::compiles())
            if (compile.fragment || !vertexLoop) failures += legaliserRefusal(compile);
        if (shaders.first == nullptr || shaders.second == nullptr)
            return failures + " not built: " + log.joined();
        const std::string vertexUnmapped = unmappedParameters(*shaders.first, nullptr);
        const std::string fragmentUnmapped = unmappedParameters(*shaders.second, customTextures);
        if (!vertexUnmapped.empty()) failures += " vertex parameters not mapped: " + vertexUnmapped;
        if (!fragmentUnmapped.empty())
            failures += " fragment parameters not mapped: " + fragmentUnmapped;
        return failures;
    }

    u32 registerCustomShader(const std::vector<CodeInjection>& injections,
                             const std::string& defines) {
        const std::lock_guard guard(builder->lock);
        return builder->registerCustomShader(injections, &defines);
    }

    std::unique_ptr<ShaderBuilder> builder;
};

} // namespace shadersourcecheck
