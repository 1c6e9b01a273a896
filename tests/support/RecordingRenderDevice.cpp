/*
 * Stands in for a graphics device by writing down what it is told instead of drawing. State,
 * target and draw calls first append their name to calls, then update the shared state struct, and
 * a draw copies that whole struct so later changes cannot alter what was recorded. Target begins
 * and register writes also leave a record of their own. A call that breaks a limit or an order
 * rule goes through addViolation, which does not interrupt the caller. The create methods hand out
 * recording objects that get a reference to this device.
 */
#include "support/RecordingRenderDevice.h"

#include "support/RecordingIndexBuffer.h"
#include "support/RecordingRenderTexture.h"
#include "support/RecordingRenderWindow.h"
#include "support/RecordingShaderObject.h"
#include "support/RecordingTexture.h"
#include "support/RecordingVertexBuffer.h"
#include "support/RecordingVertexDeclaration.h"
#include "base/util/ProjectionMath.h"

#include <cstring>
#include <limits>
#include <tuple>

// Only sets flags: state, capabilities and records made earlier stay as they are. The parameter is
// called report because verbose is already the member it fills.
bool RecordingRenderDevice::init(bool report) {
    note("init");
    initialized = true;
    verbose = report;
    return true;
}

// Returns void, which lets callers report and leave in one statement with return
// addViolation(...).
void RecordingRenderDevice::addViolation(std::string what) {
    violations.push_back(std::move(what));
}

void RecordingRenderDevice::enableScissorTest(i32 x, i32 y, i32 width, i32 height) {
    note("enableScissorTest");
    state.scissorTest = true;
    state.scissor = {x, y, width, height};
}

// Keeps the last rectangle in state.scissor, so that field means something only while scissorTest
// is true.
void RecordingRenderDevice::disableScissorTest() {
    note("disableScissorTest");
    state.scissorTest = false;
}

void RecordingRenderDevice::enableDepthTest() {
    note("enableDepthTest");
    state.depthTest = true;
}

void RecordingRenderDevice::disableDepthTest() {
    note("disableDepthTest");
    state.depthTest = false;
}

void RecordingRenderDevice::setDepthFunc(CompareFunction function) {
    note("setDepthFunc");
    state.depthFunc = function;
}

void RecordingRenderDevice::enableDepthWrite() {
    note("enableDepthWrite");
    state.depthWrite = true;
}

void RecordingRenderDevice::disableDepthWrite() {
    note("disableDepthWrite");
    state.depthWrite = false;
}

void RecordingRenderDevice::setColorWriteMask(bool red, bool green, bool blue, bool alpha) {
    note("setColorWriteMask");
    state.colorWriteMask = {red, green, blue, alpha};
}

void RecordingRenderDevice::setAlphaTest(CompareFunction function, f32 reference) {
    note("setAlphaTest");
    state.alphaFunc = function;
    state.alphaReference = reference;
}

void RecordingRenderDevice::enableClipPlane(u32 index) {
    note("enableClipPlane");
    // The second limit holds whatever caps say: enabledClipPlanes has 32 bits, and shifting a
    // 32-bit value by 32 or more is undefined. Index 3 sets the bit with value 8.
    if (index >= caps.maxClipPlanes || index >= 32) return addViolation("clip plane out of range");
    state.enabledClipPlanes |= 1u << index;
}

void RecordingRenderDevice::disableClipPlane(u32 index) {
    note("disableClipPlane");
    if (index >= caps.maxClipPlanes || index >= 32) return addViolation("clip plane out of range");
    state.enabledClipPlanes &= ~(1u << index);
}

// Stores the equation only; whether the plane is in use is decided by its bit in
// enabledClipPlanes. The list grows on demand, so setting plane 4 first gives five entries, with
// default planes at 0 to 3.
void RecordingRenderDevice::setClipPlane(u32 index, const Plane& plane) {
    note("setClipPlane");
    if (index >= caps.maxClipPlanes) return addViolation("clip plane out of range");
    if (state.clipPlanes.size() <= index) state.clipPlanes.resize(index + 1, Plane{});
    state.clipPlanes[index] = plane;
}

