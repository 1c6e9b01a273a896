#pragma once

#include "base/3d/IRenderDevice.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A render device for tests: it implements the whole device contract without a GPU and keeps
// what it was given, so tests can check byte for byte what reaches a device: buffer and
// texture bytes (on the objects it creates), shader sources and parameter registers, render
// state, and every draw with the state it was made in. Calls that break the contract (a
// second lock, a declaration set over another, a register or unit out of range...) are
// carried out as far as they safely can and listed in violations.
//
// Capabilities come from caps and may be changed before the device is used.
struct RecordingCapabilities {
    bool shaders = true;
    bool scissorTest = true;
    bool autoMipmaps = true;
    bool floatTextures = true;
    bool dxtCompression = true;
    bool volumeCompression = false;
    bool nonPowerOfTwo = true;
    bool renderTextures = true;
    bool depthTextures = true;
    u32 maxClipPlanes = 6;
    u32 maxTextureUnits = 16;
    u32 maxTextureSize = 8192;
    u32 maxAnisotropy = 16;
    u32 maxRenderTargets = 4;
    u32 maxVertexStreams = 16;
    u32 vertexShaderVersion = 3;
    u32 fragmentShaderVersion = 3;
    u32 maxVertexShaderConstants = 256;
    u32 maxFragmentShaderConstants = 224;
    GpuVendor vendor = GpuVendorOther;
    std::string rendererName = "Recording Render Device";
    std::string shaderPreamble = "#define RENDER_DEVICE_RECORDING\n";
    std::vector<std::pair<u32, u32>> displayModes; // width, height
    std::pair<u32, u32> desktopMode{0, 0};
};

// Fixed-function state and bindings as the device holds them.
struct RecordedRenderState {
    IRenderTarget* target = nullptr; // current render target, none outside begin/end
    std::array<i32, 4> viewport{};   // x, y, width, height
    bool scissorTest = false;
    std::array<i32, 4> scissor{};
    bool depthTest = false;
    CompareFunction depthFunc = CompareLessEqual;
    bool depthWrite = true;
    std::array<bool, 4> colorWriteMask{true, true, true, true};
    CompareFunction alphaFunc = CompareAlways; // CompareAlways: alpha test off
    f32 alphaReference = 0.0f;
    u32 enabledClipPlanes = 0; // bit per plane index below 32
    std::vector<Plane> clipPlanes;
    BlendFactor blendSource = BlendOne; // (BlendOne, BlendZero): blending off
    BlendFactor blendDestination = BlendZero;
    CullMode cullMode = CullNone;
    FillMode fillMode = FillSolid;
    struct DepthBias {
        bool enabled = false;
        f32 slopeFactor = 0.0f;
        f32 constantBias = 0.0f;
    };
    DepthBias polygonDepthBias;
    DepthBias lineDepthBias;
    StereoEye stereoEye = StereoMono;
    std::vector<ITextureObject*> textures; // by unit
    IShaderObject* vertexProgram = nullptr;
    IShaderObject* fragmentProgram = nullptr;
    std::vector<IVertexBuffer*> streams;
    IIndexBuffer* indexBuffer = nullptr;
    IVertexDeclaration* declaration = nullptr;
};

enum class RecordedDrawKind { Indexed, UserPrimitives, UserLines, UserPoints };

// One draw and the state it was made in. User draws copy the caller's vertices (three
// position floats, and four colour floats when colours were given, per vertex).
struct RecordedDraw {
    RecordedDrawKind kind = RecordedDrawKind::Indexed;
    PrimitiveType type = PrimitiveTriangleList;
    u32 count = 0; // indices or vertices drawn
    u32 start = 0;
    u32 minVertex = 0;
    u32 vertexCount = 0;
    f32 lineWidthOrPointSize = 0.0f;
    std::vector<f32> positions;
    std::vector<f32> colors;
    RecordedRenderState state;
};

// One four-float register write of setShaderParameter, -Array or -MatrixParameter.
struct RecordedParameterWrite {
    bool fragment = false;
    u32 index = 0;
    std::array<f32, 4> value{};
};

struct RecordedClear {
    IRenderTarget* target = nullptr;
    u32 flags = 0;
    std::array<f32, 4> color{};
    f32 depth = 0.0f;
    bool scissored = false;
    std::array<i32, 4> viewport{}; // x, y, width, height of the target begun
};

struct RecordedCompile {
    std::string source;
    u32 sourceKind = 0;
    std::string entryPoint;
    bool fragment = false;
};

