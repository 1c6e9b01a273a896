/*
 * Turns a stream of render calls into a list of draws that can be compared between devices.
 * Setters keep the latest programs, parameter values and textures, and each draw copies that state
 * into an entry of draws before it is handed on. Objects get their readable names when they are
 * created, so shaders, textures and compiled programs must come from this device and not from the
 * wrapped one. Programs have to be set before their parameters, because a register is turned into
 * a name at the moment its value arrives.
 */
#pragma once

// A render device that hands every call to another device and records, for each draw,
// what a frame means independently of the device: the programs by entry point and source,
// the parameter values by name (through the programs' own parameter tables) and the
// textures bound by sampler name. Two devices given the same frame must record the same.

#include "base/3d/IRenderDevice.h"
#include "base/3d/IShaderObject.h"

#include <map>
#include <string>
#include <vector>

// Holds text and numbers but no pointers, so entries made over different devices can be compared
// directly.
struct RecordedFrameDraw {
    // Starts with the kind of draw. Primitive types appear as their numeric values.
    std::string call; // the draw and its arguments
    std::string vertexProgram;
    std::string fragmentProgram;
    // One entry holds the four floats of one register. Values are compared exactly, without
    // tolerance.
    std::map<std::string, std::vector<f32>> parameters; // "v:name" or "f:name"
    std::map<std::string, std::string> textures;        // sampler name to texture
    bool operator==(const RecordedFrameDraw&) const = default;
};

// The wrapped device is neither owned nor released here and must outlive this object. Objects it
// creates are passed through unwrapped, so calls made on them directly are not recorded.
class FrameRecordingDevice : public IRenderDevice {
public:
    explicit FrameRecordingDevice(IRenderDevice& target) : inner(target) {}

    // Grows by one entry per draw and is not cleared here. A caller who wants a single frame has
    // to empty it first.
    std::vector<RecordedFrameDraw> draws;