// Sizes the unit list from caps at the time of use rather than at construction, because a test may
// change caps after creating the device. Units added by growing start out null.
void RecordingRenderDevice::ensureUnits() {
    if (state.textures.size() != caps.maxTextureUnits)
        state.textures.resize(caps.maxTextureUnits, nullptr);
}

void RecordingRenderDevice::setTexture(u32 unit, ITextureObject* texture) {
    note("setTexture");
    // Must come before the range check, which compares against the list's size; on a fresh device
    // the list is empty and even unit 0 would be refused.
    ensureUnits();
    if (unit >= state.textures.size()) return addViolation("texture unit out of range");
    state.textures[unit] = texture;
}

// Being const, this cannot size the list, so a unit beyond it reads as null, as does every unit
// before the first setTexture. No violation is recorded for asking.
ITextureObject* RecordingRenderDevice::getTexture(u32 unit) const {
    return unit < state.textures.size() ? state.textures[unit] : nullptr;
}

// Accepts any real format between the two enum sentinels. The depth arguments are ignored and caps
// are not consulted.
bool RecordingRenderDevice::isFormatSupported(PixelFormat colorFormat, bool, DepthFormat) {
    return colorFormat != PF_UNKNOWN && colorFormat < PF_COUNT;
}

// Shared by the texture and window begins, which have already noted the call and checked the
// target. It makes the target current, sets the viewport, and appends one clear record per begin,
// even when clearFlags is zero.
void RecordingRenderDevice::beginTarget(IRenderTarget* target, i32 x, i32 y, i32 width, i32 height,
                                        u32 clearFlags, const f32* clearColor, f32 clearDepth,
                                        bool scissoredClear) {
    state.target = target;
    state.viewport = {x, y, width, height};
    // The braces follow the field order of RecordedClear. The colour starts as opaque black and
    // stays so when the caller passes no clearColor; otherwise four floats are read from it.
    RecordedClear clear{target, clearFlags, {0.0f, 0.0f, 0.0f, 1.0f}, clearDepth, scissoredClear};
    if (clearColor != nullptr) std::memcpy(clear.color.data(), clearColor, sizeof(clear.color));
    clear.viewport = state.viewport;
    clears.push_back(clear);
}

void RecordingRenderDevice::beginRenderTexture(IRenderTexture* target, i32 x, i32 y, i32 width,
                                               i32 height, u32 clearFlags, const f32* clearColor,
                                               f32 clearDepth, bool scissoredClear) {
    note("beginRenderTexture");
    if (target == nullptr) return addViolation("beginRenderTexture without a target");
    beginTarget(target, x, y, width, height, clearFlags, clearColor, clearDepth, scissoredClear);
}

void RecordingRenderDevice::endRenderTexture() {
    note("endRenderTexture");
    // Ending with no target, or with the window current, is a violation, but the target is dropped
    // either way, so one mismatch does not carry over into the next begin and end pair.
    if (state.target == nullptr || !state.target->isRenderTexture())
        addViolation("endRenderTexture without a render texture");
    state.target = nullptr;
}

void RecordingRenderDevice::beginRenderWindow(i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                                              const f32* clearColor, f32 clearDepth,
                                              bool scissoredClear) {
    note("beginRenderWindow");
    if (window == nullptr) return addViolation("beginRenderWindow without a window");
    beginTarget(window, x, y, width, height, clearFlags, clearColor, clearDepth, scissoredClear);
}

void RecordingRenderDevice::endRenderWindow() {
    note("endRenderWindow");
    // The mirror of the check in endRenderTexture: here a current render texture is the mismatch.
    if (state.target == nullptr || state.target->isRenderTexture())
        addViolation("endRenderWindow without the window");
    state.target = nullptr;
}

// Leaves only its name in calls; the targets and rectangles are not kept, and no pixels move.
void RecordingRenderDevice::copyRenderTarget(IRenderTarget*, i32, i32, i32, i32, IRenderTarget*,
                                             i32, i32, i32, i32) {
    note("copyRenderTarget");
}

void RecordingRenderDevice::setVertexProgram(IShaderObject* program) {
    note("setVertexProgram");
    state.vertexProgram = program;
}

