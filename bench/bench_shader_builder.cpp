// The shader builder and its cache, side by side with the least work they stand for:
// - serving 1,000 cached keys from a shader cache file (each key's two programs unpacked
//   and recreated on the null device) against liblzma's .lzma decoder unpacking the same
//   packed programs alone;
// - getShaders on known keys, the profiler label included, against two std::map lookups of
//   the same keys in a plain loop;
// - a cold build of a key matrix from the engine's shader sources on the OpenGL device
//   (Mesa's llvmpipe under a private Xvfb display) against the device compiling the same
//   preprocessed texts alone; the preprocessing and the digests of the matrix are measured
//   on their own as well. These take wall-clock time: the device's compiler runs its front
//   end in a child process, whose time the benchmark's own CPU time does not hold.

#include "../tests/support/XvfbDisplay.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/null/NullRenderDevice.h"
#include "base/3d/opengl/CompiledProgramRecord.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/ShaderCacheFile.h"
#include "base/util/LzmaBuffer.h"
#include "base/util/Md5.h"
#include "base/util/Profiler.h"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr u32 CachedKeys = 1000;

// A scratch game folder with the engine's shader sources and a profile folder, served by a
// native loader; removed at exit.
struct GameFolder {
    std::string base;

    GameFolder() {
        char pattern[] = "/tmp/brennick-bench-shaders-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        base = pattern;
        const fs::path sample = SAMPLE_DIR;
        fs::create_directories(base + "/shared");
        fs::copy(sample / "shared/shader", base + "/shared/shader", fs::copy_options::recursive);
        for (const std::string& folder : {profile(), coldProfile()}) {
            fs::create_directories(folder);
            addOwnedFolder(folder);
        }
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(base + "/"));
    }
    ~GameFolder() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    // The cached keys' profile, whose cache file the serving benchmarks read.
    std::string profile() const { return base + "/profile/"; }
    // The cold builds' profile, whose cache folder each build empties.
    std::string coldProfile() const { return base + "/cold-profile/"; }
};

GameFolder& gameFolder() {
    static GameFolder folder;
    return folder;
}

// The keys of a scene's material passes: 25 materials (map sets, alpha modes, five with a
// custom shader) under 40 settings of lights, shadows, geometry and fog, asked for setting by
// setting, as a frame's passes come in.
std::vector<ShaderKey> makeCachedKeys() {
    const u64 lit = ShaderKeyMaterialPass | ShaderKeyAmbient | ShaderKeyDiffuse | ShaderKeySpecular;
    const u64 maps[] = {ShaderKeyAlbedoMap, ShaderKeyAlbedoMap | ShaderKeyNormalMap,
                        ShaderKeyAlbedoMap | ShaderKeyNormalMap | ShaderKeyGlossMap,
                        ShaderKeyAlbedoMap | ShaderKeyEmissiveMap,
                        ShaderKeyAlbedoMap | ShaderKeyNormalMap | ShaderKeyParallaxMap};
    const u64 alpha[] = {0, ShaderKeyAlphaTested, ShaderKeyAlphaBlended, ShaderKeyReflectionMapCube,
                         ShaderKeyFog};
    std::vector<u64> materials;
    for (u32 m = 0; m < 5; ++m)
        for (u32 a = 0; a < 5; ++a)
            materials.push_back(lit | maps[m] | alpha[a] |
                                (a == 4 ? u64{0x9E3779B9u * (m + 1)} << 32 : 0));
    const u64 shadowed = ShaderKeyDepthShadowMap | ShaderKeyShadowMapSizeLog2.set(0, 11);
    const u64 lights[] = {0,
                          ShaderKeyDirectionalLights.set(0, 1),
                          ShaderKeyDirectionalLights.set(0, 2),
                          ShaderKeyPointLights.set(0, 1),
                          ShaderKeyPointLights.set(0, 2),
                          ShaderKeySpotLights.set(0, 1),
                          ShaderKeyPointLights.set(0, 1) | ShaderKeySpotLights.set(0, 1),
                          ShaderKeyDirectionalLights.set(0, 1) | shadowed,
                          ShaderKeyDirectionalLights.set(0, 1) | shadowed |
                              ShaderKeyShadowMapSplitsMinus1.set(0, 3),
                          ShaderKeyDirectionalLights.set(0, 1) | ShaderKeyPointLights.set(0, 1)};
    const u64 geometry[] = {0, ShaderKeyVertexColor, ShaderKeySkinning,
                            ShaderKeyLightMap | ShaderKeyFogMode.set(0, 2)};
    std::vector<ShaderKey> keys;
    for (const u64 light : lights)
        for (const u64 shape : geometry)
            for (const u64 material : materials)
                keys.emplace_back(material, light | shape);
    return keys;
}

