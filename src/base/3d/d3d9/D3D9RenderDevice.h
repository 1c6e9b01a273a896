/*
 * Declares the Direct3D 9 side of the engine's rendering interface: state setters, draw calls, a
 * factory for GPU objects and the answers to capability queries. Setters work on the cached
 * fields, the private apply methods stand between that cache and Direct3D, and the sent and known
 * tables filter out repeated values. Drawing belongs between a begin and an end call for a window
 * or a texture, with currentTarget naming the target in between. Capability answers come from
 * caps, which starts out zero and false, so they carry meaning once the device caps have been
 * read.
 */
#pragma once

#include "base/3d/IRenderDevice.h"
#include "base/3d/d3d9/ID3D9DeviceLostListener.h"
#include "platform/d3d9/D3D9Api.h"

#include <array>
#include <bitset>
#include <string>
#include <vector>

class D3D9RenderWindow;
class D3D9VertexDeclaration;
class D3D9VertexBuffer;

// The Direct3D 9 render device. It keeps a copy of the render state, applies every change
// to Direct3D at once (skipping unchanged programs) and applies the whole copy again after
// a device reset, when its window is created and after a render target begins (the cull
// mode). Failures are reported through logErrorAt and the error code of getLastError.
class D3D9RenderDevice : public IRenderDevice, public ID3D9DeviceLostListener {
public:
    // Sizes the textures array and the sampler tables together, so raising it grows them all.
    // getMaxTextureUnits returns this constant rather than a device cap; valid units are 0 to 15.
    static constexpr u32 MaxTextureUnits = 16;
    // Number of rows in clipPlanes, so a stored plane has an index from 0 to 3. Each row holds the
    // four coefficients of one plane.
    static constexpr u32 StoredClipPlanes = 4;

    D3D9RenderDevice();
    // A copy would share the raw Direct3D pointers and duplicate a cache that describes one
    // device, so a change made through one object would leave the other's sent values stale.
    D3D9RenderDevice(const D3D9RenderDevice&) = delete;
    D3D9RenderDevice& operator=(const D3D9RenderDevice&) = delete;
    // The window is the shell's to delete, before the device.
    ~D3D9RenderDevice() override;

    bool init(bool verbose) override;
    u32 getLastError() const override { return lastError; }
    void setLastError(u32 code) { lastError = code; }

    bool supportsShaders() const override { return true; }
    bool supportsScissorTest() const override { return caps.scissorTest; }
    void enableScissorTest(i32 x, i32 y, i32 width, i32 height) override;
    void disableScissorTest() override;
    void enableDepthTest() override;
    void disableDepthTest() override;
    void setDepthFunc(CompareFunction function) override;
    void enableDepthWrite() override;
    void disableDepthWrite() override;
    void setColorWriteMask(bool red, bool green, bool blue, bool alpha) override;
    void setAlphaTest(CompareFunction function, f32 reference) override;

    u32 getMaxClipPlanes() const override { return caps.maxClipPlanes; }
    void enableClipPlane(u32 index) override;
    void disableClipPlane(u32 index) override;
    void setClipPlane(u32 index, const Plane& plane) override;

    bool supportsAutoMipmaps() const override { return caps.autoMipmaps; }
    bool supportsFloatTextures() const override { return caps.floatTextures; }
    bool supportsDxtCompression() const override { return caps.dxt; }
    bool supportsVolumeCompression() const override { return caps.volumeDxt; }
    bool supportsNonPowerOfTwo() const override { return caps.nonPowerOfTwo; }
    // One render target is enough. While caps still has its defaults the count is 0 and the answer
    // is false.
    bool supportsRenderTextures() const override { return caps.maxRenderTargets > 0; }
    u32 getMaxTextureUnits() const override { return MaxTextureUnits; }
    u32 getMaxTextureSize() const override { return caps.maxTextureSize; }
    u32 getMaxAnisotropy() const override { return caps.maxAnisotropy; }
    void setTexture(u32 unit, ITextureObject* texture) override;
    ITextureObject* getTexture(u32 unit) const override;
    u32 getMaxRenderTargets() const override { return caps.maxRenderTargets; }
    // Follows the render target count and tests no depth format; isFormatSupported takes a depth
    // format for the finer question.
    bool supportsDepthTextures() const override { return caps.maxRenderTargets > 0; }
    bool isFormatSupported(PixelFormat colorFormat, bool withDepth,
                           DepthFormat depthFormat) override;