void RecordingRenderDevice::setFragmentProgram(IShaderObject* program) {
    note("setFragmentProgram");
    state.fragmentProgram = program;
}

// All three shader parameter setters end here, once per register. A write in range goes both to
// the register file, which holds the latest values, and to parameterWrites, which keeps the
// history in order.
void RecordingRenderDevice::writeRegister(bool fragment, u32 index, const f32* value) {
    const u32 limit = fragment ? caps.maxFragmentShaderConstants : caps.maxVertexShaderConstants;
    if (index >= limit) return addViolation("shader constant register out of range");
    std::vector<f32>& registers = fragment ? fragmentRegisters : vertexRegisters;
    // The file is allocated whole on the first write, filled with zeros, so with 256 registers it
    // holds 1024 floats and the copy below always fits. Widening to u64 keeps the multiplication
    // from wrapping.
    if (registers.size() < u64{limit} * 4) registers.resize(u64{limit} * 4, 0.0f);
    RecordedParameterWrite write{fragment, index, {}};
    std::memcpy(write.value.data(), value, sizeof(write.value));
    // Register n occupies floats 4n to 4n+3, so register 5 is written at floats 20 to 23.
    std::memcpy(&registers[u64{index} * 4], value, sizeof(write.value));
    parameterWrites.push_back(write);
}

std::array<f32, 4> RecordingRenderDevice::getRegister(bool fragment, u32 index) const {
    const std::vector<f32>& registers = fragment ? fragmentRegisters : vertexRegisters;
    std::array<f32, 4> value{};
    // Register 5 needs 24 floats to be present. If the file is still empty or too short, the zeros
    // set above are returned and no violation is added.
    if (u64{index} * 4 + 4 <= registers.size())
        std::memcpy(value.data(), &registers[u64{index} * 4], sizeof(value));
    return value;
}

void RecordingRenderDevice::setShaderParameter(bool fragment, u32 index, const f32* value) {
    note("setShaderParameter");
    writeRegister(fragment, index, value);
}

void RecordingRenderDevice::setShaderParameterArray(bool fragment, u32 firstIndex,
                                                    const f32* values, u32 count) {
    note("setShaderParameterArray");
    // Every register is checked on its own, so an array that runs past the limit still writes the
    // part that fits and adds one violation for each register that does not.
    for (u32 i = 0; i < count; ++i)
        writeRegister(fragment, firstIndex + i, values + u64{i} * 4);
}

void RecordingRenderDevice::setShaderMatrixParameter(bool fragment, u32 firstIndex,
                                                     const Matrix4& matrix) {
    note("setShaderMatrixParameter");
    for (u32 row = 0; row < 4; ++row) {
        // Gathers every fourth element, so each register receives a row of a matrix stored column
        // by column. For the matrix of getTextureBiasMatrix, register firstIndex gets 0.5, 0, 0,
        // 0.5, with the translation last.
        const f32 values[4] = {matrix[row], matrix[4 + row], matrix[8 + row], matrix[12 + row]};
        writeRegister(fragment, firstIndex + row, values);
    }
}

void RecordingRenderDevice::setVertexBuffer(IVertexBuffer* buffer) {
    note("setVertexBuffer");
    // Replaces the whole stream list with this one entry, so streams bound earlier by
    // setVertexStreams are gone. Passing null leaves one null stream, not an empty list.
    state.streams.assign(1, buffer);
}

void RecordingRenderDevice::setVertexStreams(IVertexBuffer* const* buffers, u32 count) {
    note("setVertexStreams");
    // An oversized request is cut down rather than refused: with 16 streams allowed, a count of 20
    // binds the first 16 and adds one violation.
    if (count > caps.maxVertexStreams) {
        addViolation("more vertex streams than the device has");
        count = caps.maxVertexStreams;
    }
    state.streams.assign(buffers, buffers + count);
}

void RecordingRenderDevice::setIndexBuffer(IIndexBuffer* buffer) {
    note("setIndexBuffer");
    state.indexBuffer = buffer;
}

void RecordingRenderDevice::setBlendFunc(BlendFactor source, BlendFactor destination) {
    note("setBlendFunc");
    state.blendSource = source;
    state.blendDestination = destination;
}