const std::vector<ShaderKey>& cachedKeys() {
    static const std::vector<ShaderKey> keys = makeCachedKeys();
    return keys;
}

ShaderKey keyOf(u32 i) {
    return cachedKeys()[i];
}

// An ARB program record of about 2 KB, different for each i, as the OpenGL device stores it.
CompiledProgram programOf(u32 i, bool fragment) {
    std::string text = fragment ? "!!ARBfp1.0\n" : "!!ARBvp1.0\n";
    for (u32 line = 0; line < 60; ++line)
        text += "MAD R" + std::to_string(line % 12) + ", R" + std::to_string((line + i) % 12) +
                ", c[" + std::to_string((line * 7 + i) % 96) + "], R" +
                std::to_string((line + 3) % 12) + ";\n";
    text += "END\n";
    std::vector<CompiledProgramParameter> parameters;
    for (const char* name :
         {"modelViewProjMatrix", "ambientColor", "dirLightDirections", "diffuseColors", "baseMap"})
        parameters.push_back({static_cast<u32>(parameters.size() * 4), name});
    CompiledProgram program;
    writeCompiledProgram(fragment, parameters, text, program);
    return program;
}

// The cache file of 1,000 keys with two programs each, and the same packed programs in the
// .lzma layout (properties, 64-bit size, stream) for liblzma.
struct CacheFixture {
    NullRenderDevice device;
    std::unique_ptr<ShaderBuilder> builder;
    std::vector<std::vector<u8>> aloneFiles;
    std::vector<u32> unpackedSizes;
    u64 packedBytes = 0;

    CacheFixture() {
        std::vector<std::string> packed;
        std::vector<ShaderCacheProgram> programs;
        std::vector<ShaderCacheHash> hashes;
        for (u32 i = 0; i < 2 * CachedKeys; ++i) {
            Shader shader;
            u32 length = 0;
            const auto blob = Shader::serialize(shader, programOf(i / 2, i % 2 != 0), length);
            size_t size = 0;
            const auto bytes = compressLzmaSmall(blob.get(), length, size);
            packed.emplace_back(reinterpret_cast<const char*>(bytes.get()), size);
            unpackedSizes.push_back(length);
            packedBytes += size;
            std::vector<u8> alone(bytes.get(), bytes.get() + kLzmaPropertiesSize);
            for (int b = 0; b < 8; ++b)
                alone.push_back(static_cast<u8>(u64{length} >> (8 * b)));
            alone.insert(alone.end(), bytes.get() + kLzmaPropertiesSize, bytes.get() + size);
            aloneFiles.push_back(std::move(alone));
        }
        for (u32 i = 0; i < 2 * CachedKeys; ++i)
            programs.push_back({reinterpret_cast<const u8*>(packed[i].data()),
                                static_cast<u32>(packed[i].size()), unpackedSizes[i]});
        for (u32 i = 0; i < CachedKeys; ++i)
            hashes.push_back({keyOf(i), 2 * i, 2 * i + 1});
        std::sort(hashes.begin(), hashes.end(),
                  [](const ShaderCacheHash& a, const ShaderCacheHash& b) { return a.key < b.key; });
        const std::vector<u8> file = writeShaderCacheFile(hashes, programs);
        fs::create_directories(gameFolder().profile() + "shader_cache");
        std::ofstream(gameFolder().profile() + "shader_cache/shader.wad", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        ShaderBuilderSetup setup;
        setup.device = &device;
        setup.deviceType = 3;
        setup.profileFolder = gameFolder().profile();
        builder = std::make_unique<ShaderBuilder>(setup);
    }
};

CacheFixture& cacheFixture() {
    static CacheFixture fixture;
    return fixture;
}

void BM_ServeCachedKeys_Engine(benchmark::State& state) {
    CacheFixture& f = cacheFixture();
    for (auto _ : state) {
        state.PauseTiming();
        const bool loaded = f.builder->loadShaderCache(f.builder->getCachePath());
        state.ResumeTiming();
        if (!loaded) {
            state.SkipWithError("no cache");
            break;
        }
        for (u32 i = 0; i < CachedKeys; ++i) {
            const auto shaders = f.builder->getShaders(keyOf(i), nullptr, nullptr);
            if (shaders.second == nullptr) state.SkipWithError("a key was not served");
        }
    }
    if (f.builder->getBuiltVariantCount() != 0) state.SkipWithError("a key was built");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CachedKeys);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.packedBytes));
}
BENCHMARK(BM_ServeCachedKeys_Engine)->Unit(benchmark::kMillisecond);