    void beginRenderTexture(IRenderTexture* target, i32 x, i32 y, i32 width, i32 height,
                            u32 clearFlags, const f32* clearColor, f32 clearDepth,
                            bool scissoredClear) override;
    // Clears the pointer without a Direct3D call, so ending a texture does not by itself unbind
    // its surfaces.
    void endRenderTexture() override { currentTarget = nullptr; }
    IRenderWindow* getRenderWindow() const override;
    void beginRenderWindow(i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                           const f32* clearColor, f32 clearDepth, bool scissoredClear) override;
    void endRenderWindow() override { currentTarget = nullptr; }
    void copyRenderTarget(IRenderTarget* source, i32 x, i32 y, i32 width, i32 height,
                          IRenderTarget* destination, i32 destX, i32 destY, i32 destWidth,
                          i32 destHeight) override;

    u32 getVertexShaderVersion() const override;
    u32 getFragmentShaderVersion() const override;
    u32 getMaxVertexShaderConstants() const override { return caps.maxVertexConstants; }
    u32 getMaxFragmentShaderConstants() const override;
    void setVertexProgram(IShaderObject* program) override;
    void setFragmentProgram(IShaderObject* program) override;
    void setShaderParameter(bool fragment, u32 index, const f32* value) override;
    void setShaderParameterArray(bool fragment, u32 firstIndex, const f32* values,
                                 u32 count) override;
    void setShaderMatrixParameter(bool fragment, u32 firstIndex, const Matrix4& matrix) override;

    u32 getMaxVertexStreams() const override { return caps.maxStreams; }
    void setVertexBuffer(IVertexBuffer* buffer) override;
    void setVertexStreams(IVertexBuffer* const* buffers, u32 count) override;
    void setIndexBuffer(IIndexBuffer* buffer) override;
    void setBlendFunc(BlendFactor source, BlendFactor destination) override;
    void setCullMode(CullMode mode) override;
    void setFillMode(FillMode mode) override;
    void setViewport(i32 x, i32 y, i32 width, i32 height) override;

    // This and the next two queries return a constant, not a measurement, so a caller cannot
    // budget memory with them.
    u32 getTextureMemory() const override { return 0; }
    u32 getVertexBufferMemory() const override { return 0; }
    u32 getIndexBufferMemory() const override { return 0; }

    void enableDepthBias(f32 slopeFactor, f32 constantBias, bool lines) override;
    void disableDepthBias(bool lines) override;
    void setVertexDeclaration(IVertexDeclaration* declaration) override;
    // Drops the cached pointer alone; Direct3D is not told and keeps the declaration it was last
    // given.
    void unsetVertexDeclaration() override { vertexDeclaration = nullptr; }
    void drawIndexedPrimitive(u32 count, u32 start, PrimitiveType type, u32 minVertex,
                              u32 vertexCount) override;
    Matrix4& getProjectionDepthMatrix(f32 nearDistance, f32 farDistance,
                                      Matrix4& out) const override;
    // Empty, so callers cannot rely on it to push queued commands to the GPU.
    void flush() override {}
    void setStereoEye(StereoEye eye) override;

    GpuVendor getVendor() const override { return vendor; }
    const char* getRendererName() const override { return rendererName.c_str(); }
    // Direct3D 9 puts pixel centres at whole coordinates but texel centres at halves, so
    // screen-aligned geometry shifts by half a pixel to map texels one to one. On a target 4
    // pixels wide, pixel 0 would otherwise sample u = 0, the edge of the first texel; shifted by
    // -0.5 it samples 0.5 / 4 = 0.125, its centre.
    f32 getTexelOffsetX() const override { return -0.5f; }
    f32 getTexelOffsetY() const override { return -0.5f; }
    const Matrix4* getTextureBiasMatrix() const override;

