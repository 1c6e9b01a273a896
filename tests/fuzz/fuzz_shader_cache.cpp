// Shader cache files of any shape through the shader builder: the file is read and every
// key it names is fetched (unpacked and recreated) on the null device. No read outside the
// file, and no allocation beyond the file's size or the bound on an unpacked program.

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

class TextFile : public File {
public:
    explicit TextFile(const std::string& text) : text(text) { open = true; }
    i32 read(void* buffer, i32 count) override {
        const i32 n = std::min<i32>(count, static_cast<i32>(text.size() - position));
        std::memcpy(buffer, text.data() + position, static_cast<size_t>(n));
        position += static_cast<size_t>(n);
        return n;
    }
    i32 write(const void*, i32) override { return -1; }
    i32 seek(i32 to) override {
        return static_cast<i32>(position = std::min<size_t>(static_cast<size_t>(to), text.size()));
    }
    i32 getSize() override { return static_cast<i32>(text.size()); }
    bool isEof() override { return position == text.size(); }
    u64 getModificationTime() override { return 0; }
    bool hasError() override { return false; }
    bool close() override { return true; }

private:
    std::string text;
    size_t position = 0;
};

// The five shader sources as one-line texts, and the cache file as the fuzzer gives it.
class FuzzLoader : public IFileLoader {
public:
    File* openFile(const char* path, FileMode mode, bool) override {
        if (mode != FileModeRead) return nullptr;
        if (std::strcmp(path, "fuzz/shader_cache/shader.wad") == 0) return new TextFile(cacheFile);
        if (std::strncmp(path, "shared/shader/", 14) == 0) return new TextFile("float4 f;\n");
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