void RecordingRenderDevice::setCullMode(CullMode mode) {
    note("setCullMode");
    state.cullMode = mode;
}

void RecordingRenderDevice::setFillMode(FillMode mode) {
    note("setFillMode");
    state.fillMode = mode;
}

void RecordingRenderDevice::setViewport(i32 x, i32 y, i32 width, i32 height) {
    note("setViewport");
    // The viewport belongs to a current target, so without one the call is noted but changes
    // nothing.
    if (state.target != nullptr) state.viewport = {x, y, width, height};
}

// Lines and polygons have separate biases; the flag picks which one is replaced, and the other
// keeps its values.
void RecordingRenderDevice::enableDepthBias(f32 slopeFactor, f32 constantBias, bool lines) {
    note("enableDepthBias");
    (lines ? state.lineDepthBias : state.polygonDepthBias) = {true, slopeFactor, constantBias};
}

// Resets the chosen bias to its defaults, so the two factors return to zero along with the enabled
// flag.
void RecordingRenderDevice::disableDepthBias(bool lines) {
    note("disableDepthBias");
    (lines ? state.lineDepthBias : state.polygonDepthBias) = {};
}

void RecordingRenderDevice::setVertexDeclaration(IVertexDeclaration* declaration) {
    note("setVertexDeclaration");
    // A different declaration, null included, may only follow unsetVertexDeclaration; setting the
    // same one again is allowed. The new one is bound even after a violation, so later draws
    // record what was really asked for.
    if (state.declaration != nullptr && declaration != state.declaration)
        addViolation("vertex declaration set over another");
    state.declaration = declaration;
}

void RecordingRenderDevice::unsetVertexDeclaration() {
    note("unsetVertexDeclaration");
    state.declaration = nullptr;
}

void RecordingRenderDevice::drawIndexedPrimitive(u32 count, u32 start, PrimitiveType type,
                                                 u32 minVertex, u32 vertexCount) {
    note("drawIndexedPrimitive");
    // The name is already in calls at this point, so a skipped draw shows up there but not in
    // draws, and no violation is added.
    if (state.declaration == nullptr) return; // nothing is drawn without a declaration
    RecordedDraw& draw = newDraw(RecordedDrawKind::Indexed, type, count);
    draw.start = start;
    draw.minVertex = minVertex;
    draw.vertexCount = vertexCount;
}

Matrix4& RecordingRenderDevice::getProjectionDepthMatrix(f32 nearDistance, f32 farDistance,
                                                         Matrix4& out) const {
    buildProjectionDepthMatrix(out, nearDistance, farDistance);
    return out;
}

void RecordingRenderDevice::flush() {
    note("flush");
}

void RecordingRenderDevice::setStereoEye(StereoEye eye) {
    note("setStereoEye");
    state.stereoEye = eye;
}

const Matrix4* RecordingRenderDevice::getTextureBiasMatrix() const {
    // Stored by columns, with the translation in elements 12 to 14: x becomes 0.5x + 0.5, so -1
    // gives 0 and 1 gives 1. Being static, it stays valid for callers that keep the pointer.
    static const Matrix4 bias{
        {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1.0f}};
    return &bias;
}

IRenderWindow* RecordingRenderDevice::createRenderWindow(RenderWindowDesc& desc) {
    note("createRenderWindow");
    // On later calls the window exists and desc is not looked at.
    if (window == nullptr) window = new RecordingRenderWindow(*this, desc);
    // The new window becomes current at once if no target is, so setViewport already takes effect
    // before the first beginRenderWindow. A bound render texture is left in place.
    if (state.target == nullptr) state.target = window;
    return window;
}

IRenderTexture* RecordingRenderDevice::createRenderTexture(const RenderTextureDesc& desc) {
    if (desc.colorTexture == nullptr) {
        lastError = RenderErrorNoColorTexture;
        return nullptr;
    }
    lastError = RenderErrorNone;
    return new RecordingRenderTexture(*this, desc);
}

