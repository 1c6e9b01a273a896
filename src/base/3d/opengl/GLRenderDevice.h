#pragma once

#include "base/3d/IRenderDevice.h"
#include "base/3d/opengl/GLFunctions.h"
#include "platform/cg/IShaderCompiler.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class GLRenderTargetManager;
class GLRenderWindow;
class GLShader;

// The OpenGL render device. Every OpenGL call goes through the function table, filled at
// start-up by name through the function loader (the platform's, or one a test installs).
// The device keeps a copy of the render state and skips calls that would not change it.
class GLRenderDevice : public IRenderDevice {
public:
    // Colour pixel format and depth bits that render textures can use together.
    struct TargetFormat {
        PixelFormat color;
        u32 depthBits;
        bool operator<(const TargetFormat& other) const;
    };

    explicit GLRenderDevice(GLProcLoader platformLoader);
    GLRenderDevice(const GLRenderDevice&) = delete;
    GLRenderDevice& operator=(const GLRenderDevice&) = delete;
    // The window is not deleted here: the shell deletes it before the device.
    ~GLRenderDevice() override;

    // Tests hand every device made afterwards their own loader; null restores the platform's.
    static void setFunctionLoaderOverride(GLProcLoader loader);

    // Makes the shader compiler at start-up; null with errorString set when it cannot.
    using ShaderCompilerFactory = std::unique_ptr<IShaderCompiler> (*)(std::string& errorString);
    // Tests hand devices started afterwards their own compiler; null restores the platform's.
    static void setShaderCompilerFactoryOverride(ShaderCompilerFactory factory);

    const GLFunctions& functions() const { return gl; }
    IRenderTarget* getCurrentTarget() const { return currentTarget; }
    // Binds target's framebuffer (the window's for a target that is not a render texture).
    void bindTarget(IRenderTarget* target);
    // The window is being deleted: the device drops every record of it.
    void forgetWindow(GLRenderWindow* deleted);
    // A device object is being deleted: the device forgets it wherever it is current, so
    // that a new object at the same address is bound when set.
    void forgetObject(const void* deleted);
    bool isCurrentProgram(const IShaderObject* program) const {
        return program == vertexProgram || program == fragmentProgram;
    }

    // The one scratch buffer of locks: null when it is in use or smaller than size.
    u8* acquireScratch(u32 size);
    void releaseScratch(u8* buffer);
    void countVertexBufferMemory(u32 bytes, bool added);
    void countIndexBufferMemory(u32 bytes, bool added);
    static constexpr u32 ScratchSize = 17072128;

    // Textures and render targets.
    void countTextureMemory(u32 bytes, bool added);
    // A colour format and depth bits (0: none) that render textures can use together.
    void addSupportedTargetFormat(PixelFormat color, u32 depthBits);
    // The OpenGL draw buffer of the stereo eye: window copies read from it.
    GLenum getDrawBuffer() const { return drawBuffer; }
    // Binds the window's framebuffer through the window.
    void bindWindow();
    // Makes previous the current target again (binding it) after drawing into another one.
    void restoreTarget(IRenderTarget* previous);
    // Null until the start-up has made it.
    GLRenderTargetManager* getRenderTargetManager() const { return renderTargetManager.get(); }

    bool init(bool verboseReport) override;
    u32 getLastError() const override { return lastError; }

