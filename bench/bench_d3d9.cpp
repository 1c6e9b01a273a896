// The Direct3D 9 device over its recording fake (recording off: the fake only keeps the
// state and counts the calls): the call sequence of the sample's frame (the window cleared,
// the scene pass defaults, the font's text draw) through the device, whose copy of the
// state skips what Direct3D already holds, against the same sequence sent straight to the
// fake as the Direct3D calls it maps to, without the cache. The counters give the calls
// that reach the fake per frame.

#include "base/3d/IRenderWindow.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/d3d9/D3D9BaseTexture.h"
#include "base/3d/d3d9/D3D9RenderDevice.h"
#include "base/3d/d3d9/D3D9RenderWindow.h"
#include "base/3d/d3d9/D3D9Shader.h"
#include "base/3d/d3d9/D3D9VertexBuffer.h"
#include "base/3d/d3d9/D3D9VertexDeclaration.h"
#include "platform/d3d9/RecordingD3D9Device.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Compares the Direct3D calls and the time of one small text frame drawn in two ways. A single
// started frame object holds the device and everything drawn with it; one method draws through the
// device interface, the other issues the raw calls on the same underlying device. A shared runner
// draws once untimed, reads the fake's call counter, runs the timed frames and divides the
// difference by their number. The two drawing methods must be kept in step, or their counts no
// longer describe the same frame.
constexpr u32 GlyphVertices = 6 * 40; // forty glyph quads of text

// Builds a 16-byte blob: three 32-bit words, then the four letters of "code" without a terminator.
// The first word is 1 for a fragment program and 0 for a vertex program, and the third equals the
// number of bytes after the header.
CompiledProgram programBlob(bool fragment) {
    const u32 words[3] = {fragment ? 1u : 0u, 0, 4};
    CompiledProgram program;
    program.size = sizeof words + 4;
    program.data = std::make_unique<u8[]>(program.size);
    std::memcpy(program.data.get(), words, sizeof words);
    std::memcpy(program.data.get() + sizeof words, "code", 4);
    return program;
}

// The device started over the fake with the font's objects, kept for the process.
struct Frame {
    // Declared first and so destroyed last, after the objects created from it.
    std::unique_ptr<D3D9RenderDevice> device;
    std::unique_ptr<IRenderWindow> window;
    std::unique_ptr<IShaderObject> vertexProgram;
    std::unique_ptr<IShaderObject> fragmentProgram;
    std::unique_ptr<IVertexBuffer> vertices;
    std::unique_ptr<IVertexDeclaration> declaration;
    std::unique_ptr<ITextureObject> glyphs;

    // Returns false if the device does not initialise or any object comes back null, so the
    // drawing methods can use the members without checks.
    bool start() {
        // Has to be set before SDL's video starts, as SDL picks its driver at that point; the
        // dummy driver needs no display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The fake is installed before the device object is made and initialised.
        RecordingD3D9::install();
        RecordingD3D9::hub().recording = false;
        device = std::make_unique<D3D9RenderDevice>();
        RenderWindowDesc desc;
        desc.fullscreen = false;
        desc.width = 800;
        desc.height = 600;
        if (!device->init(false)) return false;
        window.reset(device->createRenderWindow(desc));
        vertexProgram.reset(device->createShaderObject(programBlob(false)));
        fragmentProgram.reset(device->createShaderObject(programBlob(true)));
        VertexBufferDesc bufferDesc;
        // 240 vertices of 12 bytes make 2880 bytes. The 12 come from the declaration below: two
        // shorts of position, a four-byte colour and two shorts of texture coordinate.
        bufferDesc.size = GlyphVertices * 12;
        bufferDesc.usage = UsageDynamic | UsageWriteOnly;
        vertices.reset(device->createVertexBuffer(bufferDesc));
        VertexDeclarationDesc declarationDesc;
        declarationDesc.elements[VertexSlotPosition] = {VertexElementShort2, 0};
        declarationDesc.elements[VertexSlotColor] = {VertexElementColor, 0};
        declarationDesc.elements[VertexSlotTexCoord0] = {VertexElementShort2, 0};
        declaration.reset(device->createVertexDeclaration(declarationDesc));
        TextureObjectDesc textureDesc;
        textureDesc.width = 512;
        textureDesc.height = 256;
        textureDesc.format = PF_A8;
        textureDesc.mipmapCount = 0;
        glyphs.reset(device->createTexture(textureDesc));
        return window && vertexProgram && fragmentProgram && vertices && declaration && glyphs;
    }

    // The frame through the device.
    void drawThroughDevice() {
        IRenderDevice& d = *device;
        const f32 clearColor[4] = {0.2f, 0.3f, 0.4f, 1.0f};
        d.beginRenderWindow(0, 0, 800, 600, ClearColor | ClearDepth, clearColor, 1.0f, false);
        d.enableDepthTest();
        d.enableDepthWrite();
        d.setDepthFunc(CompareLessEqual);
        d.setCullMode(CullBack);
        d.setBlendFunc(BlendOne, BlendZero);
        d.setVertexProgram(vertexProgram.get());
        d.setFragmentProgram(fragmentProgram.get());
        // The depth test and the blend mode set for the scene pass are changed again for the text,
        // so these states take two values within every frame.
        d.disableDepthTest();
        d.setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
        d.setVertexBuffer(vertices.get());
        d.setIndexBuffer(nullptr);
        d.setTexture(0, glyphs.get());
        d.setVertexDeclaration(declaration.get());
        d.drawIndexedPrimitive(GlyphVertices, 0, PrimitiveTriangleList, 0, 0);
        // Unbinding at the end means the glyph texture has to be bound anew in the next frame.
        d.setTexture(0, nullptr);
        d.unsetVertexDeclaration();
        d.endRenderWindow();
    }