bool RecordingRenderDevice::compileShaderProgram(const ShaderProgramDesc& desc,
                                                 CompiledProgram& out) {
    // Emptied first so that a failed compile cannot leave an earlier program in out;
    // createShaderObject then rejects the empty result.
    out = CompiledProgram{};
    const std::string source = desc.source != nullptr ? desc.source : "";
    // The entry point is a fixed-size array, and strnlen stops at its end even if no terminator is
    // there.
    const std::string entry(desc.entryPoint, strnlen(desc.entryPoint, sizeof(desc.entryPoint)));
    // Recorded before the failure check, so tests can also see the sources of compiles that fail.
    compiles.push_back({source, desc.sourceKind, entry, desc.isFragment != 0});
    // A failure set by the test takes precedence over the source kind error when both apply.
    if (failCompileWith != RenderErrorNone || desc.sourceKind != ShaderSourceCg) {
        lastError =
            failCompileWith != RenderErrorNone ? failCompileWith : RenderErrorShaderSourceKind;
        return false;
    }
    // Adding the zero as a char keeps it in the string. The entry point main with a source of 10
    // characters gives 4 + 1 + 10 = 15 bytes.
    const std::string bytes = entry + '\0' + source;
    out.size = static_cast<u32>(bytes.size());
    out.data = std::make_unique<u8[]>(out.size);
    std::memcpy(out.data.get(), bytes.data(), out.size);
    lastError = RenderErrorNone;
    return true;
}

IShaderObject* RecordingRenderDevice::createShaderObject(const CompiledProgram& program) {
    if (program.data == nullptr || program.size == 0) {
        lastError = RenderErrorShaderCompile;
        return nullptr;
    }
    // The bytes are copied into a vector of their own, so the caller may free the compiled program
    // afterwards.
    return new RecordingShaderObject(
        *this, std::vector<u8>(program.data.get(), program.data.get() + program.size),
        shaderParameters);
}

ITextureObject* RecordingRenderDevice::createTexture(const TextureObjectDesc& desc) {
    // The size check and the created texture both use the normalized description, so they agree on
    // what is being made.
    const TextureObjectDesc normalized = normalizeTextureDesc(desc);
    // Memory totals on this device are 32-bit, so a texture whose own size does not fit in 32 bits
    // is refused.
    if (computeTextureMemorySize(normalized) > std::numeric_limits<u32>::max()) {
        addViolation("texture too large");
        return nullptr;
    }
    lastError = RenderErrorNone;
    return new RecordingTexture(*this, normalized);
}

IVertexBuffer* RecordingRenderDevice::createVertexBuffer(const VertexBufferDesc& desc) {
    lastError = RenderErrorNone;
    return new RecordingVertexBuffer(*this, desc);
}

IIndexBuffer* RecordingRenderDevice::createIndexBuffer(const IndexBufferDesc& desc) {
    lastError = RenderErrorNone;
    return new RecordingIndexBuffer(*this, desc);
}

IVertexDeclaration*
RecordingRenderDevice::createVertexDeclaration(const VertexDeclarationDesc& desc) {
    // Stream numbers are checked against caps at creation time, so maxVertexStreams has to be set
    // before declarations are made.
    if (!validateVertexDeclaration(desc, caps.maxVertexStreams)) {
        addViolation("invalid vertex declaration");
        return nullptr;
    }
    lastError = RenderErrorNone;
    return new RecordingVertexDeclaration(*this, desc);
}

// Copies the vertices, since the caller's arrays need only live until the call returns. The number
// of vertices goes into the draw's count, while its vertexCount stays 0.
void RecordingRenderDevice::recordUserDraw(RecordedDrawKind kind, const f32* positions,
                                           u32 positionStride, const f32* colors, u32 colorStride,
                                           PrimitiveType type, u32 vertexCount, f32 size) {
    RecordedDraw& draw = newDraw(kind, type, vertexCount);
    draw.lineWidthOrPointSize = size;
    const u8* position = reinterpret_cast<const u8*>(positions);
    const u8* color = reinterpret_cast<const u8*>(colors);
    for (u32 v = 0; v < vertexCount; ++v) {
        f32 xyz[3];
        // Strides are in bytes, so with a stride of 16 vertex 2 is read at byte 32. Copying
        // through memcpy also works when the stride leaves floats unaligned.
        std::memcpy(xyz, position + u64{v} * positionStride, sizeof(xyz));
        draw.positions.insert(draw.positions.end(), xyz, xyz + 3);
        // Without colours the colour list stays empty; tests can tell this from black, which would
        // store four floats per vertex.
        if (color == nullptr) continue;
        f32 rgba[4];
        std::memcpy(rgba, color + u64{v} * colorStride, sizeof(rgba));
        draw.colors.insert(draw.colors.end(), rgba, rgba + 4);
    }
}

