// Textures on llvmpipe under a private X display, each beside the same work done with raw
// OpenGL (every side waits for the driver to finish):
// - a per-frame update: a 512 x 512 RGBA texture locked, written and unlocked through the
//   engine (software mipmap chain, one upload per level) against uploading a prepared chain
//   level by level with glTexSubImage2D, and, apart, against glTexSubImage2D of level 0 with
//   glGenerateMipmapEXT (the driver making the chain on its own threads);
// - streaming in a 2048 x 2048 DXT5 texture resource with its full mip chain against the
//   same levels, loaded by the same resource, uploaded with glCompressedTexImage2D and given
//   the same sampling;
// - loading and uploading a 2048 x 2048 RGBA PNG texture resource against libpng's
//   png_read_image and glTexImage2D with glGenerateMipmapEXT of the same pixels, each after
//   one untimed round;
// - and, without the GPU, material manager hits among 10,000 distinct descriptions (lock
//   included) against a locked std::map keyed by a byte string of the same fields.

#include "../tests/support/XvfbDisplay.h"
#include "base/3d/IRenderTexture.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/GLTexture.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/image/ImageFile.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/BkMaterial.h"
#include "base/render/MaterialDesc.h"
#include "base/render/MaterialManager.h"
#include "base/render/Texture.h"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr u32 size = 512;

struct Context {
    std::unique_ptr<SdlGLRenderDevice> device;
    std::unique_ptr<IRenderWindow> window;

    Context() {
        if (!testDisplay().running() || SDL_Init(0) != 0) return;
        device = std::make_unique<SdlGLRenderDevice>();
        RenderWindowDesc desc;
        desc.width = 64;
        desc.height = 64;
        desc.fullscreen = false;
        if (device->init(false)) window.reset(device->createRenderWindow(desc));
    }
    bool ready() const { return window != nullptr; }
};

Context& context() {
    static Context shared;
    return shared;
}

TextureObjectDesc frameTexture() {
    TextureObjectDesc desc;
    desc.width = size;
    desc.height = size;
    desc.format = PF_BYTE_RGBA32;
    desc.usage = UsageDynamic | UsageWriteOnly;
    return desc;
}

void BM_EngineLockUnlockWithMipChain(benchmark::State& state) {
    Context& c = context();
    if (!c.ready()) return state.SkipWithError("no X display");
    std::unique_ptr<ITextureObject> texture(c.device->createTexture(frameTexture()));
    u8 frame = 0;
    for (auto _ : state) {
        LockedBox box;
        void* const texels = texture->lock(0, 0, 0, 0, size, size, 0, 1, LockDiscard, &box);
        std::memset(texels, ++frame, size_t{size} * box.rowPitch);
        texture->unlock(&box);
        c.device->functions().glFinish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * size * 4);
}
BENCHMARK(BM_EngineLockUnlockWithMipChain)->Unit(benchmark::kMillisecond);

void BM_RawSubImageAndGenerateMipmap(benchmark::State& state) {
    Context& c = context();
    if (!c.ready()) return state.SkipWithError("no X display");
    // The texture itself comes from the engine; only its update is raw OpenGL.
    std::unique_ptr<ITextureObject> texture(c.device->createTexture(frameTexture()));
    const GLFunctions& gl = c.device->functions();
    const GLuint name = static_cast<GLTexture*>(texture.get())->getName();
    std::vector<u8> texels(size_t{size} * size * 4);
    u8 frame = 0;
    for (auto _ : state) {
        std::memset(texels.data(), ++frame, texels.size());
        gl.glBindTexture(GL_TEXTURE_2D, name);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE,
                           texels.data());
        gl.glGenerateMipmapEXT(GL_TEXTURE_2D);
        gl.glFinish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * size * 4);
}
BENCHMARK(BM_RawSubImageAndGenerateMipmap)->Unit(benchmark::kMillisecond);