    IRenderWindow* createRenderWindow(RenderWindowDesc& desc) override;
    IRenderTexture* createRenderTexture(const RenderTextureDesc& desc) override;
    bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override;
    IShaderObject* createShaderObject(const CompiledProgram& program) override;
    ITextureObject* createTexture(const TextureObjectDesc& desc) override;
    IVertexBuffer* createVertexBuffer(const VertexBufferDesc& desc) override;
    IIndexBuffer* createIndexBuffer(const IndexBufferDesc& desc) override;
    IVertexDeclaration* createVertexDeclaration(const VertexDeclarationDesc& desc) override;

    void drawUserLines(const f32* positions, u32 positionStride, const f32* colors,
                       u32 colorStride, u32 lineCount, f32 lineWidth) override;
    void drawUserPoints(const f32* positions, u32 positionStride, const f32* colors,
                        u32 colorStride, u32 pointCount, f32 pointSize) override;
    void drawUserPrimitives(const f32* positions, u32 positionStride, const f32* colors,
                            u32 colorStride, PrimitiveType type, u32 vertexCount) override;

    // Indices for getDisplayMode run from 0 to one less than this count, which is 0 while modes is
    // empty.
    u32 getNumDisplayModes() const override { return static_cast<u32>(modes.size()); }
    void getDisplayMode(u32 index, u32& width, u32& height) const override;
    void getDesktopDisplayMode(u32& width, u32& height) const override;
    const char* getShaderPreamble() const override;
    void applyObliqueClipPlane(Matrix4& projection, const Plane& clipPlane) const override;

    // The listener part: nothing to release; a reset applies the cached state again. A
    // window that is being deleted detaches its listeners first: the device forgets it.
    void onDeviceLost() override;
    // A successful Reset puts Direct3D's states back to their defaults, so the cached copy is what
    // carries the callers' settings across it.
    bool onDeviceReset() override;
    bool restoreRenderState();
    // Sampler states go through the device, which skips values a sampler already holds.
    void setSamplerState(u32 unit, D3DSAMPLERSTATETYPE type, u32 value);

    // This and the next getter hand out the raw interface pointer without AddRef. A caller that
    // wants to keep it beyond the device's life has to take its own reference, and must not
    // Release a borrowed one.
    IDirect3D9* getDirect3D() const { return direct3D; }
    IDirect3DDevice9* getD3DDevice() const { return device; }
    // Null while there is no window, so callers have to check: D3D9RenderTexture registers for
    // reset notices only when it gets one.
    D3D9RenderWindow* getWindow() const { return window; }
    // A device object is being deleted: the cache forgets it wherever it is current.
    void forgetObject(const void* deleted);

private:
    // Every default means "not supported", so a query made before the caps are read errs towards
    // refusing a feature.
    struct Capabilities {
        bool scissorTest = false;
        bool autoMipmaps = false;
        bool floatTextures = false;
        bool dxt = false;
        bool volumeDxt = false;
        bool nonPowerOfTwo = false;
        u32 maxClipPlanes = 0;
        u32 maxTextureSize = 0;
        u32 maxAnisotropy = 0;
        u32 maxRenderTargets = 0;
        u32 maxStreams = 0;
        u32 maxVertexConstants = 0;
        u32 vertexShaderVersion = 0;
        u32 pixelShaderVersion = 0;
    };
    struct DisplayMode {
        u32 width;
        u32 height;
    };

    void readDisplayModes();
    void readDeviceCaps();
    bool formatPasses(D3DRESOURCETYPE type, D3DFORMAT format) const;
    void reportAdapter();
    void setRenderState(D3DRENDERSTATETYPE state, u32 value);
    // SetRenderState takes a DWORD, so a float state such as the slope-scaled depth bias has to
    // travel as its bit pattern: 1.0f goes as 0x3F800000, not as the integer 1.
    void setRenderStateFloat(D3DRENDERSTATETYPE state, f32 value);
    void applyScissor();
    void applyAlphaTest();
    void applyBlendFunc();
    void applyDepthBias();
    void applyViewport();
    void applyCullMode();
    void bindStreams();
    void unbindStreams(u32 from, u32 to);
    void beginTarget(IRenderTarget* target, i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                     const f32* clearColor, f32 clearDepth, bool scissoredClear);
    // Direct3D clips Clear to the current viewport, so clearing a whole target and clearing inside
    // the viewport are different cases that insideViewport tells apart.
    void clearRenderTarget(u32 clearFlags, const f32* clearColor, f32 clearDepth,
                           bool insideViewport);
    u32 largestStreamVertexCount() const;
    // Both counts are passed because neither gives the other without the type: 4 vertices make 4
    // points, 2 listed lines or 2 strip triangles.
    void drawUserVertices(const f32* positions, u32 positionStride, const f32* colors,
                          u32 colorStride, D3DPRIMITIVETYPE type, u32 primitiveCount,
                          u32 vertexCount);

