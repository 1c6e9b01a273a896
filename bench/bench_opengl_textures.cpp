// A per-frame texture update on llvmpipe under a private X display: a 512 x 512 RGBA texture
// locked, written and unlocked through the engine (software mipmap chain, one upload per
// level) side by side with the same update issued as raw OpenGL (glTexSubImage2D of level 0
// and glGenerateMipmapEXT). Both wait for the driver to finish each frame.

#include "../tests/support/XvfbDisplay.h"
#include "base/3d/IRenderTexture.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/GLTexture.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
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

} // namespace