RecordedDraw& RecordingRenderDevice::newDraw(RecordedDrawKind kind, PrimitiveType type,
                                             u32 count) {
    // Takes the most recently stored forgotten draw if there is one. The returned reference is
    // valid only until draws grows or is cleared, so callers fill it in straight away.
    if (forgottenDraws.empty()) {
        draws.emplace_back();
    } else {
        draws.push_back(std::move(forgottenDraws.back()));
        forgottenDraws.pop_back();
    }
    RecordedDraw& draw = draws.back();
    draw.kind = kind;
    draw.type = type;
    draw.count = count;
    // A reused draw still holds its old values, so every field has to be set here; a field added
    // to RecordedDraw needs a line too. Clearing the vectors keeps their capacity.
    draw.start = 0;
    draw.minVertex = 0;
    draw.vertexCount = 0;
    draw.lineWidthOrPointSize = 0.0f;
    draw.positions.clear();
    draw.colors.clear();
    draw.state = state; // assignment reuses the forgotten draw's vectors
    return draw;
}

// Compiles, violations, registers and the current state are kept, so a test can forget the setup
// and still draw with its bindings.
void RecordingRenderDevice::forgetRecords() {
    calls.clear();
    clears.clear();
    parameterWrites.clear();
    // The draws must be moved out before the clear below, which would otherwise free the vectors
    // inside them.
    for (RecordedDraw& draw : draws) forgottenDraws.push_back(std::move(draw));
    draws.clear();
}

void RecordingRenderDevice::drawUserLines(const f32* positions, u32 positionStride,
                                          const f32* colors, u32 colorStride, u32 lineCount,
                                          f32 lineWidth) {
    note("drawUserLines");
    // Each line has two end points, so 3 lines are recorded as 6 vertices and both arrays must
    // hold that many entries.
    recordUserDraw(RecordedDrawKind::UserLines, positions, positionStride, colors, colorStride,
                   PrimitiveLineList, lineCount * 2, lineWidth);
}

void RecordingRenderDevice::drawUserPoints(const f32* positions, u32 positionStride,
                                           const f32* colors, u32 colorStride, u32 pointCount,
                                           f32 pointSize) {
    note("drawUserPoints");
    recordUserDraw(RecordedDrawKind::UserPoints, positions, positionStride, colors, colorStride,
                   PrimitivePointList, pointCount, pointSize);
}

void RecordingRenderDevice::drawUserPrimitives(const f32* positions, u32 positionStride,
                                               const f32* colors, u32 colorStride,
                                               PrimitiveType type, u32 vertexCount) {
    note("drawUserPrimitives");
    // These draws have no width or point size, so zero is recorded.
    recordUserDraw(RecordedDrawKind::UserPrimitives, positions, positionStride, colors, colorStride,
                   type, vertexCount, 0.0f);
}

u32 RecordingRenderDevice::getNumDisplayModes() const {
    return static_cast<u32>(caps.displayModes.size());
}

void RecordingRenderDevice::getDisplayMode(u32 index, u32& width, u32& height) const {
    // Both outputs are cleared first, so an index past the list gives 0 by 0 instead of leaving
    // the caller's values.
    width = height = 0;
    if (index < caps.displayModes.size()) std::tie(width, height) = caps.displayModes[index];
}

void RecordingRenderDevice::getDesktopDisplayMode(u32& width, u32& height) const {
    std::tie(width, height) = caps.desktopMode;
}

void RecordingRenderDevice::applyObliqueClipPlane(Matrix4&, const Plane&) const {}