    bool init(bool verbose) override { return inner.init(verbose); }
    u32 getLastError() const override { return inner.getLastError(); }
    bool supportsShaders() const override { return inner.supportsShaders(); }
    bool supportsScissorTest() const override { return inner.supportsScissorTest(); }
    void enableScissorTest(i32 x, i32 y, i32 w, i32 h) override { inner.enableScissorTest(x, y, w, h); }
    void disableScissorTest() override { inner.disableScissorTest(); }
    void enableDepthTest() override { inner.enableDepthTest(); }
    void disableDepthTest() override { inner.disableDepthTest(); }
    void setDepthFunc(CompareFunction f) override { inner.setDepthFunc(f); }
    void enableDepthWrite() override { inner.enableDepthWrite(); }
    void disableDepthWrite() override { inner.disableDepthWrite(); }
    void setColorWriteMask(bool r, bool g, bool b, bool a) override { inner.setColorWriteMask(r, g, b, a); }
    void setAlphaTest(CompareFunction f, f32 reference) override { inner.setAlphaTest(f, reference); }
    u32 getMaxClipPlanes() const override { return inner.getMaxClipPlanes(); }
    void enableClipPlane(u32 i) override { inner.enableClipPlane(i); }
    void disableClipPlane(u32 i) override { inner.disableClipPlane(i); }
    void setClipPlane(u32 i, const Plane& plane) override { inner.setClipPlane(i, plane); }
    bool supportsAutoMipmaps() const override { return inner.supportsAutoMipmaps(); }
    bool supportsFloatTextures() const override { return inner.supportsFloatTextures(); }
    bool supportsDxtCompression() const override { return inner.supportsDxtCompression(); }
    bool supportsVolumeCompression() const override { return inner.supportsVolumeCompression(); }
    bool supportsNonPowerOfTwo() const override { return inner.supportsNonPowerOfTwo(); }
    bool supportsRenderTextures() const override { return inner.supportsRenderTextures(); }
    u32 getMaxTextureUnits() const override { return inner.getMaxTextureUnits(); }
    u32 getMaxTextureSize() const override { return inner.getMaxTextureSize(); }
    u32 getMaxAnisotropy() const override { return inner.getMaxAnisotropy(); }
    void setTexture(u32 unit, ITextureObject* texture) override {
        // The name is looked up when the texture is bound. A null texture, or one that was not
        // created through this device, gives an empty name, and record then leaves the unit out.
        bound[unit] = texture != nullptr ? textureNames[texture] : "";
        inner.setTexture(unit, texture);
    }
    ITextureObject* getTexture(u32 unit) const override { return inner.getTexture(unit); }
    u32 getMaxRenderTargets() const override { return inner.getMaxRenderTargets(); }
    bool supportsDepthTextures() const override { return inner.supportsDepthTextures(); }
    bool isFormatSupported(PixelFormat c, bool withDepth, DepthFormat d) override {
        return inner.isFormatSupported(c, withDepth, d);
    }
    void beginRenderTexture(IRenderTexture* t, i32 x, i32 y, i32 w, i32 h, u32 flags,
                            const f32* color, f32 depth, bool scissored) override {
        inner.beginRenderTexture(t, x, y, w, h, flags, color, depth, scissored);
    }
    void endRenderTexture() override { inner.endRenderTexture(); }
    IRenderWindow* getRenderWindow() const override { return inner.getRenderWindow(); }
    void beginRenderWindow(i32 x, i32 y, i32 w, i32 h, u32 flags, const f32* color, f32 depth,
                           bool scissored) override {
        inner.beginRenderWindow(x, y, w, h, flags, color, depth, scissored);
    }
    void endRenderWindow() override { inner.endRenderWindow(); }
    void copyRenderTarget(IRenderTarget* s, i32 x, i32 y, i32 w, i32 h, IRenderTarget* d, i32 dx,
                          i32 dy, i32 dw, i32 dh) override {
        inner.copyRenderTarget(s, x, y, w, h, d, dx, dy, dw, dh);
    }
    u32 getVertexShaderVersion() const override { return inner.getVertexShaderVersion(); }
    u32 getFragmentShaderVersion() const override { return inner.getFragmentShaderVersion(); }
    u32 getMaxVertexShaderConstants() const override { return inner.getMaxVertexShaderConstants(); }
    u32 getMaxFragmentShaderConstants() const override {
        return inner.getMaxFragmentShaderConstants();
    }
    void setVertexProgram(IShaderObject* program) override {
        // Kept for the parameter calls that follow, which find their names in the table of this
        // program.
        programs[0] = program;
        inner.setVertexProgram(program);
    }
    void setFragmentProgram(IShaderObject* program) override {
        programs[1] = program;
        inner.setFragmentProgram(program);
    }
    void setShaderParameter(bool fragment, u32 index, const f32* value) override {
        recordParameters(fragment, index, value, 1);
        inner.setShaderParameter(fragment, index, value);
    }
    void setShaderParameterArray(bool fragment, u32 first, const f32* values, u32 count) override {
        // The count is in registers of four floats, so values must hold 4 * count numbers.
        recordParameters(fragment, first, values, count);
        inner.setShaderParameterArray(fragment, first, values, count);
    }
    void setShaderMatrixParameter(bool fragment, u32 first, const Matrix4& matrix) override {
        // Sixteen floats are filed as four registers; a first of 5 covers 5 to 8. Recording does
        // not depend on how the wrapped device arranges the matrix for its shaders.
        recordParameters(fragment, first, matrix.m, 4); // the values as the caller gave them
        inner.setShaderMatrixParameter(fragment, first, matrix);
    }
    u32 getMaxVertexStreams() const override { return inner.getMaxVertexStreams(); }
    void setVertexBuffer(IVertexBuffer* b) override { inner.setVertexBuffer(b); }
    void setVertexStreams(IVertexBuffer* const* b, u32 count) override { inner.setVertexStreams(b, count); }
    void setIndexBuffer(IIndexBuffer* b) override { inner.setIndexBuffer(b); }
    void setBlendFunc(BlendFactor s, BlendFactor d) override { inner.setBlendFunc(s, d); }
    void setCullMode(CullMode m) override { inner.setCullMode(m); }
    void setFillMode(FillMode m) override { inner.setFillMode(m); }
    void setViewport(i32 x, i32 y, i32 w, i32 h) override { inner.setViewport(x, y, w, h); }
    u32 getTextureMemory() const override { return inner.getTextureMemory(); }
    u32 getVertexBufferMemory() const override { return inner.getVertexBufferMemory(); }
    u32 getIndexBufferMemory() const override { return inner.getIndexBufferMemory(); }
    void enableDepthBias(f32 s, f32 c, bool lines) override { inner.enableDepthBias(s, c, lines); }
    void disableDepthBias(bool lines) override { inner.disableDepthBias(lines); }
    void setVertexDeclaration(IVertexDeclaration* d) override { inner.setVertexDeclaration(d); }
    void unsetVertexDeclaration() override { inner.unsetVertexDeclaration(); }
    void drawIndexedPrimitive(u32 count, u32 start, PrimitiveType type, u32 minVertex,
                              u32 vertexCount) override {
        // The vertex range is passed on but not recorded, so two draws that differ only in
        // minVertex or vertexCount count as equal.
        record("indexed " + std::to_string(count) + " " + std::to_string(start) + " " +
               std::to_string(type));
        inner.drawIndexedPrimitive(count, start, type, minVertex, vertexCount);
    }
    // The matrix follows the depth conventions of the wrapped device. A frame that passes it to a
    // shader can therefore record different values on different devices.
    Matrix4& getProjectionDepthMatrix(f32 n, f32 f, Matrix4& out) const override {
        return inner.getProjectionDepthMatrix(n, f, out);
    }
    void flush() override { inner.flush(); }
    void setStereoEye(StereoEye eye) override { inner.setStereoEye(eye); }
    GpuVendor getVendor() const override { return inner.getVendor(); }
    const char* getRendererName() const override { return inner.getRendererName(); }
    f32 getTexelOffsetX() const override { return inner.getTexelOffsetX(); }
    f32 getTexelOffsetY() const override { return inner.getTexelOffsetY(); }
    const Matrix4* getTextureBiasMatrix() const override { return inner.getTextureBiasMatrix(); }
    IRenderWindow* createRenderWindow(RenderWindowDesc& d) override { return inner.createRenderWindow(d); }
    IRenderTexture* createRenderTexture(const RenderTextureDesc& d) override {
        return inner.createRenderTexture(d);
    }
    bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override {
        // Compilation runs first, because the address of the compiled data in out is the key under
        // which the source is filed.
        const bool compiled = inner.compileShaderProgram(desc, out);
        // The source without the device's own preamble.
        std::string source = desc.source;
        // The preamble belongs to the device and would make equal programs look different. It is
        // removed only where the source really begins with it, and an empty preamble removes
        // nothing.
        const std::string preamble = inner.getShaderPreamble();
        if (source.compare(0, preamble.size(), preamble) == 0) source.erase(0, preamble.size());
        // Failed compilations are not filed. The text reads as entry point, bar, source, so two
        // programs from one source with different entry points stay apart.
        if (compiled) sources[out.data.get()] = std::string(desc.entryPoint) + "|" + source;
        return compiled;
    }
    IShaderObject* createShaderObject(const CompiledProgram& program) override {
        IShaderObject* const shader = inner.createShaderObject(program);
        // The lookup goes by the address of the compiled data, so the program must still point to
        // the data that compileShaderProgram filled in. Anything else gets an empty name.
        programNames[shader] = sources[program.data.get()];
        return shader;
    }
    ITextureObject* createTexture(const TextureObjectDesc& d) override {
        ITextureObject* const texture = inner.createTexture(d);
        // The right side is evaluated before the new entry is inserted, so the first texture is
        // texture1. Numbers follow the order of creation, and two devices agree only if the same
        // textures are created in the same order.
        textureNames[texture] = "texture" + std::to_string(textureNames.size() + 1);
        return texture;
    }
    IVertexBuffer* createVertexBuffer(const VertexBufferDesc& d) override { return inner.createVertexBuffer(d); }
    IIndexBuffer* createIndexBuffer(const IndexBufferDesc& d) override { return inner.createIndexBuffer(d); }
    IVertexDeclaration* createVertexDeclaration(const VertexDeclarationDesc& d) override {
        return inner.createVertexDeclaration(d);
    }
    void drawUserLines(const f32* p, u32 ps, const f32* c, u32 cs, u32 count, f32 width) override {
        // Only the number is recorded. Positions, colours and the width go to the device without
        // leaving a trace in the entry.
        record("lines " + std::to_string(count));
        inner.drawUserLines(p, ps, c, cs, count, width);
    }
    void drawUserPoints(const f32* p, u32 ps, const f32* c, u32 cs, u32 count, f32 size) override {
        record("points " + std::to_string(count));
        inner.drawUserPoints(p, ps, c, cs, count, size);
    }
    void drawUserPrimitives(const f32* p, u32 ps, const f32* c, u32 cs, PrimitiveType type,
                            u32 count) override {
        // The type comes before the count here, while indexed draws put it last.
        record("primitives " + std::to_string(type) + " " + std::to_string(count));
        inner.drawUserPrimitives(p, ps, c, cs, type, count);
    }
    u32 getNumDisplayModes() const override { return inner.getNumDisplayModes(); }
    void getDisplayMode(u32 i, u32& w, u32& h) const override { inner.getDisplayMode(i, w, h); }
    void getDesktopDisplayMode(u32& w, u32& h) const override { inner.getDesktopDisplayMode(w, h); }
    const char* getShaderPreamble() const override { return inner.getShaderPreamble(); }
    void applyObliqueClipPlane(Matrix4& p, const Plane& c) const override {
        inner.applyObliqueClipPlane(p, c);
    }

private:
    // The name of the parameter of program whose register is index, or "".
    static std::string parameterName(const IShaderObject* program, u32 index) {
        if (program == nullptr) return "";
        std::string names;
        for (u32 i = 0; i < program->getParameterCount(); ++i)
            if (program->getParameterIndex(i) == index)
                names += (names.empty() ? "" : "|") + std::string(program->getParameterName(i));
        return names;
    }