    // The same frame as the Direct3D calls each step maps to, sent straight to the fake.
    void drawStraight() {
        // Issues 31 Direct3D calls per frame, seven of them from the sampler loop. Repeated
        // values, such as the cull mode set twice, are sent each time, since nothing filters them
        // here; removing a repeat would change the figure the cached path is compared with.
        IDirect3DDevice9& f = *device->getD3DDevice();
        // The static casts in this method are unchecked. They hold because start() obtained every
        // object from a D3D9RenderDevice.
        const auto& w = static_cast<D3D9RenderWindow&>(*window);
        D3DVIEWPORT9 viewport;
        viewport.Width = 800;
        viewport.Height = 600;
        f.SetRenderTarget(0, w.getDefaultColorSurface());
        f.SetDepthStencilSurface(w.getDefaultDepthSurface());
        f.SetViewport(&viewport);
        f.SetViewport(&viewport);
        // The clear colour of the other path packed as ARGB: 0.2 * 255 = 51 (33 hex), 0.3 * 255 =
        // 76.5 cut to 76 (4C), 0.4 * 255 = 102 (66), with full alpha.
        f.Clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF334C66u, 1.0f, 0);
        f.SetViewport(&viewport);
        f.SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        f.SetRenderState(D3DRS_ZENABLE, 1);
        f.SetRenderState(D3DRS_ZWRITEENABLE, 1);
        f.SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        f.SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        // Blending one and zero just replaces the target, so it maps to blending switched off and
        // needs no factors. The text's alpha blend below needs the switch and both factors.
        f.SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        f.SetVertexShader(static_cast<D3D9Shader&>(*vertexProgram).getVertexShader());
        f.SetPixelShader(static_cast<D3D9Shader&>(*fragmentProgram).getPixelShader());
        f.SetRenderState(D3DRS_ZENABLE, 0);
        f.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        f.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        f.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        f.SetIndices(nullptr);
        static const D3DSAMPLERSTATETYPE samplerStates[] = {
            D3DSAMP_BORDERCOLOR, D3DSAMP_ADDRESSU,  D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW,
            D3DSAMP_MINFILTER,   D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER};
        // Matched by position with samplerStates, whose length bounds the loop, so an entry added
        // there needs its value here.
        static const u32 samplerValues[] = {0, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP,
                                            D3DTADDRESS_WRAP, D3DTEXF_LINEAR, D3DTEXF_LINEAR,
                                            D3DTEXF_POINT};
        for (u32 i = 0; i < std::size(samplerStates); ++i)
            f.SetSamplerState(0, samplerStates[i], samplerValues[i]);
        f.SetTexture(0, static_cast<D3D9BaseTexture&>(*glyphs).getD3DTexture());
        // The stride of 12 must equal the vertex size used for the buffer in start().
        f.SetStreamSource(0, static_cast<D3D9VertexBuffer&>(*vertices).getD3DBuffer(), 0, 12);
        f.SetVertexDeclaration(static_cast<D3D9VertexDeclaration&>(*declaration).getD3DDeclaration());
        // Direct3D counts primitives where the device call takes vertices: 240 / 3 = 80 triangles.
        f.DrawPrimitive(D3DPT_TRIANGLELIST, 0, GlyphVertices / 3);
        f.SetTexture(0, nullptr);
    }
};

Frame& frame() {
    // The lambda runs once, on the first call. The object is never deleted, so no device teardown
    // runs during static destruction at exit. A failed start aborts the whole program, as neither
    // benchmark can run without it.
    static Frame* const started = [] {
        auto* const made = new Frame();
        if (!made->start()) std::abort();
        return made;
    }();
    return *started;
}

// draw is any callable taking a Frame&, so both paths go through the same loop and the same
// counting.
template <typename Draw> void runFrames(benchmark::State& state, Draw draw) {
    Frame& f = frame();
    draw(f); // the first frame sets what the cache has not seen yet
    // Read after the warm-up frame, so that frame's calls stay out of the average.
    const u64 before = RecordingD3D9::hub().callCount;
    u64 frames = 0;
    for (auto _ : state) {
        draw(f);
        ++frames;
    }
    // The loop has run at least once by now, so the divisor is not zero. For example, 310 calls
    // over 10 frames give 31.
    state.counters["fakeCallsPerFrame"] =
        static_cast<double>(RecordingD3D9::hub().callCount - before) / static_cast<double>(frames);
    state.SetItemsProcessed(static_cast<i64>(frames));
}

void BM_D3D9FrameThroughDeviceCache(benchmark::State& state) {
    runFrames(state, [](Frame& f) { f.drawThroughDevice(); });
}
BENCHMARK(BM_D3D9FrameThroughDeviceCache);

void BM_D3D9FrameStraightToFake(benchmark::State& state) {
    runFrames(state, [](Frame& f) { f.drawStraight(); });
}
BENCHMARK(BM_D3D9FrameStraightToFake);

} // namespace