    bool reportEnabled = false;
    u32 lastError = RenderErrorNone;
    IDirect3D9* direct3D = nullptr;
    IDirect3DDevice9* device = nullptr;
    std::string rendererName;
    GpuVendor vendor = GpuVendorAti;
    Capabilities caps;

    // The cached render state.
    i32 scissorRect[4] = {0, 0, 0, 0};
    bool scissorEnabled = false;
    bool depthTest = true;
    bool depthWrite = true;
    // An engine code, not a D3DCMPFUNC; toCompareFunction does the mapping. The same holds for
    // alphaFunction.
    u32 depthFunction = CompareLessEqual;
    // Four set bits, one per channel, so writing starts enabled for red, green, blue and alpha.
    // Direct3D numbers them 1, 2, 4 and 8, which add up to 0xF.
    u32 colorMask = 0xF;
    // With this function the alpha test passes whatever the reference is, so no pixel is rejected
    // by default.
    u32 alphaFunction = CompareAlways;
    f32 alphaReference = 0.0f;
    // Direct3D enables clip planes through one mask with bit n for plane n: planes 0 and 2
    // together give 1 + 4 = 5. Zero means no clipping by user planes.
    u32 clipPlaneMask = 0;
    f32 clipPlanes[StoredClipPlanes][4] = {};
    // One and zero make the result source * 1 + destination * 0, which overwrites the target as if
    // blending were off.
    u32 blendSource = BlendOne;
    u32 blendDestination = BlendZero;
    // Kept as the engine's code because toCullMode can swap the direction: the value to send may
    // change while the requested mode does not.
    u32 cullMode = CullBack;
    f32 depthBiasFactor = 0.0f;
    f32 depthBiasUnits = 0.0f;
    bool depthBiasLines = false;
    u32 fillMode = FillSolid;
    i32 viewport[4] = {0, 0, 1, 1};
    // Plain pointers with no ownership. A texture deleted while it is bound would dangle here,
    // which is why forgetObject has to run before the object goes.
    std::array<ITextureObject*, MaxTextureUnits> textures{};
    IShaderObject* vertexProgram = nullptr;
    IShaderObject* fragmentProgram = nullptr;
    IIndexBuffer* indexBuffer = nullptr;
    D3D9VertexDeclaration* vertexDeclaration = nullptr;
    std::vector<D3D9VertexBuffer*> streams; // reserved to the maximum vertex streams
    // Null outside a begin and end pair. It points at the IRenderTarget part of the object, so
    // comparisons need that same base address.
    IRenderTarget* currentTarget = nullptr;

    // What the Direct3D device holds (as far as known): states set to the value they
    // already have are not sent again. A reset makes everything unknown.
    std::array<u32, D3DRS_COUNT> sentRenderStates{};
    // A separate bit per state is needed because any u32, 0 included, can be a real value.
    // Clearing the bits is enough to force sending again; the old numbers in sentRenderStates may
    // stay.
    std::bitset<D3DRS_COUNT> knownRenderStates;
    // One slot for each pair of texture unit and sampler state, since Direct3D keeps a full set of
    // sampler states per unit.
    std::array<u32, MaxTextureUnits * D3DSAMP_COUNT> sentSamplerStates{};
    std::bitset<MaxTextureUnits * D3DSAMP_COUNT> knownSamplerStates;
    // Has no initialiser; its contents count only once knownViewport is true.
    D3DVIEWPORT9 sentViewport;
    bool knownViewport = false;

    D3D9RenderWindow* window = nullptr;
    std::vector<DisplayMode> modes;
    u32 desktopWidth = 0;
    u32 desktopHeight = 0;
};