    // Files count registers from first on under the names of the program bound now. With first 3
    // and count 2, register 3 takes values 0 to 3 and register 4 takes values 4 to 7.
    void recordParameters(bool fragment, u32 first, const f32* values, u32 count) {
        for (u32 r = 0; r < count; ++r) {
            const std::string name = parameterName(programs[fragment ? 1 : 0], first + r);
            // The prefix keeps equal names of the two programs apart. A register without a name
            // goes under the prefix alone, where a later one replaces it. Entries stay until they
            // are overwritten, even when another program is set, so later draws carry them too.
            parameters[(fragment ? "f:" : "v:") + name] =
                std::vector<f32>(values + 4 * r, values + 4 * r + 4);
        }
    }

    // Takes a snapshot of the current state. It runs before the draw is passed on, and later
    // setter calls do not change entries already stored.
    void record(std::string call) {
        RecordedFrameDraw draw;
        draw.call = std::move(call);
        // With no program set the pointer is null, and the name is then an empty string.
        draw.vertexProgram = programNames[programs[0]];
        draw.fragmentProgram = programNames[programs[1]];
        // A full copy, since the map goes on changing after this draw.
        draw.parameters = parameters;
        // Sampler names are looked up at the draw and not at the binding, so textures may be bound
        // before the fragment program is set. The unit number is matched against the register
        // numbers of that program.
        for (const auto& [unit, texture] : bound)
            if (!texture.empty()) draw.textures[parameterName(programs[1], unit)] = texture;
        draws.push_back(std::move(draw));
    }

    // A reference, so the device cannot be exchanged after construction.
    IRenderDevice& inner;
    // Keyed by the address of the compiled data. If an address is used again, the next successful
    // compilation overwrites the old text.
    std::map<const u8*, std::string> sources;
    std::map<const IShaderObject*, std::string> programNames;
    std::map<const ITextureObject*, std::string> textureNames;
    // Index 0 is the vertex program and 1 the fragment program. Both start as null.
    const IShaderObject* programs[2] = {};
    std::map<std::string, std::vector<f32>> parameters;
    // Texture name by unit, with an empty string for a unit that was cleared.
    std::map<u32, std::string> bound;
};