// The like-for-like reference of the engine's update: level 0 written, then every level of a
// chain prepared beforehand uploaded with glTexSubImage2D. The engine's figure minus this one
// is what making its chain costs; the driver's own mip generation is the figure above.
void BM_RawSubImageOfPreparedMipChain(benchmark::State& state) {
    Context& c = context();
    if (!c.ready()) return state.SkipWithError("no X display");
    std::unique_ptr<ITextureObject> texture(c.device->createTexture(frameTexture()));
    const GLFunctions& gl = c.device->functions();
    const GLuint name = static_cast<GLTexture*>(texture.get())->getName();
    std::vector<std::vector<u8>> levels;
    for (u32 side = size; side >= 1; side /= 2)
        levels.emplace_back(size_t{side} * side * 4, static_cast<u8>(side));
    u8 frame = 0;
    for (auto _ : state) {
        std::memset(levels[0].data(), ++frame, levels[0].size());
        gl.glBindTexture(GL_TEXTURE_2D, name);
        for (u32 level = 0; level < levels.size(); ++level) {
            const GLsizei side = static_cast<GLsizei>(size >> level);
            gl.glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, side, side,
                               GL_RGBA, GL_UNSIGNED_BYTE, levels[level].data());
        }
        gl.glFinish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * size * 4);
}
BENCHMARK(BM_RawSubImageOfPreparedMipChain)->Unit(benchmark::kMillisecond);

// ---- texture resources ----

constexpr u32 bigSize = 2048;

void put32(std::vector<u8>& bytes, u32 value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<u8>(value >> (8 * i)));
}

// A 2048 x 2048 DXT5 DDS file with all 12 levels of random blocks.
std::vector<u8> makeDxt5File() {
    std::vector<u8> file = {'D', 'D', 'S', ' '};
    const u32 header[31] = {124, 0xA1007, bigSize, bigSize, bigSize * bigSize, 0, 12};
    for (u32 i = 0; i < 18; ++i)
        put32(file, header[i]);
    const u32 pixelFormat[8] = {32, 0x4, 0x35545844 /* "DXT5" */, 0, 0, 0, 0, 0};
    for (u32 value : pixelFormat)
        put32(file, value);
    for (u32 value : {0x401008u, 0u, 0u, 0u, 0u})
        put32(file, value);
    std::mt19937 random(5);
    for (u32 side = bigSize; side >= 1; side /= 2) {
        const u32 blocks = std::max(side / 4, 1u);
        for (u32 i = 0; i < blocks * blocks * 16; ++i)
            file.push_back(static_cast<u8>(random()));
    }
    return file;
}

// The benchmark's files in a scratch folder that the engine's file system serves.
struct TextureFiles {
    std::string folder;
    bool ready = false;

    TextureFiles() {
        char pattern[] = "/tmp/brennick-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder = std::string(pattern) + "/";
        const std::vector<u8> dds = makeDxt5File();
        std::ofstream(folder + "compressed.dds", std::ios::binary)
            .write(reinterpret_cast<const char*>(dds.data()), static_cast<long>(dds.size()));
        // A smooth RGBA image (a photograph-like PNG, not noise) written by Pillow.
        const std::string script =
            "import numpy as np; from PIL import Image; y, x = np.mgrid[0:2048, 0:2048]; "
            "rgba = np.stack([x % 256, y % 256, (x + y) // 16 % 256, 255 - x // 8], -1); "
            "Image.fromarray(rgba.astype(np.uint8), 'RGBA').save('" +
            folder + "photo.png')";
        if (std::system(("/usr/bin/python3 -c \"" + script + "\"").c_str()) != 0) return;
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(folder));
        EngineManager& engine = EngineManager::getInstance();
        engine.skipMipmaps = 0;
        engine.anisotropy = 0;
        ready = true;
    }
    ~TextureFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

TextureFiles& textureFiles() {
    static TextureFiles files;
    return files;
}

bool texturesReady(benchmark::State& state) {
    if (!context().ready()) {
        state.SkipWithError("no X display");
        return false;
    }
    if (!textureFiles().ready) {
        state.SkipWithError("the benchmark files could not be made");
        return false;
    }
    return true;
}