class RecordingRenderDevice : public IRenderDevice {
public:
    RecordingRenderDevice() = default;
    RecordingRenderDevice(const RecordingRenderDevice&) = delete;
    RecordingRenderDevice& operator=(const RecordingRenderDevice&) = delete;

    bool init(bool verbose) override;
    u32 getLastError() const override { return lastError; }

    bool supportsShaders() const override { return caps.shaders; }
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
    bool supportsDxtCompression() const override { return caps.dxtCompression; }
    bool supportsVolumeCompression() const override { return caps.volumeCompression; }
    bool supportsNonPowerOfTwo() const override { return caps.nonPowerOfTwo; }
    bool supportsRenderTextures() const override { return caps.renderTextures; }
    u32 getMaxTextureUnits() const override { return caps.maxTextureUnits; }
    u32 getMaxTextureSize() const override { return caps.maxTextureSize; }
    u32 getMaxAnisotropy() const override { return caps.maxAnisotropy; }
    void setTexture(u32 unit, ITextureObject* texture) override;
    ITextureObject* getTexture(u32 unit) const override;
    u32 getMaxRenderTargets() const override { return caps.maxRenderTargets; }
    bool supportsDepthTextures() const override { return caps.depthTextures; }
    bool isFormatSupported(PixelFormat colorFormat, bool withDepth,
                           DepthFormat depthFormat) override;
    void beginRenderTexture(IRenderTexture* target, i32 x, i32 y, i32 width, i32 height,
                            u32 clearFlags, const f32* clearColor, f32 clearDepth,
                            bool scissoredClear) override;
    void endRenderTexture() override;
    IRenderWindow* getRenderWindow() const override { return window; }
    void beginRenderWindow(i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                           const f32* clearColor, f32 clearDepth, bool scissoredClear) override;
    void endRenderWindow() override;
    void copyRenderTarget(IRenderTarget* source, i32 x, i32 y, i32 width, i32 height,
                          IRenderTarget* destination, i32 destX, i32 destY, i32 destWidth,
                          i32 destHeight) override;
    u32 getVertexShaderVersion() const override { return caps.vertexShaderVersion; }
    u32 getFragmentShaderVersion() const override { return caps.fragmentShaderVersion; }
    u32 getMaxVertexShaderConstants() const override { return caps.maxVertexShaderConstants; }
    u32 getMaxFragmentShaderConstants() const override { return caps.maxFragmentShaderConstants; }
    void setVertexProgram(IShaderObject* program) override;
    void setFragmentProgram(IShaderObject* program) override;
    void setShaderParameter(bool fragment, u32 index, const f32* value) override;
    void setShaderParameterArray(bool fragment, u32 firstIndex, const f32* values,
                                 u32 count) override;
    void setShaderMatrixParameter(bool fragment, u32 firstIndex, const Matrix4& matrix) override;
    u32 getMaxVertexStreams() const override { return caps.maxVertexStreams; }
    void setVertexBuffer(IVertexBuffer* buffer) override;
    void setVertexStreams(IVertexBuffer* const* buffers, u32 count) override;
    void setIndexBuffer(IIndexBuffer* buffer) override;
    void setBlendFunc(BlendFactor source, BlendFactor destination) override;
    void setCullMode(CullMode mode) override;
    void setFillMode(FillMode mode) override;
    void setViewport(i32 x, i32 y, i32 width, i32 height) override;
    u32 getTextureMemory() const override { return textureMemory; }
    u32 getVertexBufferMemory() const override { return vertexBufferMemory; }
    u32 getIndexBufferMemory() const override { return indexBufferMemory; }
    void enableDepthBias(f32 slopeFactor, f32 constantBias, bool lines) override;
    void disableDepthBias(bool lines) override;
    void setVertexDeclaration(IVertexDeclaration* declaration) override;
    void unsetVertexDeclaration() override;
    void drawIndexedPrimitive(u32 count, u32 start, PrimitiveType type, u32 minVertex,
                              u32 vertexCount) override;
    // The OpenGL depth projection.
    Matrix4& getProjectionDepthMatrix(f32 nearDistance, f32 farDistance,
                                      Matrix4& out) const override;
    void flush() override;
    void setStereoEye(StereoEye eye) override;
    GpuVendor getVendor() const override { return caps.vendor; }
    const char* getRendererName() const override { return caps.rendererName.c_str(); }
    f32 getTexelOffsetX() const override { return 0.0f; }
    f32 getTexelOffsetY() const override { return 0.0f; }
    // Maps x, y and z from -1..1 to 0..1, like the OpenGL device's.
    const Matrix4* getTextureBiasMatrix() const override;