    bool supportsShaders() const override { return true; }
    bool supportsScissorTest() const override { return true; }
    void enableScissorTest(i32 x, i32 y, i32 width, i32 height) override;
    void disableScissorTest() override;
    void enableDepthTest() override;
    void disableDepthTest() override;
    void setDepthFunc(CompareFunction function) override;
    void enableDepthWrite() override;
    void disableDepthWrite() override;
    void setColorWriteMask(bool red, bool green, bool blue, bool alpha) override;
    void setAlphaTest(CompareFunction function, f32 reference) override;
    u32 getMaxClipPlanes() const override { return maxClipPlanes; }
    void enableClipPlane(u32 index) override;
    void disableClipPlane(u32 index) override;
    void setClipPlane(u32 index, const Plane& plane) override;
    bool supportsAutoMipmaps() const override { return autoMipmaps; }
    bool supportsFloatTextures() const override { return floatTextures; }
    bool supportsDxtCompression() const override { return dxtCompression; }
    bool supportsVolumeCompression() const override { return volumeCompression; }
    bool supportsNonPowerOfTwo() const override { return nonPowerOfTwo; }
    bool supportsRenderTextures() const override { return renderTextures; }
    u32 getMaxTextureUnits() const override { return maxTextureUnits; }
    u32 getMaxTextureSize() const override { return maxTextureSize; }
    u32 getMaxAnisotropy() const override { return maxAnisotropy; }
    void setTexture(u32 unit, ITextureObject* texture) override;
    ITextureObject* getTexture(u32 unit) const override;
    u32 getMaxRenderTargets() const override { return maxRenderTargets; }
    bool supportsDepthTextures() const override { return depthTextures; }
    bool isFormatSupported(PixelFormat color, bool withDepth, DepthFormat depth) override;

    void beginRenderTexture(IRenderTexture* target, i32 x, i32 y, i32 width, i32 height,
                            u32 clearFlags, const f32* clearColor, f32 clearDepthValue,
                            bool scissoredClear) override;
    void endRenderTexture() override { currentTarget = nullptr; }
    IRenderWindow* getRenderWindow() const override;
    void beginRenderWindow(i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                           const f32* clearColor, f32 clearDepthValue,
                           bool scissoredClear) override;
    void endRenderWindow() override { currentTarget = nullptr; }
    void copyRenderTarget(IRenderTarget* source, i32 x, i32 y, i32 width, i32 height,
                          IRenderTarget* destination, i32 destX, i32 destY, i32 destWidth,
                          i32 destHeight) override;

    u32 getVertexShaderVersion() const override { return vertexShaderVersion; }
    u32 getFragmentShaderVersion() const override { return fragmentShaderVersion; }
    u32 getMaxVertexShaderConstants() const override { return maxVertexConstants; }
    u32 getMaxFragmentShaderConstants() const override { return maxFragmentConstants; }
    void setVertexProgram(IShaderObject* program) override;
    void setFragmentProgram(IShaderObject* program) override;
    void setShaderParameter(bool fragment, u32 index, const f32* value) override;
    void setShaderParameterArray(bool fragment, u32 firstIndex, const f32* values,
                                 u32 count) override;
    void setShaderMatrixParameter(bool fragment, u32 firstIndex, const Matrix4& matrix) override;

    u32 getMaxVertexStreams() const override { return MaxStreams; }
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
    Matrix4& getProjectionDepthMatrix(f32 nearDistance, f32 farDistance,
                                      Matrix4& out) const override;
    void flush() override;
    void setStereoEye(StereoEye eye) override;

    GpuVendor getVendor() const override { return vendor; }
    const char* getRendererName() const override;
    f32 getTexelOffsetX() const override { return 0.0f; }
    f32 getTexelOffsetY() const override { return 0.0f; }
    const Matrix4* getTextureBiasMatrix() const override;

    IRenderTexture* createRenderTexture(const RenderTextureDesc& desc) override;
    bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override;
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

    const char* getShaderPreamble() const override;
    void applyObliqueClipPlane(Matrix4& projection, const Plane& clipPlane) const override;

    static constexpr u32 MaxStreams = 4;
    static constexpr u32 MaxTextureUnits = 8;

protected:
    // The OpenGL start-up, run once with the window's context current; false on failure
    // (logged).
    bool initGL();
    // The window the device draws into; the device does not own it.
    void setWindow(GLRenderWindow* newWindow);
    GLRenderWindow* getWindow() const { return window; }
    bool isInitialized() const { return initialized; }
    bool isVerbose() const { return verbose; }
    // Deletes the render-target manager and its OpenGL objects; a device whose context ends
    // before the base destructor runs calls it first.
    void releaseRenderTargets();

private:
    bool hasExtension(const char* name) const;
    bool versionAtLeast(u32 major, u32 minor) const;
    void writeSystemReport() const;
    bool checkRequirements();
    void readProgramLimits();
    void readFragmentProgramLimits() const;
    void applyFixedState() const;
    void beginTarget(IRenderTarget* target, i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                     const f32* clearColor, f32 clearDepthValue, bool scissoredClear);
    void clear(u32 clearFlags, const f32* clearColor, f32 clearDepthValue, bool scissoredClear);
    // Makes the render-target manager and learns what can be rendered into.
    void startRenderTargets();
    std::string readString(GLenum name) const;
    GLint readInteger(GLenum name) const;

