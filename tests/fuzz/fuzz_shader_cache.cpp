// Shader cache files of any shape through the shader builder: the file is read and every
// key it names is fetched (unpacked and recreated) on the null device. No read outside the
// file, and no allocation beyond the file's size or the bound on an unpacked program.

#include "FuzzTextFile.h"
#include "base/3d/null/NullRenderDevice.h"
#include "base/io/FileSystem.h"
#include "base/render/ShaderBuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

std::string cacheFile;

// The five shader sources as one-line texts, and the cache file as the fuzzer gives it.
class FuzzLoader : public IFileLoader {
public:
    File* openFile(const char* path, FileMode mode, bool) override {
        if (mode != FileModeRead) return nullptr;
        if (std::strcmp(path, "fuzz/shader_cache/shader.wad") == 0)
            return new FuzzTextFile(cacheFile);
        if (std::strncmp(path, "shared/shader/", 14) == 0) return new FuzzTextFile("float4 f;\n");
        return nullptr;
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char*, bool) override { return false; }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }
};

ShaderBuilder& builder() {
    static NullRenderDevice device;
    static ShaderBuilder* const instance = [] {
        FileSystem::getInstance().addFileLoader(std::make_unique<FuzzLoader>());
        ShaderBuilderSetup setup;
        setup.device = &device;
        setup.deviceType = 3;
        setup.profileFolder = "fuzz/";
        return new ShaderBuilder(setup);
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    ShaderBuilder& shaders = builder();
    cacheFile.assign(reinterpret_cast<const char*>(data), size);
    if (!shaders.loadShaderCache(shaders.getCachePath())) return 0;
    const std::map<ShaderKey, u32> vertexKeys = shaders.getVertexProgramsByKey();
    const std::map<ShaderKey, u32> fragmentKeys = shaders.getFragmentProgramsByKey();
    for (const auto& [key, index] : vertexKeys)
        shaders.fetchCachedShader(key, true);
    for (const auto& [key, index] : fragmentKeys)
        shaders.fetchCachedShader(key, false);
    return 0;
}
