/*
 * Declares a fake Direct3D 9 device and the adapter object that creates it, for use where code
 * should run against the Direct3D interfaces without a graphics driver. The device takes calls
 * through IDirect3DDevice9 and keeps their effect in public members, so a caller can drive it
 * through the interface and then read the resulting state directly. Bound pointers in those
 * members own a reference, so they should be changed through the Set methods and not assigned. The
 * private part manages the back buffer and automatic depth surface, which follow the present
 * parameters across a reset.
 */
#pragma once

#include "platform/d3d9/RecordingD3D9.h"

#include <array>
#include <map>

// The fake device: states as a map from state to value, the bound objects (with a
// reference held, as Direct3D holds one), the constants and the draws.
class RecordingD3D9Device : public RecordingD3D9Object<IDirect3DDevice9> {
public:
    explicit RecordingD3D9Device(const D3DPRESENT_PARAMETERS& parameters);
    ~RecordingD3D9Device() override;

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    // Succeeds only when no default-pool resource is alive and the caller holds no reference to
    // the implicit surfaces. Even a refused reset drops the bindings; only the implicit surfaces
    // are bound again.
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
    HRESULT Present() override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(u32 flags, u32 color, f32 z, u32 stencil) override;

    // This and GetDepthStencilSurface() return an added reference that the caller must release.
    HRESULT GetRenderTarget(u32 index, IDirect3DSurface9** surface) override;
    HRESULT SetRenderTarget(u32 index, IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT CreateRenderTarget(u32 width, u32 height, D3DFORMAT format,
                               D3DMULTISAMPLE_TYPE multiSample, u32 quality, bool lockable,
                               IDirect3DSurface9** surface) override;
    HRESULT CreateDepthStencilSurface(u32 width, u32 height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multiSample, u32 quality, bool discard,
                                      IDirect3DSurface9** surface) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                        IDirect3DSurface9* destination, const RECT* destinationRect,
                        D3DTEXTUREFILTERTYPE filter) override;

    HRESULT CreateTexture(u32 width, u32 height, u32 levels, u32 usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** texture) override;
    HRESULT CreateVolumeTexture(u32 width, u32 height, u32 depth, u32 levels, u32 usage,
                                D3DFORMAT format, D3DPOOL pool,
                                IDirect3DVolumeTexture9** texture) override;
    HRESULT CreateCubeTexture(u32 edge, u32 levels, u32 usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture) override;
    HRESULT CreateVertexBuffer(u32 length, u32 usage, u32 fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** buffer) override;
    HRESULT CreateIndexBuffer(u32 length, u32 usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** buffer) override;
    // The elements must end with the D3DDECL_END entry, since no count is passed.
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override;
    HRESULT CreateVertexShader(const void* code, u32 size,
                               IDirect3DVertexShader9** shader) override;
    HRESULT CreatePixelShader(const void* code, u32 size, IDirect3DPixelShader9** shader) override;

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, u32 value) override;
    HRESULT SetSamplerState(u32 sampler, D3DSAMPLERSTATETYPE type, u32 value) override;
    HRESULT SetTexture(u32 stage, IDirect3DBaseTexture9* texture) override;
    HRESULT SetScissorRect(const RECT* rect) override;
    HRESULT SetClipPlane(u32 index, const f32* plane) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    // For both constant setters, start and count are in registers of four floats, so data must
    // hold count * 4 values.
    HRESULT SetVertexShaderConstantF(u32 start, const f32* data, u32 count) override;
    HRESULT SetPixelShaderConstantF(u32 start, const f32* data, u32 count) override;
    HRESULT SetStreamSource(u32 stream, IDirect3DVertexBuffer9* buffer, u32 offset,
                            u32 stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, u32 startVertex, u32 primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, i32 baseVertex, u32 minIndex,
                                 u32 vertexCount, u32 startIndex, u32 primitiveCount) override;

    // What the device holds now.
    u32 renderState(D3DRENDERSTATETYPE state) const;
    u32 samplerState(u32 sampler, D3DSAMPLERSTATETYPE type) const;
    f32 renderStateFloat(D3DRENDERSTATETYPE state) const;

    // The parameters in force: those from creation, replaced only by a successful Reset().
    D3DPRESENT_PARAMETERS parameters;
    std::map<u32, u32> renderStates;
    std::map<u32, u32> samplerStates; // sampler << 8 | type
    // Null marks an empty slot here and in the other bound-object members; each non-null pointer
    // counts as one reference.
    std::array<IDirect3DBaseTexture9*, RecordingD3D9::MaxSamplers> textures{};
    std::array<RecordedStream, RecordingD3D9::MaxStreams> streams{};
    // Slot 0 starts out as the back buffer and cannot be set to null; the other three may be
    // empty.
    std::array<IDirect3DSurface9*, 4> renderTargets{};
    IDirect3DSurface9* depthStencil = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    RECT scissor;
    D3DVIEWPORT9 viewport;
    // Six planes of four coefficients, indexed by the plane number given to SetClipPlane().
    std::array<std::array<f32, 4>, 6> clipPlanes{};
    // Stored flat, four floats to a register, so register 5 occupies elements 20 to 23. Both
    // arrays start zeroed.
    std::array<f32, RecordingD3D9::MaxConstants * 4> vertexConstants{};
    std::array<f32, RecordingD3D9::MaxConstants * 4> pixelConstants{};
    std::vector<RecordedD3D9Draw> draws; // draws and clears are kept while recording
    std::vector<u32> clearColors;
    // Goes up on each Present(), also on failed ones and while recording is off.
    u32 presents = 0;
    // True between a successful BeginScene() and its EndScene(); it is what makes unpaired calls
    // fail.
    bool inScene = false;

private:
    // Expects the device to own no implicit surfaces when called, because it overwrites the
    // pointers without releasing them.
    void createImplicitSurfaces();
    void releaseBindings();
    bool failing(const char* call) const;

    // These two are references of the device's own, apart from those in renderTargets and
    // depthStencil. They keep the surfaces alive while other ones are bound, and allow a failed
    // reset to bind them again. autoDepth is null when the parameters ask for no automatic depth
    // surface.
    RecordingD3D9Surface* backBuffer = nullptr;
    RecordingD3D9Surface* autoDepth = nullptr;
};

// The fake Direct3D 9 object: adapter answers from the script.
class RecordingDirect3D9 : public RecordingD3D9Object<IDirect3D9> {
public:
    RecordingDirect3D9() : RecordingD3D9Object(false) {}
    // The adapter number is ignored here and in the queries below, so every adapter gives the same
    // scripted answers.
    u32 GetAdapterModeCount(u32 adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(u32 adapter, D3DFORMAT format, u32 mode,
                             D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(u32 adapter, D3DDISPLAYMODE* out) override;
    HRESULT CheckDeviceFormat(u32 adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, u32 usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
    HRESULT CheckDepthStencilMatch(u32 adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthStencilFormat) override;
    HRESULT GetAdapterIdentifier(u32 adapter, u32 flags, D3DADAPTER_IDENTIFIER9* out) override;
    // The focus window is ignored. On success the caller receives the device with its first
    // reference, and the hub points to that device as well.
    HRESULT CreateDevice(u32 adapter, D3DDEVTYPE type, void* focusWindow, u32 flags,
                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override;
};