    // Shader programs.
    bool createShaderCompiler();
    bool selectShaderProfile(bool fragment, ShaderProfile& profile) const;
    GLShader* currentProgram(bool fragment) const;

    GLProcLoader loader;
    GLFunctions gl;
    std::string extensions;
    u32 versionMajor = 0;
    u32 versionMinor = 0;

    u32 lastError = 0;
    bool verbose = false;
    bool initialized = false;
    GLRenderWindow* window = nullptr;
    u32 maxClipPlanes = 0;
    bool depthWrite = true;
    f32 clearDepth = 1.0f;
    CompareFunction depthFunc = CompareLess;
    bool colorWriteMask[4] = {true, true, true, true};
    BlendFactor blendSource = BlendOne;
    BlendFactor blendDestination = BlendZero;
    bool autoMipmaps = false;
    bool floatTextures = false;
    bool dxtCompression = false;
    bool volumeCompression = false;
    bool nonPowerOfTwo = false;
    bool renderTextures = false;
    bool framebufferBlit = false;
    u32 maxTextureUnits = 0;
    u32 maxTextureSize = 0;
    u32 maxAnisotropy = 1;
    u32 maxRenderTargets = 1;
    bool depthTextures = false;
    std::set<TargetFormat> supportedTargetFormats;
    IRenderTarget* currentTarget = nullptr;
    FillMode fillMode = FillSolid;
    IShaderObject* vertexProgram = nullptr;
    IShaderObject* fragmentProgram = nullptr;
    u32 vertexShaderVersion = 0;
    u32 fragmentShaderVersion = 0;
    u32 maxVertexConstants = 0;
    u32 maxFragmentConstants = 0;
    bool vertexProgramSupported = false;
    bool nvVertexProgram2Option = false;
    bool nvVertexProgram3 = false;
    bool fragmentProgramSupported = false;
    std::unique_ptr<IShaderCompiler> shaderCompiler; // the compiler "context" of start-up
    std::vector<std::string> vertexCompilerOptions;
    std::vector<std::string> fragmentCompilerOptions;
    i32 viewport[4] = {0, 0, 0, 0};
    f32 pointSize = 1.0f;
    GpuVendor vendor = GpuVendorOther;
    GLenum drawBuffer = GL_BACK;
    CullMode cullMode = CullBack;
    std::string rendererName;
    IVertexBuffer* streams[MaxStreams] = {};
    IIndexBuffer* indexBuffer = nullptr;
    IVertexDeclaration* vertexDeclaration = nullptr;
    std::unique_ptr<u8[]> scratch;
    bool scratchInUse = false;
    u32 textureMemory = 0;
    u32 vertexBufferMemory = 0;
    u32 indexBufferMemory = 0;

    // Textures and render targets.
    ITextureObject* unitTextures[MaxTextureUnits] = {};
    GLenum unitTargets[MaxTextureUnits] = {}; // the target enabled on each unit, 0 for none
    std::unique_ptr<GLRenderTargetManager> renderTargetManager;
};

// Vendor of a GL_VENDOR string: "NVIDIA" anywhere gives NVIDIA; "ATI" as a word of its own
// gives ATI (not the "ati" inside "Corporation"); both without regard to case.
GpuVendor gpuVendorFromString(const char* vendorString);
// Whether the space-separated list holds name as one whole word (with case).
bool extensionListHas(const char* list, const char* name);
// Reads "major.minor[.release] ..." of a GL_VERSION string; false when it is not one.
bool parseGLVersion(const char* version, u32& major, u32& minor);
