#pragma once

#include "base/3d/BufferDesc.h"
#include "base/3d/RenderTextureDesc.h"
#include "base/3d/RenderTypes.h"
#include "base/3d/RenderWindowDesc.h"
#include "base/3d/ShaderProgramDesc.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/3d/VertexDeclarationDesc.h"
#include "base/image/PixelFormat.h"
#include "base/util/MathTypes.h"

class IIndexBuffer;
class IRenderTarget;
class IRenderTexture;
class IRenderWindow;
class IShaderObject;
class ITextureObject;
class IVertexBuffer;
class IVertexDeclaration;

// The one drawing interface of the engine. Every object a device creates belongs to the
// caller, who deletes it; the device must outlive all of them. The device and its objects
// are used from the main thread only.
//
// Order of use: init, createRenderWindow, then the queries and creation operations. A frame:
// beginRenderWindow, state and draws (render textures between beginRenderTexture and
// endRenderTexture), endRenderWindow, then the window's swapBuffers.
class IRenderDevice {
public:
    virtual ~IRenderDevice() = default;

    // Prepares the device before any window exists; verbose writes the system report and
    // capability messages to the log.
    virtual bool init(bool verbose) = 0;
    // RenderError code of the last failed creation or compile call.
    virtual u32 getLastError() const = 0;

    virtual bool supportsShaders() const = 0;
    virtual bool supportsScissorTest() const = 0;
    // Rectangles have their origin at the top-left corner of the current target.
    virtual void enableScissorTest(i32 x, i32 y, i32 width, i32 height) = 0;
    virtual void disableScissorTest() = 0; // the scissor rectangle returns to the viewport

    virtual void enableDepthTest() = 0;
    virtual void disableDepthTest() = 0;
    virtual void setDepthFunc(CompareFunction function) = 0;
    virtual void enableDepthWrite() = 0;
    virtual void disableDepthWrite() = 0;
    virtual void setColorWriteMask(bool red, bool green, bool blue, bool alpha) = 0;
    // CompareAlways switches alpha testing off; any other function enables it.
    virtual void setAlphaTest(CompareFunction function, f32 reference) = 0;

    virtual u32 getMaxClipPlanes() const = 0;
    virtual void enableClipPlane(u32 index) = 0;
    virtual void disableClipPlane(u32 index) = 0;
    // Points with a negative distance to the plane are clipped.
    virtual void setClipPlane(u32 index, const Plane& plane) = 0;

    virtual bool supportsAutoMipmaps() const = 0;
    virtual bool supportsFloatTextures() const = 0;
    virtual bool supportsDxtCompression() const = 0;
    virtual bool supportsVolumeCompression() const = 0;
    virtual bool supportsNonPowerOfTwo() const = 0;
    virtual bool supportsRenderTextures() const = 0;
    virtual u32 getMaxTextureUnits() const = 0;
    virtual u32 getMaxTextureSize() const = 0;
    virtual u32 getMaxAnisotropy() const = 0;
    // Units at or above getMaxTextureUnits are ignored by setTexture and give null here.
    virtual void setTexture(u32 unit, ITextureObject* texture) = 0;
    virtual ITextureObject* getTexture(u32 unit) const = 0;
    virtual u32 getMaxRenderTargets() const = 0; // colour attachments usable at once
    virtual bool supportsDepthTextures() const = 0;
    // Whether a render texture of colorFormat (with a depth buffer of depthFormat when
    // withDepth) can be rendered into; for a depth pixel format without depth, whether depth
    // textures of that format can be render targets.
    virtual bool isFormatSupported(PixelFormat colorFormat, bool withDepth,
                                   DepthFormat depthFormat) = 0;

    // Make the target current, set the viewport and clear what clearFlags (ClearFlags) asks:
    // colour from four floats (none: 0, 0, 0, 1), depth to clearDepth, restricted to the
    // viewport when scissoredClear is set.
    virtual void beginRenderTexture(IRenderTexture* target, i32 x, i32 y, i32 width, i32 height,
                                    u32 clearFlags, const f32* clearColor, f32 clearDepth,
                                    bool scissoredClear) = 0;
    virtual void endRenderTexture() = 0; // no target is current afterwards
    virtual IRenderWindow* getRenderWindow() const = 0;
    virtual void beginRenderWindow(i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                                   const f32* clearColor, f32 clearDepth, bool scissoredClear) = 0;
    virtual void endRenderWindow() = 0;
    // Copies a rectangle of source into destination, scaled when the sizes differ.
    virtual void copyRenderTarget(IRenderTarget* source, i32 x, i32 y, i32 width, i32 height,
                                  IRenderTarget* destination, i32 destX, i32 destY, i32 destWidth,
                                  i32 destHeight) = 0;

    // Shader models: 0 none, 1 basic programs, 2 and 3 the higher models.
    virtual u32 getVertexShaderVersion() const = 0;
    virtual u32 getFragmentShaderVersion() const = 0;
    // Four-float constant registers.
    virtual u32 getMaxVertexShaderConstants() const = 0;
    virtual u32 getMaxFragmentShaderConstants() const = 0;
    // Setting the current program again does nothing.
    virtual void setVertexProgram(IShaderObject* program) = 0;
    virtual void setFragmentProgram(IShaderObject* program) = 0;
    // Four floats to constant register index of the current vertex (fragment false) or
    // fragment program.
    virtual void setShaderParameter(bool fragment, u32 index, const f32* value) = 0;
    // count consecutive registers, four floats each.
    virtual void setShaderParameterArray(bool fragment, u32 firstIndex, const f32* values,
                                         u32 count) = 0;
    // Four consecutive registers holding the matrix's rows, row 0 in firstIndex.
    virtual void setShaderMatrixParameter(bool fragment, u32 firstIndex, const Matrix4& matrix) = 0;