// Load (not timed), then the main-thread step of a texture resource.
void BM_EngineStreamInDxt5WithMipChain(benchmark::State& state) {
    if (!texturesReady(state)) return;
    Context& c = context();
    for (auto _ : state) {
        state.PauseTiming();
        Texture texture("compressed.dds", nullptr, static_cast<StreamQueue*>(nullptr));
        texture.load();
        state.ResumeTiming();
        texture.streamIn(c.device.get(), nullptr, nullptr);
        c.device->functions().glFinish();
        state.PauseTiming();
        texture.releaseStreamed();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineStreamInDxt5WithMipChain)->Unit(benchmark::kMillisecond);

void BM_RawCompressedTexImageDxt5(benchmark::State& state) {
    if (!texturesReady(state)) return;
    const GLFunctions& gl = context().device->functions();
    for (auto _ : state) {
        // The same levels, loaded by the resource itself as on the engine side: the load
        // leaves the heap as it leaves it there, and with it where the driver's storage lands.
        state.PauseTiming();
        Texture texture("compressed.dds", nullptr, static_cast<StreamQueue*>(nullptr));
        texture.load();
        const ImageDesc& image = *texture.getImage();
        state.ResumeTiming();
        GLuint name = 0;
        gl.glGenTextures(1, &name);
        gl.glBindTexture(GL_TEXTURE_2D, name);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                           static_cast<GLint>(image.numMipMaps));
        const u8* level = image.data;
        for (u32 i = 0; i <= image.numMipMaps; ++i) {
            const u32 side = std::max(bigSize >> i, 1u);
            const u32 bytes = std::max(side / 4, 1u) * std::max(side / 4, 1u) * 16;
            gl.glCompressedTexImage2DARB(GL_TEXTURE_2D, static_cast<GLint>(i),
                                         GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
                                         static_cast<GLsizei>(side), static_cast<GLsizei>(side), 0,
                                         static_cast<GLsizei>(bytes), level);
            level += bytes;
        }
        // The sampling the resource gives it (trilinear, repeat), so that both sides make
        // the same texture.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        // The memory copy is freed before the wait, as streamIn frees it.
        texture.unload();
        gl.glFinish();
        state.PauseTiming();
        gl.glDeleteTextures(1, &name);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RawCompressedTexImageDxt5)->Unit(benchmark::kMillisecond);

void loadAndStreamIn(Texture& texture, Context& c) {
    texture.load();
    texture.streamIn(c.device.get(), nullptr, nullptr);
    c.device->functions().glFinish();
}

void BM_EngineLoadAndStreamInPng(benchmark::State& state) {
    if (!texturesReady(state)) return;
    Context& c = context();
    // One untimed round first, as on the reference side.
    Texture warm("photo.png", nullptr, static_cast<StreamQueue*>(nullptr));
    loadAndStreamIn(warm, c);
    warm.releaseStreamed();
    for (auto _ : state) {
        Texture texture("photo.png", nullptr, static_cast<StreamQueue*>(nullptr));
        loadAndStreamIn(texture, c);
        state.PauseTiming();
        texture.releaseStreamed();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineLoadAndStreamInPng)->Unit(benchmark::kMillisecond);

// libpng decodes the file as RGBA rows, bottom row first as the engine flips them.
bool readPngRgba(const std::string& path, std::vector<u8>& pixels) {
    FILE* const file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const u32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    pixels.resize(size_t{width} * height * 4);
    std::vector<png_bytep> rows(height);
    for (u32 y = 0; y < height; ++y)
        rows[y] = pixels.data() + size_t{height - 1 - y} * width * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// A texture of the pixels with the driver's mipmaps, waited for.
GLuint uploadWithDriverMipmaps(const GLFunctions& gl, const std::vector<u8>& pixels) {
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bigSize, bigSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels.data());
    gl.glGenerateMipmapEXT(GL_TEXTURE_2D);
    gl.glFinish();
    return name;
}

void BM_RawLibpngAndTexImage(benchmark::State& state) {
    if (!texturesReady(state)) return;
    const GLFunctions& gl = context().device->functions();
    const std::string path = textureFiles().folder + "photo.png";
    std::vector<u8> pixels;
    // One untimed round first: llvmpipe compiles the shaders of its mipmap pass on first use
    // (hundreds of milliseconds, once per process), which no later upload pays again.
    if (!readPngRgba(path, pixels)) return state.SkipWithError("libpng failed");
    const GLuint warm = uploadWithDriverMipmaps(gl, pixels);
    gl.glDeleteTextures(1, &warm);
    for (auto _ : state) {
        if (!readPngRgba(path, pixels)) return state.SkipWithError("libpng failed");
        const GLuint name = uploadWithDriverMipmaps(gl, pixels);
        state.PauseTiming();
        gl.glDeleteTextures(1, &name);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RawLibpngAndTexImage)->Unit(benchmark::kMillisecond);

// ---- material manager hits ----

constexpr u32 descriptionCount = 10000;

// Distinct descriptions as scenes make them: one of 997 base maps (textures without device
// data, held for the whole run) and coefficients of their own.
const std::vector<MaterialDesc>& descriptions() {
    static const std::vector<MaterialDesc> all = [] {
        std::vector<Texture*> maps;
        for (u32 i = 0; i < 997; ++i) {
            maps.push_back(new Texture("map", nullptr, static_cast<ITextureObject*>(nullptr)));
            maps.back()->addRef();
        }
        std::vector<MaterialDesc> made(descriptionCount);
        for (u32 i = 0; i < descriptionCount; ++i) {
            made[i].setDefaults();
            made[i].baseMap = maps[i % maps.size()];
            made[i].cosPower = static_cast<f32>(i);
        }
        return made;
    }();
    return all;
}

// The fields that take part in the order, as one byte string.
std::string keyBytes(const MaterialDesc& d) {
    std::string key;
    const auto add = [&key](const auto& value) {
        key.append(reinterpret_cast<const char*>(&value), sizeof(value));
    };
    add(d.baseMap), add(d.normalMap), add(d.glossMap), add(d.emissiveMap), add(d.reflectionMap);
    add(d.hasReflectionMap), add(d.reflectionMapResolution), add(d.reflectionMapIsCube);
    add(d.reflectionObjectMask), add(d.refractiveIndex), add(d.reflectionBumpScale);
    add(d.hasRefractionMap), add(d.refractionCoeff), add(d.refractionBumpScale);
    add(d.hasDepthBlendMap), add(d.depthBlendMapResolution), add(d.blendDistances);
    add(d.depthBlendObjectMask), add(d.emissiveCoeff), add(d.ambientColor), add(d.cosPower);
    add(d.specularColor), add(d.bumpDepth), add(d.depthBias), add(d.opacity);
    add(d.allowVolumeFog), add(d.allowFog), add(d.allowSubsequentPasses), add(d.alphaBlending);
    add(d.customShader), add(d.customMapCount), add(d.customParameterCount);
    return key;
}

void BM_MaterialManagerHits(benchmark::State& state) {
    const std::vector<MaterialDesc>& all = descriptions();
    MaterialManager& manager = MaterialManager::getInstance();
    std::vector<BkMaterial*> made;
    for (const MaterialDesc& d : all)
        made.push_back(manager.getMaterial(d));
    u32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.getMaterial(all[i]));
        i = (i + 7919) % descriptionCount;
    }
    for (BkMaterial* material : made)
        for (u32 n = material->getRefCount(); n > 0; --n)
            manager.releaseMaterial(material);
}
BENCHMARK(BM_MaterialManagerHits);

void BM_LockedByteStringMapHits(benchmark::State& state) {
    const std::vector<MaterialDesc>& all = descriptions();
    std::map<std::string, void*> map;
    std::vector<std::string> keys;
    for (const MaterialDesc& d : all) {
        keys.push_back(keyBytes(d));
        map.emplace(keys.back(), &map);
    }
    std::mutex lock;
    u32 i = 0;
    for (auto _ : state) {
        const std::lock_guard guard(lock);
        benchmark::DoNotOptimize(map.find(keys[i])->second);
        i = (i + 7919) % descriptionCount;
    }
}
BENCHMARK(BM_LockedByteStringMapHits);

} // namespace