void BM_ServeCachedKeys_LiblzmaAlone(benchmark::State& state) {
    CacheFixture& f = cacheFixture();
    std::vector<u8> out(64 << 10);
    for (auto _ : state) {
        for (u32 i = 0; i < f.aloneFiles.size(); ++i) {
            lzma_stream stream = LZMA_STREAM_INIT;
            if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) state.SkipWithError("init");
            stream.next_in = f.aloneFiles[i].data();
            stream.avail_in = f.aloneFiles[i].size();
            stream.next_out = out.data();
            stream.avail_out = f.unpackedSizes[i];
            if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END) state.SkipWithError("decode");
            lzma_end(&stream);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CachedKeys);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.packedBytes));
}
BENCHMARK(BM_ServeCachedKeys_LiblzmaAlone)->Unit(benchmark::kMillisecond);

// The profiler records labels only in frames begun with its report on (the profiler page of
// the statistics overlay); the argument says whether the frame records.
void BM_GetShadersKnownKeys_Engine(benchmark::State& state) {
    CacheFixture& f = cacheFixture();
    Profiler& profiler = Profiler::getInstance();
    profiler.setReportEnabled(state.range(0) != 0);
    profiler.beginFrame();
    if (!f.builder->loadShaderCache(f.builder->getCachePath()))
        return state.SkipWithError("no cache");
    for (u32 i = 0; i < CachedKeys; ++i)
        f.builder->getShaders(keyOf(i), nullptr, nullptr);
    const std::vector<ShaderKey>& keys = cachedKeys();
    for (auto _ : state) {
        for (const ShaderKey& key : keys)
            benchmark::DoNotOptimize(f.builder->getShaders(key, nullptr, nullptr));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CachedKeys);
    profiler.setReportEnabled(false);
    profiler.beginFrame();
}
BENCHMARK(BM_GetShadersKnownKeys_Engine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GetShadersKnownKeys_TwoStdMaps(benchmark::State& state) {
    std::map<ShaderKey, Shader*> vertexByKey, fragmentByKey;
    std::vector<Shader> shaders(2);
    for (u32 i = 0; i < CachedKeys; ++i) {
        vertexByKey.emplace(keyOf(i), &shaders[0]);
        fragmentByKey.emplace(keyOf(i), &shaders[1]);
    }
    const std::vector<ShaderKey>& keys = cachedKeys();
    for (auto _ : state) {
        for (const ShaderKey& key : keys) {
            const auto vertex = vertexByKey.find(key);
            const auto fragment = fragmentByKey.find(key);
            benchmark::DoNotOptimize(std::make_pair(vertex->second, fragment->second));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CachedKeys);
}
BENCHMARK(BM_GetShadersKnownKeys_TwoStdMaps)->Unit(benchmark::kMicrosecond);

// What the profiler label of a lookup costs by itself in a recording frame: a begin and an
// end, each reading the monotonic clock.
void BM_GetShadersKnownKeys_ProfilerLabelAlone(benchmark::State& state) {
    Profiler& profiler = Profiler::getInstance();
    profiler.setReportEnabled(true);
    for (auto _ : state) {
        profiler.beginFrame();
        for (u32 i = 0; i < CachedKeys; ++i) {
            profiler.beginLabel(ProfilerLabelId::FindShaders);
            profiler.endLabel(ProfilerLabelId::FindShaders);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CachedKeys);
    profiler.setReportEnabled(false);
    profiler.beginFrame();
}
BENCHMARK(BM_GetShadersKnownKeys_ProfilerLabelAlone)->Unit(benchmark::kMicrosecond);

// Cold builds on the OpenGL device ---------------------------------------------------------

// Materials (opaque textured, alpha-tested, normal and gloss, emissive with a cube
// reflection) by light sets (none, one directional, a point and a spot, a shadowed
// directional light with two splits) by geometry (plain, vertex colours).
std::vector<ShaderKey> keyMatrix() {
    const u64 lit = ShaderKeyMaterialPass | ShaderKeyAmbient | ShaderKeyDiffuse | ShaderKeySpecular;
    const u64 materials[] = {
        lit | ShaderKeyAlbedoMap, lit | ShaderKeyAlbedoMap | ShaderKeyAlphaTested,
        lit | ShaderKeyAlbedoMap | ShaderKeyNormalMap | ShaderKeyGlossMap,
        lit | ShaderKeyAlbedoMap | ShaderKeyEmissiveMap | ShaderKeyReflectionMapCube};
    const u64 lights[] = {0, ShaderKeyDirectionalLights.set(0, 1),
                          ShaderKeyPointLights.set(0, 1) | ShaderKeySpotLights.set(0, 1),
                          ShaderKeyDirectionalLights.set(0, 1) | ShaderKeyDepthShadowMap |
                              ShaderKeyShadowMapSizeLog2.set(0, 10) |
                              ShaderKeyShadowMapSplitsMinus1.set(0, 1)};
    std::vector<ShaderKey> keys;
    for (const u64 material : materials)
        for (const u64 light : lights)
            for (const u64 geometry : {u64{0}, u64{ShaderKeyVertexColor}})
                keys.emplace_back(material, light | geometry);
    return keys;
}

// The OpenGL device on a small window, recording the texts it compiles.
class RecordingTextsDevice : public SdlGLRenderDevice {
public:
    bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override {
        if (record) texts.push_back({desc.source, desc.isFragment != 0});
        return SdlGLRenderDevice::compileShaderProgram(desc, out);
    }
    bool record = false;
    std::vector<std::pair<std::string, bool>> texts;
};

struct DeviceFixture {
    std::unique_ptr<RecordingTextsDevice> device;
    std::unique_ptr<IRenderWindow> window;

    bool start() {
        if (!testDisplay().running() || SDL_Init(0) != 0) return false;
        device = std::make_unique<RecordingTextsDevice>();
        if (!device->init(false)) return false;
        RenderWindowDesc desc;
        desc.width = 64;
        desc.height = 64;
        desc.fullscreen = false;
        window.reset(device->createRenderWindow(desc));
        return window != nullptr;
    }
};

const std::vector<std::pair<std::string, bool>>& matrixTexts(DeviceFixture& f);

std::unique_ptr<ShaderBuilder> freshBuilder(IRenderDevice& device);

// The device, warmed up by builds of the matrix (the first gives the references' texts): the
// compiler process's and the driver's first compiles, which get faster over the first few
// rounds, are timed on neither side, whichever benchmark runs first.
DeviceFixture* deviceFixture() {
    static DeviceFixture* const fixture = [] {
        auto* const made = new DeviceFixture();
        if (!made->start()) return static_cast<DeviceFixture*>(nullptr);
        matrixTexts(*made);
        for (int round = 0; round < 2; ++round) {
            auto builder = freshBuilder(*made->device);
            for (const ShaderKey& key : keyMatrix())
                builder->getShaders(key, nullptr, nullptr);
        }
        return made;
    }();
    return fixture;
}

std::unique_ptr<ShaderBuilder> freshBuilder(IRenderDevice& device) {
    std::error_code ignored;
    fs::remove_all(gameFolder().coldProfile() + "shader_cache", ignored);
    ShaderBuilderSetup setup;
    setup.device = &device;
    setup.deviceType = 0;
    setup.profileFolder = gameFolder().coldProfile();
    return std::make_unique<ShaderBuilder>(setup);
}

void BM_ColdBuildKeyMatrix_Engine(benchmark::State& state) {
    DeviceFixture* const f = deviceFixture();
    if (f == nullptr) return state.SkipWithError("no display");
    const std::vector<ShaderKey> keys = keyMatrix();
    u32 failed = 0, compiled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto builder = freshBuilder(*f->device);
        state.ResumeTiming();
        failed = 0;
        for (const ShaderKey& key : keys) {
            const auto shaders = builder->getShaders(key, nullptr, nullptr);
            failed += (shaders.first == nullptr) + (shaders.second == nullptr);
        }
        compiled = builder->getCompileCount();
        state.PauseTiming();
        builder.reset();
        state.ResumeTiming();
    }
    state.counters["variants"] = static_cast<double>(keys.size());
    state.counters["compiles"] = compiled;
    state.counters["failed_halves"] = failed;
}
BENCHMARK(BM_ColdBuildKeyMatrix_Engine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();

// The texts the builder compiles for the matrix, gathered once.
const std::vector<std::pair<std::string, bool>>& matrixTexts(DeviceFixture& f) {
    static const std::vector<std::pair<std::string, bool>> texts = [&f] {
        auto builder = freshBuilder(*f.device);
        f.device->texts.clear();
        f.device->record = true;
        for (const ShaderKey& key : keyMatrix())
            builder->getShaders(key, nullptr, nullptr);
        f.device->record = false;
        return f.device->texts;
    }();
    return texts;
}

// The device compiling the matrix's texts, and with load also making its program objects
// (the driver takes each program text then) and keeping them, as the builder does.
void compileTexts(benchmark::State& state, bool load) {
    DeviceFixture* const f = deviceFixture();
    if (f == nullptr) return state.SkipWithError("no display");
    const auto& texts = matrixTexts(*f);
    std::vector<std::unique_ptr<IShaderObject>> made;
    for (auto _ : state) {
        for (const auto& [text, fragment] : texts) {
            ShaderProgramDesc desc;
            desc.source = text.c_str();
            std::strcpy(desc.entryPoint, fragment ? "main_fp" : "main_vp");
            desc.isFragment = fragment ? 1 : 0;
            CompiledProgram program;
            if (!f->device->compileShaderProgram(desc, program)) state.SkipWithError("compile");
            if (load) made.emplace_back(f->device->createShaderObject(program));
        }
        // The builder's programs go with the builder, untimed: so do these.
        state.PauseTiming();
        made.clear();
        state.ResumeTiming();
    }
    state.counters["variants"] = static_cast<double>(keyMatrix().size());
    state.counters["compiles"] = static_cast<double>(texts.size());
}

void BM_ColdBuildKeyMatrix_DeviceCompileOnly(benchmark::State& state) {
    compileTexts(state, false);
}
BENCHMARK(BM_ColdBuildKeyMatrix_DeviceCompileOnly)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();

void BM_ColdBuildKeyMatrix_DeviceCompileAndLoad(benchmark::State& state) {
    compileTexts(state, true);
}
BENCHMARK(BM_ColdBuildKeyMatrix_DeviceCompileAndLoad)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();

// Preprocessing and the source digests of the matrix (both stages of every key), the parts
// of a cold build that come before the compile.
void BM_ColdBuildKeyMatrix_PreprocessAndDigest(benchmark::State& state) {
    NullRenderDevice device;
    auto builder = freshBuilder(device);
    const std::vector<ShaderKey> keys = keyMatrix();
    state.counters["variants"] = static_cast<double>(keys.size());
    std::string processed;
    for (auto _ : state) {
        for (const ShaderKey& key : keys) {
            const std::string defines = builder->buildDefineText(key);
            for (const std::string* source :
                 {&builder->getVertexSource(), &builder->getFragmentSource()}) {
                processed.clear();
                if (!ShaderBuilder::preprocess(defines + *source, processed))
                    state.SkipWithError("preprocessing failed");
                Md5Digest digest;
                computeMd5(processed.data(), processed.size(), digest);
                benchmark::DoNotOptimize(digest);
            }
        }
    }
}
BENCHMARK(BM_ColdBuildKeyMatrix_PreprocessAndDigest)->Unit(benchmark::kMillisecond);

} // namespace