    virtual u32 getMaxVertexStreams() const = 0;
    virtual void setVertexBuffer(IVertexBuffer* buffer) = 0; // stream 0, or none
    // Streams 0 to count - 1 (at most getMaxVertexStreams).
    virtual void setVertexStreams(IVertexBuffer* const* buffers, u32 count) = 0;
    virtual void setIndexBuffer(IIndexBuffer* buffer) = 0;
    // (BlendOne, BlendZero) switches blending off; any other pair enables it.
    virtual void setBlendFunc(BlendFactor source, BlendFactor destination) = 0;
    // The faces culled are swapped while the current target inverts face culling.
    virtual void setCullMode(CullMode mode) = 0;
    virtual void setFillMode(FillMode mode) = 0;
    // Does nothing when no target is current.
    virtual void setViewport(i32 x, i32 y, i32 width, i32 height) = 0;

    // Bytes of live device objects as the device counts them (0 without counters).
    virtual u32 getTextureMemory() const = 0;
    virtual u32 getVertexBufferMemory() const = 0;
    virtual u32 getIndexBufferMemory() const = 0;

    // Offsets the depth of filled polygons, or of lines when lines is set.
    virtual void enableDepthBias(f32 slopeFactor, f32 constantBias, bool lines) = 0;
    virtual void disableDepthBias(bool lines) = 0;
    // The declaration binds the elements of the current streams; unset it before setting
    // another.
    virtual void setVertexDeclaration(IVertexDeclaration* declaration) = 0;
    virtual void unsetVertexDeclaration() = 0;
    // With an index buffer: count indices from index start, whose values lie in minVertex to
    // minVertex + vertexCount - 1 (vertexCount 0: no range given); without one: count
    // vertices from vertex start. Nothing is drawn without a vertex declaration.
    virtual void drawIndexedPrimitive(u32 count, u32 start, PrimitiveType type, u32 minVertex,
                                      u32 vertexCount) = 0;
    // The device's depth part of a perspective projection; returns out.
    virtual Matrix4& getProjectionDepthMatrix(f32 nearDistance, f32 farDistance,
                                              Matrix4& out) const = 0;
    virtual void flush() = 0; // hands queued commands to the driver
    virtual void setStereoEye(StereoEye eye) = 0;

    virtual GpuVendor getVendor() const = 0;
    virtual const char* getRendererName() const = 0;
    // Offset that maps texel centres to pixel centres.
    virtual f32 getTexelOffsetX() const = 0;
    virtual f32 getTexelOffsetY() const = 0;
    // Constant matrix from clip coordinates to texture coordinates.
    virtual const Matrix4* getTextureBiasMatrix() const = 0;

    // Creates the one window and makes it the current target when none is; null on failure.
    // A device may write back a fullscreen size it had to change.
    virtual IRenderWindow* createRenderWindow(RenderWindowDesc& desc) = 0;
    // The creation operations return null and set the error code on failure.
    virtual IRenderTexture* createRenderTexture(const RenderTextureDesc& desc) = 0;
    // On success out holds the program in the device's own format; a failed compile leaves
    // it empty.
    virtual bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) = 0;
    virtual IShaderObject* createShaderObject(const CompiledProgram& program) = 0;
    virtual ITextureObject* createTexture(const TextureObjectDesc& desc) = 0;
    virtual IVertexBuffer* createVertexBuffer(const VertexBufferDesc& desc) = 0;
    virtual IIndexBuffer* createIndexBuffer(const IndexBufferDesc& desc) = 0;
    virtual IVertexDeclaration* createVertexDeclaration(const VertexDeclarationDesc& desc) = 0;

    // Drawing from caller memory: positions three floats per vertex, colours (optional) four
    // floats per vertex, strides in bytes.
    virtual void drawUserLines(const f32* positions, u32 positionStride, const f32* colors,
                               u32 colorStride, u32 lineCount, f32 lineWidth) = 0;
    virtual void drawUserPoints(const f32* positions, u32 positionStride, const f32* colors,
                                u32 colorStride, u32 pointCount, f32 pointSize) = 0;
    virtual void drawUserPrimitives(const f32* positions, u32 positionStride, const f32* colors,
                                    u32 colorStride, PrimitiveType type, u32 vertexCount) = 0;

    virtual u32 getNumDisplayModes() const = 0;
    // An index at or past the count gives 0 x 0.
    virtual void getDisplayMode(u32 index, u32& width, u32& height) const = 0;
    virtual void getDesktopDisplayMode(u32& width, u32& height) const = 0;
    // Text the shader builder puts in front of every shader source.
    virtual const char* getShaderPreamble() const = 0;
    // Changes projection in place so that its near plane becomes clipPlane (view space).
    virtual void applyObliqueClipPlane(Matrix4& projection, const Plane& clipPlane) const = 0;
};