    // One window: a second call returns the first (like the OpenGL device).
    IRenderWindow* createRenderWindow(RenderWindowDesc& desc) override;
    // Null and RenderErrorNoColorTexture without a colour texture.
    IRenderTexture* createRenderTexture(const RenderTextureDesc& desc) override;
    // Records the source; fails with failCompileWith when that is set, or with
    // RenderErrorShaderSourceKind for a kind other than Cg. The compiled bytes are the entry
    // point, a zero byte and the source.
    bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override;
    // A program that keeps the bytes and has the parameters of shaderParameters; null and
    // RenderErrorShaderCompile for an empty program.
    IShaderObject* createShaderObject(const CompiledProgram& program) override;
    ITextureObject* createTexture(const TextureObjectDesc& desc) override;
    IVertexBuffer* createVertexBuffer(const VertexBufferDesc& desc) override;
    IIndexBuffer* createIndexBuffer(const IndexBufferDesc& desc) override;
    IVertexDeclaration* createVertexDeclaration(const VertexDeclarationDesc& desc) override;
    void drawUserLines(const f32* positions, u32 positionStride, const f32* colors, u32 colorStride,
                       u32 lineCount, f32 lineWidth) override;
    void drawUserPoints(const f32* positions, u32 positionStride, const f32* colors,
                        u32 colorStride, u32 pointCount, f32 pointSize) override;
    void drawUserPrimitives(const f32* positions, u32 positionStride, const f32* colors,
                            u32 colorStride, PrimitiveType type, u32 vertexCount) override;
    u32 getNumDisplayModes() const override;
    void getDisplayMode(u32 index, u32& width, u32& height) const override;
    void getDesktopDisplayMode(u32& width, u32& height) const override;
    const char* getShaderPreamble() const override { return caps.shaderPreamble.c_str(); }
    // Leaves the matrix as it is.
    void applyObliqueClipPlane(Matrix4& projection, const Plane& clipPlane) const override;

    // A four-float register of the vertex or fragment constants (zero until written).
    std::array<f32, 4> getRegister(bool fragment, u32 index) const;

    // Drops the calls, draws, clears and register writes recorded so far. Their storage is kept
    // for the next records, so a device that forgets after every frame stops allocating once
    // it has seen its largest frame.
    void forgetRecords();

    // Used by the objects this device creates.
    void addViolation(std::string what);
    void objectCreated() { ++liveObjects; }
    void objectDestroyed() { --liveObjects; }

    RecordingCapabilities caps;
    // Parameters that every shader object created from now on reports: name, register.
    std::vector<std::pair<std::string, u32>> shaderParameters;
    u32 failCompileWith = RenderErrorNone; // a RenderError code to make compiles fail

    bool initialized = false;
    bool verbose = false;
    RecordedRenderState state;
    // Names of the state, target and draw calls, in order (views of string literals).
    std::vector<std::string_view> calls;
    std::vector<RecordedDraw> draws;
    std::vector<RecordedClear> clears;
    std::vector<RecordedCompile> compiles;
    std::vector<RecordedParameterWrite> parameterWrites;
    std::vector<std::string> violations;
    u32 liveObjects = 0; // objects created and not yet deleted (the window included)
    u32 textureMemory = 0;
    u32 vertexBufferMemory = 0;
    u32 indexBufferMemory = 0;

private:
    void note(std::string_view call) { calls.push_back(call); }
    // A draw at the end of draws, in the storage of a forgotten one when there is one.
    RecordedDraw& newDraw(RecordedDrawKind kind, PrimitiveType type, u32 count);
    void beginTarget(IRenderTarget* target, i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                     const f32* clearColor, f32 clearDepth, bool scissoredClear);
    void writeRegister(bool fragment, u32 index, const f32* value);
    void recordUserDraw(RecordedDrawKind kind, const f32* positions, u32 positionStride,
                        const f32* colors, u32 colorStride, PrimitiveType type, u32 vertexCount,
                        f32 size);
    void ensureUnits();

    IRenderWindow* window = nullptr;
    u32 lastError = RenderErrorNone;
    std::vector<f32> vertexRegisters;
    std::vector<f32> fragmentRegisters;
    std::vector<RecordedDraw> forgottenDraws; // kept for their vectors' storage
};
