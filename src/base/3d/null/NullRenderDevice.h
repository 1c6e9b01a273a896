#pragma once

#include "base/3d/IRenderDevice.h"

// A render device that draws nothing: it accepts every state and draw call and hands out
// placeholder objects whose sizes, capabilities and memory totals callers can rely on, so
// that scene loading, materials and geometry run unchanged without a graphics driver.
class NullRenderDevice : public IRenderDevice {
public:
    NullRenderDevice() = default;
    NullRenderDevice(const NullRenderDevice&) = delete;
    NullRenderDevice& operator=(const NullRenderDevice&) = delete;

    // Does not delete the render window: the shell owns it.
    ~NullRenderDevice() override = default;

    // Stores the report flag and, when set, writes the report to the log.
    bool init(bool verbose) override;
    u32 getLastError() const override { return lastError; }

    bool supportsShaders() const override { return false; }
    bool supportsScissorTest() const override { return true; }
    void enableScissorTest(i32, i32, i32, i32) override {}
    void disableScissorTest() override {}
    void enableDepthTest() override {}
    void disableDepthTest() override {}
    void setDepthFunc(CompareFunction) override {}
    void enableDepthWrite() override {}
    void disableDepthWrite() override {}
    void setColorWriteMask(bool, bool, bool, bool) override {}
    void setAlphaTest(CompareFunction, f32) override {}
    u32 getMaxClipPlanes() const override { return 1024; }
    void enableClipPlane(u32) override {}
    void disableClipPlane(u32) override {}
    void setClipPlane(u32, const Plane&) override {}
    bool supportsAutoMipmaps() const override { return true; }
    bool supportsFloatTextures() const override { return true; }
    bool supportsDxtCompression() const override { return true; }
    bool supportsVolumeCompression() const override { return true; }
    bool supportsNonPowerOfTwo() const override { return true; }
    bool supportsRenderTextures() const override { return true; }
    u32 getMaxTextureUnits() const override { return 256; }
    u32 getMaxTextureSize() const override { return 65536; }
    u32 getMaxAnisotropy() const override { return 256; }
    void setTexture(u32, ITextureObject*) override {}
    ITextureObject* getTexture(u32) const override { return nullptr; }
    u32 getMaxRenderTargets() const override { return 32; }
    bool supportsDepthTextures() const override { return true; }
    bool isFormatSupported(PixelFormat, bool, DepthFormat) override { return true; }
    void beginRenderTexture(IRenderTexture*, i32, i32, i32, i32, u32, const f32*, f32,
                            bool) override {}
    void endRenderTexture() override {}
    IRenderWindow* getRenderWindow() const override { return window; }
    void beginRenderWindow(i32, i32, i32, i32, u32, const f32*, f32, bool) override {}
    void endRenderWindow() override {}
    void copyRenderTarget(IRenderTarget*, i32, i32, i32, i32, IRenderTarget*, i32, i32, i32,
                          i32) override {}
    u32 getVertexShaderVersion() const override { return 3; }
    u32 getFragmentShaderVersion() const override { return 2; }
    u32 getMaxVertexShaderConstants() const override { return 65536; }
    u32 getMaxFragmentShaderConstants() const override { return 65536; }
    void setVertexProgram(IShaderObject*) override {}
    void setFragmentProgram(IShaderObject*) override {}
    void setShaderParameter(bool, u32, const f32*) override {}
    void setShaderParameterArray(bool, u32, const f32*, u32) override {}
    void setShaderMatrixParameter(bool, u32, const Matrix4&) override {}
    u32 getMaxVertexStreams() const override { return 32; }
    void setVertexBuffer(IVertexBuffer*) override {}
    void setVertexStreams(IVertexBuffer* const*, u32) override {}
    void setIndexBuffer(IIndexBuffer*) override {}
    void setBlendFunc(BlendFactor, BlendFactor) override {}
    void setCullMode(CullMode) override {}
    void setFillMode(FillMode) override {}
    void setViewport(i32, i32, i32, i32) override {}
    u32 getTextureMemory() const override { return textureMemory; }
    u32 getVertexBufferMemory() const override { return vertexBufferMemory; }
    u32 getIndexBufferMemory() const override { return indexBufferMemory; }
    void enableDepthBias(f32, f32, bool) override {}
    void disableDepthBias(bool) override {}
    void setVertexDeclaration(IVertexDeclaration*) override {}
    void unsetVertexDeclaration() override {}
    void drawIndexedPrimitive(u32, u32, PrimitiveType, u32, u32) override {}
    // The same depth projection as the OpenGL device gives.
    Matrix4& getProjectionDepthMatrix(f32 nearDistance, f32 farDistance,
                                      Matrix4& out) const override;
    void flush() override {}
    void setStereoEye(StereoEye) override {}
    GpuVendor getVendor() const override { return GpuVendorNone; }
    const char* getRendererName() const override { return "Null Render Device"; }
    f32 getTexelOffsetX() const override { return 0.0f; }
    f32 getTexelOffsetY() const override { return 0.0f; }
    // The identity.
    const Matrix4* getTextureBiasMatrix() const override;

    // A new window, stored as the device's window (a second call replaces the stored one).
    IRenderWindow* createRenderWindow(RenderWindowDesc& desc) override;
    IRenderTexture* createRenderTexture(const RenderTextureDesc& desc) override;
    // Succeeds with an empty program, which createShaderObject accepts.
    bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override;
    IShaderObject* createShaderObject(const CompiledProgram& program) override;
    // Null (and an "Error: " line) when the texture's bytes do not fit the 32-bit counter.
    ITextureObject* createTexture(const TextureObjectDesc& desc) override;
    IVertexBuffer* createVertexBuffer(const VertexBufferDesc& desc) override;
    IIndexBuffer* createIndexBuffer(const IndexBufferDesc& desc) override;
    // Null (and an "Error: " line) for an element of unknown type or on a stream past the
    // stream count, or more streams than getMaxVertexStreams.
    IVertexDeclaration* createVertexDeclaration(const VertexDeclarationDesc& desc) override;
    void drawUserLines(const f32*, u32, const f32*, u32, u32, f32) override {}
    void drawUserPoints(const f32*, u32, const f32*, u32, u32, f32) override {}
    void drawUserPrimitives(const f32*, u32, const f32*, u32, PrimitiveType, u32) override {}
    u32 getNumDisplayModes() const override { return 0; }
    void getDisplayMode(u32, u32& width, u32& height) const override { width = height = 0; }
    void getDesktopDisplayMode(u32& width, u32& height) const override { width = height = 0; }
    const char* getShaderPreamble() const override { return ""; }
    void applyObliqueClipPlane(Matrix4&, const Plane&) const override {}

    bool isVerbose() const { return verbose; }

protected:
    // The window kind this device makes.
    virtual IRenderWindow* makeRenderWindow();

private:
    bool verbose = false;
    IRenderWindow* window = nullptr; // owned by the shell
    u32 textureMemory = 0;
    u32 vertexBufferMemory = 0;
    u32 indexBufferMemory = 0;
    u32 lastError = RenderErrorNone; // nothing here fails in a way that sets it
};
