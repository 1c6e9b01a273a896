/*
 * Implements a render device on OpenGL 1.3 or later, sending its GL calls through the function
 * table gl. initGL needs a current context: it loads the table, checks version, extensions and
 * limits, makes the shader compiler and starts the render-target manager, and drawing relies on
 * its success. After that the begin calls bind a target, the setters record or bind buffers,
 * programs and textures, and the draw calls use them. Several setters skip the GL call when a
 * remembered value already matches, so that state must change only through the device.
 * forgetObject clears remembered pointers to deleted objects.
 */
#include "base/3d/opengl/GLRenderDevice.h"

#include "base/3d/ObliqueClipPlane.h"
#include "base/3d/opengl/CompiledProgramRecord.h"
#include "base/3d/opengl/GLArbShader.h"
#include "base/3d/opengl/GLDriverHeap.h"
#include "base/3d/opengl/GLFboRenderTargetManager.h"
#include "base/3d/opengl/GLIndexBuffer.h"
#include "base/3d/opengl/GLRenderTexture.h"
#include "base/3d/opengl/GLRenderWindow.h"
#include "base/3d/opengl/GLTexture.h"
#include "base/3d/opengl/GLVertexBuffer.h"
#include "base/3d/opengl/GLVertexDeclaration.h"
#include "base/core/Log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Both overrides are shared by all devices. The loader is read in the constructor, the compiler
// factory only during initGL.
GLProcLoader loaderOverride = nullptr;
GLRenderDevice::ShaderCompilerFactory compilerFactoryOverride = nullptr;

// The table is indexed by the enumerator's value, so its order must follow CompareFunction. A
// value of 8 or more falls back to GL_ALWAYS, which lets everything pass.
GLenum glCompareFunction(CompareFunction function) {
    constexpr GLenum table[] = {GL_NEVER, GL_ALWAYS,   GL_LESS,   GL_LEQUAL,
                                GL_EQUAL, GL_NOTEQUAL, GL_GEQUAL, GL_GREATER};
    return function < 8 ? table[function] : GL_ALWAYS;
}

// Indexed by enumerator value like the compare table: 0 gives GL_ONE and 1 gives GL_ZERO. Values
// from 10 on fall back to GL_ONE.
GLenum glBlendFactor(BlendFactor factor) {
    constexpr GLenum table[] = {GL_ONE,
                                GL_ZERO,
                                GL_DST_COLOR,
                                GL_SRC_COLOR,
                                GL_ONE_MINUS_DST_COLOR,
                                GL_ONE_MINUS_SRC_COLOR,
                                GL_DST_ALPHA,
                                GL_SRC_ALPHA,
                                GL_ONE_MINUS_DST_ALPHA,
                                GL_ONE_MINUS_SRC_ALPHA};
    return factor < 10 ? table[factor] : GL_ONE;
}

// The table order must follow PrimitiveType; a value past the five entries draws as separate
// triangles.
GLenum glPrimitiveMode(PrimitiveType type) {
    constexpr GLenum table[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_LINES, GL_LINE_STRIP,
                                GL_POINTS};
    return type < 5 ? table[type] : GL_TRIANGLES;
}

bool isWordCharacter(char c) {
    // isalnum is undefined for negative values, which a plain char above 127 can have, hence the
    // cast.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Case-insensitive search for word in text; whole words only when wholeWord is set.
bool containsWord(const char* text, const char* word, bool wholeWord) {
    const size_t textLength = std::strlen(text);
    const size_t wordLength = std::strlen(word);
    // Adding on the left avoids an unsigned underflow when word is longer than text; the loop then
    // does not run at all.
    for (size_t at = 0; at + wordLength <= textLength; ++at) {
        if (strncasecmp(text + at, word, wordLength) != 0) continue;
        if (!wholeWord) return true;
        const bool startsWord = at == 0 || !isWordCharacter(text[at - 1]);
        // For a match at the very end this reads the terminator, which is not a word character, so
        // the word counts as complete.
        const bool endsWord = !isWordCharacter(text[at + wordLength]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

void writeCompilerOption(std::vector<std::string>& options, const char* format, u32 value) {
    char text[64];
    // The formats use %d, so the unsigned value is cast to int. "MaxLocalParams=%d" with 256
    // yields "MaxLocalParams=256"; a result longer than 63 characters would be cut.
    std::snprintf(text, sizeof text, format, static_cast<int>(value));
    options.emplace_back(text);
}

} // namespace

// Gives the format set a consistent order, not a numeric one: on a little-endian machine a 32-bit
// 256 (bytes 00 01 00 00) sorts before 1 (bytes 01 00 00 00). Padding bytes would take part in the
// comparison, so a new field must not open a gap.
bool GLRenderDevice::TargetFormat::operator<(const TargetFormat& other) const {
    // Keys order as their bytes in memory, compared as unsigned bytes.
    return std::memcmp(this, &other, sizeof(TargetFormat)) < 0;
}

GpuVendor gpuVendorFromString(const char* vendorString) {
    if (containsWord(vendorString, "NVIDIA", false)) return GpuVendorNvidia;
    // Must match a whole word, because "Corporation" contains "ati" and would otherwise turn other
    // vendors into ATI. "ATI Technologies Inc." matches, since its first word stands alone.
    if (containsWord(vendorString, "ATI", true)) return GpuVendorAti;
    return GpuVendorOther;
}

// Finds name only as a complete space-separated entry. Searching "GL_EXT_texture_object
// GL_EXT_texture" for "GL_EXT_texture" first hits offset 0, rejects it because '_' follows, and
// then accepts the hit at offset 22, which ends at the terminator.
bool extensionListHas(const char* list, const char* name) {
    const size_t nameLength = std::strlen(name);
    // An empty name matches everywhere and would advance the search by 0, so the loop might never
    // end.
    if (nameLength == 0) return false;
    for (const char* at = list; (at = std::strstr(at, name)) != nullptr; at += nameLength) {
        const bool startsWord = at == list || at[-1] == ' ';
        const bool endsWord = at[nameLength] == ' ' || at[nameLength] == '\0';
        if (startsWord && endsWord) return true;
    }
    return false;
}

// Reads the two leading numbers and ignores the rest: "1.5.0" gives 1 and 5. If fewer than two
// numbers are found it returns false and leaves major and minor untouched.
bool parseGLVersion(const char* version, u32& major, u32& minor) {
    unsigned readMajor = 0;
    unsigned readMinor = 0;
    if (std::sscanf(version, "%u.%u", &readMajor, &readMinor) != 2) return false;
    major = readMajor;
    minor = readMinor;
    return true;
}

// Makes no GL call, so a device can be built before a context exists. The loader is fixed here,
// and a later change of the override does not reach this device.
GLRenderDevice::GLRenderDevice(GLProcLoader platformLoader)
    : loader(loaderOverride != nullptr ? loaderOverride : platformLoader),
      scratch(new u8[ScratchSize]) {}

// Affects only devices constructed afterwards; null brings back the platform's loader.
void GLRenderDevice::setFunctionLoaderOverride(GLProcLoader newLoader) {
    loaderOverride = newLoader;
}

// Stores the verbosity that initGL reads later. The function table is not loaded until initGL, so
// nothing here may call through gl.
bool GLRenderDevice::init(bool verboseReport) {
    verbose = verboseReport;
    fixHeapThresholdsForDriver();
    return true;
}

std::string GLRenderDevice::readString(GLenum name) const {
    const GLubyte* const text = gl.glGetString(name);
    // glGetString returns null on an error, and building a std::string from null is undefined, so
    // an empty string takes its place.
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

GLint GLRenderDevice::readInteger(GLenum name) const {
    // A query that GL rejects leaves the variable untouched, so callers then see 0. That is why
    // some of them clamp the result to a minimum.
    GLint value = 0;
    gl.glGetIntegerv(name, &value);
    return value;
}

// Searches the list that initGL has read; before that, no extension is found. A miss is logged
// only in verbose mode.
bool GLRenderDevice::hasExtension(const char* name) const {
    const bool found = extensionListHas(extensions.c_str(), name);
    if (!found && verbose)
        Log::getInstance().writeText("    ").writeText(name).writeText(" not supported\n");
    return found;
}

bool GLRenderDevice::versionAtLeast(u32 major, u32 minor) const {
    // The minor number counts only when the major ones are equal: 2.0 satisfies 1.5 although 0 is
    // less than 5.
    return versionMajor > major || (versionMajor == major && versionMinor >= minor);
}

// State set once at start-up, straight after the table is loaded. The depth mask has to start from
// a known value because the depth-write setters skip calls that would not change their flag.
void GLRenderDevice::applyFixedState() const {
    gl.glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    gl.glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    gl.glEnable(GL_COLOR_SUM);
    gl.glDisable(GL_DITHER);
    gl.glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    gl.glFrontFace(GL_CCW);
    gl.glDepthMask(GL_TRUE);
}

// rendererName is taken from the member, so initGL has to read it before calling this.
void GLRenderDevice::writeSystemReport() const {
    Log& log = Log::getInstance();
    log.writeText("Render System").writeText("\n").writeText("  Driver: OpenGL\n");
    log.writeText("  Card Vendor: ").writeText(readString(GL_VENDOR).c_str()).writeText("\n");
    log.writeText("  Renderer: ").writeText(rendererName.c_str()).writeText("\n");
    log.writeText("  Version: ").writeText(readString(GL_VERSION).c_str()).writeText("\n");
}

// The version, extension and limit checks of the start-up; false (logged) on failure.
bool GLRenderDevice::checkRequirements() {
    Log& log = Log::getInstance();
    const std::string version = readString(GL_VERSION);
    // The parse writes versionMajor and versionMinor before versionAtLeast reads them, since ||
    // evaluates left to right. "1.2.1" parses but is refused, while "2.0" passes on its major
    // number.
    if (!parseGLVersion(version.c_str(), versionMajor, versionMinor) || !versionAtLeast(1, 3)) {
        log.writeText("  Version 1.3.0 or better is required. Your version is ")
            .writeText(version.c_str())
            .writeText("\n");
        return false;
    }
    maxTextureUnits = std::min<u32>(readInteger(GL_MAX_TEXTURE_IMAGE_UNITS_ARB), MaxTextureUnits);
    maxTextureSize = readInteger(GL_MAX_TEXTURE_SIZE);
    // Preset to 1, meaning no anisotropic filtering, because a driver without the extension leaves
    // the variable unchanged.
    GLfloat anisotropy = 1.0f;
    gl.glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    maxAnisotropy = static_cast<u32>(anisotropy);
    // Mipmap generation belongs to core OpenGL from 1.4 on, so the extension matters only for 1.3
    // drivers. The checks against 1.5 below work the same way for buffer objects and occlusion
    // queries.
    if (!versionAtLeast(1, 4) && !hasExtension("GL_SGIS_generate_mipmap")) {
        log.writeText("GLRenderDevice::initGL: No sgi generate mipmap support!").writeText("\n");
        return false;
    }
    autoMipmaps = true;
    dxtCompression = hasExtension("GL_EXT_texture_compression_s3tc");
    volumeCompression = hasExtension("GL_NV_texture_compression_vtc");
    nonPowerOfTwo = hasExtension("GL_ARB_texture_non_power_of_two");
    if (!versionAtLeast(1, 5) && !hasExtension("GL_ARB_vertex_buffer_object")) {
        log.writeText("GLRenderDevice::initGL: No vertex buffer object support!").writeText("\n");
        return false;
    }
    // Either the extension's name in the list or a complete set of loaded entry points is
    // accepted.
    renderTextures = hasExtension("GL_EXT_framebuffer_object") || gl.hasFramebufferFunctions();
    if (!renderTextures) {
        log.writeText("GLRenderDevice::initGL: No frame buffer object support!").writeText("\n");
        return false;
    }
    // The entry point is tested as well, since an advertised extension is of no use if the loader
    // found no function to call.
    framebufferBlit = hasExtension("GL_EXT_framebuffer_blit") && gl.glBlitFramebufferEXT;
    if (!versionAtLeast(1, 5) && !hasExtension("GL_ARB_occlusion_query")) {
        log.writeText("GLRenderDevice::initGL: No occlusion query support!").writeText("\n");
        return false;
    }
    // Fills the shader versions and constant limits that the next test compares, so it has to run
    // first.
    readProgramLimits();
    // What is tested is version 1 or higher for both program kinds and at least 256 vertex
    // constants: a driver reporting 255 is refused.
    if (vertexShaderVersion < 1 || fragmentShaderVersion < 1 || maxVertexConstants < 256) {
        log.writeText("Error: No vertex/fragment shader 3.0 support!").writeText("\n");
        return false;
    }
    return true;
}

// Derives the shader versions from the extensions. Each step uses std::max, so a version is raised
// and never lowered: GL_ARB_vertex_program alone gives at least 1, and with GL_NV_vertex_program3
// it gives at least 3, the value at which selectShaderProfile switches to the vp40 profile.
void GLRenderDevice::readProgramLimits() {
    if (hasExtension("GL_ARB_vertex_program")) {
        vertexProgramSupported = true;
        nvVertexProgram2Option = hasExtension("GL_NV_vertex_program2_option");
        if (nvVertexProgram2Option) vertexShaderVersion = std::max(vertexShaderVersion, 2u);
        nvVertexProgram3 = hasExtension("GL_NV_vertex_program3");
        if (nvVertexProgram3) vertexShaderVersion = std::max(vertexShaderVersion, 3u);
        vertexShaderVersion = std::max(vertexShaderVersion, 1u);
    }
    if (hasExtension("GL_ARB_fragment_program")) {
        fragmentProgramSupported = true;
        maxTextureUnits =
            std::min<u32>(readInteger(GL_MAX_TEXTURE_IMAGE_UNITS_ARB), MaxTextureUnits);
        if (verbose)
            Log::getInstance()
                .writeText("    max_texture_layers: ")
                .writeUInt(maxTextureUnits)
                .writeText("\n");
        fragmentShaderVersion = std::max(fragmentShaderVersion, 1u);
    }
    // glGetProgramivARB comes with these extensions and may be null without them, so the queries
    // below are skipped.
    if (!vertexProgramSupported && !fragmentProgramSupported) return;
    GLint value = 0;
    gl.glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB, &value);
    maxFragmentConstants = static_cast<u32>(std::max(value, 0));
    // Reset so that a failed second query yields 0 and not the fragment limit left over from the
    // first.
    value = 0;
    gl.glGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB, &value);
    maxVertexConstants = static_cast<u32>(std::max(value, 0));
}

// Only warns; a driver below the minimums is still accepted. The values 32, 12 and 256 are the
// same ones initGL passes to the fragment compiler as options, so both places must change
// together. A driver reporting 24 texture instructions is logged as "24 < 32".
void GLRenderDevice::readFragmentProgramLimits() const {
    struct Limit {
        GLenum name;
        GLint minimum;
        const char* what;
    };
    constexpr Limit limits[] = {
        {GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB, 32, "tex instructions"},
        {GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB, 12, "tex indirections"},
        {GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB, 256, "alu instructions"},
    };
    for (const Limit& limit : limits) {
        GLint value = 0;
        gl.glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, limit.name, &value);
        if (value >= limit.minimum) continue;
        Log::getInstance()
            .writeText("Warning: Not enough supported fragment shader ")
            .writeText(limit.what)
            .writeText(" (")
            .writeInt(value)
            .writeText(" < ")
            .writeInt(limit.minimum)
            .writeText("). Game might run unstably.\n");
    }
}

// The order matters: the table comes first because everything after it calls through gl, and the
// strings are read before the checks that search them. On failure it returns false with
// initialized not set. The compiler options are appended to their lists, so a second run on the
// same device would repeat them.
bool GLRenderDevice::initGL() {
    gl.load(loader);
    applyFixedState();
    extensions = readString(GL_EXTENSIONS);
    rendererName = readString(GL_RENDERER);
    vendor = gpuVendorFromString(readString(GL_VENDOR).c_str());
    if (verbose) writeSystemReport();
    if (!checkRequirements()) return false;
    if (versionAtLeast(2, 0) || hasExtension("GL_ARB_draw_buffers")) {
        maxRenderTargets = static_cast<u32>(std::max(readInteger(GL_MAX_DRAW_BUFFERS_ARB), 1));
    } else {
        // A loader may return an address even for a function the driver does not support. Clearing
        // the entry makes the table agree with the single render target recorded below.
        gl.glDrawBuffersARB = nullptr;
        maxRenderTargets = 1;
    }
    floatTextures = hasExtension("GL_ATI_texture_float") || hasExtension("GL_ARB_texture_float");
    maxClipPlanes = static_cast<u32>(std::max(readInteger(GL_MAX_CLIP_PLANES), 0));
    // Done before the render targets are started, so that a missing compiler ends the start-up
    // early.
    if (!createShaderCompiler()) return false;
    readFragmentProgramLimits();
    // The constant limits come from readProgramLimits, so the options can be written only after
    // checkRequirements has succeeded.
    writeCompilerOption(vertexCompilerOptions, "MaxLocalParams=%d", maxVertexConstants);
    writeCompilerOption(fragmentCompilerOptions, "MaxLocalParams=%d", maxFragmentConstants);
    writeCompilerOption(fragmentCompilerOptions, "NumTexInstructionSlots=%d", 32);
    writeCompilerOption(fragmentCompilerOptions, "NumMathInstructionSlots=%d", 256);
    writeCompilerOption(fragmentCompilerOptions, "MaxTexIndirections=%d", 12);
    // Runs once the compiler and its options are ready. The matrices, depth test, culling and
    // clear values are set after it, so whatever the probe did to them does not last.
    startRenderTargets();
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
    gl.glEnable(GL_DEPTH_TEST);
    // The remembered value must match the GL call below, because setDepthFunc skips a request that
    // equals it. The same holds for clearDepth and glClearDepth further down.
    depthFunc = CompareLessEqual;
    gl.glDepthFunc(GL_LEQUAL);
    gl.glEnable(GL_CULL_FACE);
    gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    clearDepth = 1.0f;
    gl.glClearDepth(1.0);
    if (verbose) Log::getInstance().writeText("  OpenGL initialization successful").writeText("\n");
    initialized = true;
    return true;
}

void GLRenderDevice::setWindow(GLRenderWindow* newWindow) {
    window = newWindow;
    // The window becomes the current target only when there is none, so a render texture in use
    // stays bound.
    if (window != nullptr && currentTarget == nullptr) currentTarget = window;
}

void GLRenderDevice::forgetWindow(GLRenderWindow* deleted) {
    if (window == deleted) window = nullptr;
    if (currentTarget == deleted) currentTarget = nullptr;
}

// Clears each remembered pointer that equals the deleted object; the addresses are compared and
// nothing is dereferenced. Without this, a new object placed at the same address would look as if
// it were already set, and setIndexBuffer, for instance, would return without binding it.
void GLRenderDevice::forgetObject(const void* deleted) {
    for (ITextureObject*& texture : unitTextures)
        if (texture == deleted) texture = nullptr;
    if (currentTarget == deleted) currentTarget = nullptr;
    for (IVertexBuffer*& stream : streams)
        if (stream == deleted) stream = nullptr;
    if (indexBuffer == deleted) indexBuffer = nullptr;
    if (vertexDeclaration == deleted) vertexDeclaration = nullptr;
    if (vertexProgram == deleted) vertexProgram = nullptr;
    if (fragmentProgram == deleted) fragmentProgram = nullptr;
}

// Hands out the one shared buffer to a single holder at a time. It returns null while the buffer
// is taken or when size exceeds ScratchSize, so callers need a fallback; exactly ScratchSize still
// fits.
u8* GLRenderDevice::acquireScratch(u32 size) {
    if (scratchInUse || size > ScratchSize) return nullptr;
    scratchInUse = true;
    return scratch.get();
}

void GLRenderDevice::releaseScratch(u8* buffer) {
    // Other pointers, null included, are ignored, so releasing after a failed acquire does not
    // free another holder's buffer.
    if (buffer == scratch.get()) scratchInUse = false;
}

void GLRenderDevice::countVertexBufferMemory(u32 bytes, bool added) {
    // A removal must pass the same byte count as the matching addition, or the total drifts. The
    // index buffer and texture counts work alike.
    vertexBufferMemory = added ? vertexBufferMemory + bytes : vertexBufferMemory - bytes;
}

void GLRenderDevice::countIndexBufferMemory(u32 bytes, bool added) {
    indexBufferMemory = added ? indexBufferMemory + bytes : indexBufferMemory - bytes;
}

IRenderWindow* GLRenderDevice::getRenderWindow() const {
    return window;
}

// Records the target before binding it, since the viewport and culling code read currentTarget.
// The manager does the binding when it exists; without one, framebuffer 0 and the window are bound
// here. A null target changes nothing.
void GLRenderDevice::bindTarget(IRenderTarget* target) {
    if (target == nullptr) return;
    currentTarget = target;
    if (renderTargetManager != nullptr) {
        renderTargetManager->bindRenderTarget(target);
        return;
    }
    if (target->isRenderTexture()) return;
    if (gl.glBindFramebufferEXT != nullptr) gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    bindWindow();
}

const char* GLRenderDevice::getRendererName() const {
    return rendererName.c_str();
}

bool GLRenderDevice::isFormatSupported(PixelFormat color, bool withDepth, DepthFormat depth) {
    // A request without depth looks for 0 depth bits, so such formats must have been added with
    // depthBits 0. Until addSupportedTargetFormat has been called, the answer is false for every
    // format.
    const TargetFormat key{color, withDepth ? getDepthFormatBits(depth) : 0};
    return supportedTargetFormats.count(key) != 0;
}

void GLRenderDevice::flush() {
    gl.glFlush();
}

// Depth, colour and alpha.

void GLRenderDevice::enableDepthTest() {
    gl.glEnable(GL_DEPTH_TEST);
}

void GLRenderDevice::disableDepthTest() {
    gl.glDisable(GL_DEPTH_TEST);
}

void GLRenderDevice::setDepthFunc(CompareFunction function) {
    if (function == depthFunc) return;
    depthFunc = function;
    gl.glDepthFunc(glCompareFunction(function));
}

// The flag also tells clear whether it must open the depth mask for a moment and close it again.
void GLRenderDevice::enableDepthWrite() {
    if (depthWrite) return;
    depthWrite = true;
    gl.glDepthMask(GL_TRUE);
}

void GLRenderDevice::disableDepthWrite() {
    if (!depthWrite) return;
    depthWrite = false;
    gl.glDepthMask(GL_FALSE);
}

void GLRenderDevice::setColorWriteMask(bool red, bool green, bool blue, bool alpha) {
    const bool mask[4] = {red, green, blue, alpha};
    if (std::equal(mask, mask + 4, colorWriteMask)) return;
    gl.glColorMask(red, green, blue, alpha);
    std::copy(mask, mask + 4, colorWriteMask);
}

void GLRenderDevice::setAlphaTest(CompareFunction function, f32 reference) {
    // A test that always passes equals no test, so it is switched off instead.
    if (function == CompareAlways) {
        gl.glDisable(GL_ALPHA_TEST);
        return;
    }
    gl.glEnable(GL_ALPHA_TEST);
    gl.glAlphaFunc(glCompareFunction(function), reference);
}

void GLRenderDevice::setBlendFunc(BlendFactor source, BlendFactor destination) {
    if (source == blendSource && destination == blendDestination) return;
    blendSource = source;
    blendDestination = destination;
    // One times the source plus zero times the destination is the source itself, so blending can
    // be switched off with the same result.
    if (source == BlendOne && destination == BlendZero) {
        gl.glDisable(GL_BLEND);
        return;
    }
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(glBlendFactor(source), glBlendFactor(destination));
}

// Faces, fill and depth bias.

void GLRenderDevice::setCullMode(CullMode mode) {
    // Stored even without a target, because beginTarget applies the stored mode again once one is
    // bound.
    cullMode = mode;
    if (currentTarget == nullptr) return;
    if (mode == CullNone) {
        gl.glDisable(GL_CULL_FACE);
        return;
    }
    if (mode != CullBack && mode != CullFront) return;
    gl.glEnable(GL_CULL_FACE);
    // Swaps the faces on a target that inverts culling: CullBack there gives true != true, so
    // GL_FRONT is culled, and CullFront gives false != true, so GL_BACK is culled.
    const bool back = (mode == CullBack) != currentTarget->invertsFaceCulling();
    gl.glCullFace(back ? GL_BACK : GL_FRONT);
}

void GLRenderDevice::setFillMode(FillMode mode) {
    fillMode = mode;
    // The order must follow FillMode; larger values are stored but not sent to GL.
    constexpr GLenum modes[] = {GL_POINT, GL_LINE, GL_FILL};
    if (mode < 3) gl.glPolygonMode(GL_FRONT_AND_BACK, modes[mode]);
}

// Enables the offset for either lines or filled faces and switches the other off. disableDepthBias
// must get the same lines flag, or it turns off the wrong one.
void GLRenderDevice::enableDepthBias(f32 slopeFactor, f32 constantBias, bool lines) {
    if (lines) {
        gl.glEnable(GL_POLYGON_OFFSET_LINE);
        gl.glDisable(GL_POLYGON_OFFSET_FILL);
    } else {
        gl.glEnable(GL_POLYGON_OFFSET_FILL);
        gl.glDisable(GL_POLYGON_OFFSET_LINE);
    }
    gl.glPolygonOffset(slopeFactor, constantBias);
}

void GLRenderDevice::disableDepthBias(bool lines) {
    gl.glDisable(lines ? GL_POLYGON_OFFSET_LINE : GL_POLYGON_OFFSET_FILL);
}

// Clip planes.

void GLRenderDevice::enableClipPlane(u32 index) {
    // GL numbers its clip planes consecutively, so index is simply added; it has to be below
    // maxClipPlanes.
    gl.glEnable(GL_CLIP_PLANE0 + index);
}

void GLRenderDevice::disableClipPlane(u32 index) {
    gl.glDisable(GL_CLIP_PLANE0 + index);
}

void GLRenderDevice::setClipPlane(u32 index, const Plane& plane) {
    // The plane holds points with n·p = d, while GL keeps those with n·p + w >= 0, hence the
    // negated d. With normal (0, 1, 0) and d = 5, a point at y = 7 gives 2 and stays, and one at y
    // = 3 gives -2 and is cut. GL transforms the equation by the modelview matrix current at this
    // call.
    const GLdouble equation[4] = {plane.nx, plane.ny, plane.nz, -static_cast<GLdouble>(plane.d)};
    gl.glClipPlane(GL_CLIP_PLANE0 + index, equation);
}

// Viewport and scissor: the interface's origin is the top-left corner, OpenGL's the
// bottom-left one.

void GLRenderDevice::setViewport(i32 x, i32 y, i32 width, i32 height) {
    if (currentTarget == nullptr) return;
    // On a target 600 high, y = 100 with height 50 becomes 600 - 100 - 50 = 450, the rectangle's
    // lower edge measured from the bottom.
    const i32 flippedY = static_cast<i32>(currentTarget->getHeight()) - y - height;
    viewport[0] = x;
    viewport[1] = flippedY;
    viewport[2] = width;
    viewport[3] = height;
    gl.glViewport(x, flippedY, width, height);
    // The scissor rectangle follows the viewport even while the test is off, so a scissored clear
    // in beginTarget covers just the viewport.
    gl.glScissor(x, flippedY, width, height);
}

void GLRenderDevice::enableScissorTest(i32 x, i32 y, i32 width, i32 height) {
    if (currentTarget == nullptr) return;
    gl.glEnable(GL_SCISSOR_TEST);
    gl.glScissor(x, static_cast<i32>(currentTarget->getHeight()) - y - height, width, height);
}

void GLRenderDevice::disableScissorTest() {
    gl.glDisable(GL_SCISSOR_TEST);
    // Puts the rectangle back to the stored viewport, whose y is already flipped, so it must not
    // be flipped again.
    gl.glScissor(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void GLRenderDevice::setStereoEye(StereoEye eye) {
    // Any value other than left or right selects the plain back buffer.
    drawBuffer = eye == StereoLeft ? GL_BACK_LEFT : eye == StereoRight ? GL_BACK_RIGHT : GL_BACK;
    gl.glDrawBuffer(drawBuffer);
}

// Render targets.

void GLRenderDevice::beginTarget(IRenderTarget* target, i32 x, i32 y, i32 width, i32 height,
                                 u32 clearFlags, const f32* clearColor, f32 clearDepthValue,
                                 bool scissoredClear) {
    // Comes first because the viewport needs the new target's height and the culling needs its
    // orientation.
    bindTarget(target);
    setViewport(x, y, width, height);
    // Follows setViewport, which sets the rectangle that a scissored clear is limited to.
    if (clearFlags != 0) clear(clearFlags, clearColor, clearDepthValue, scissoredClear);
    // The previous target may have had the other culling orientation, so the stored mode is worked
    // out again for this one.
    setCullMode(cullMode);
}

void GLRenderDevice::beginRenderWindow(i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                                       const f32* clearColor, f32 clearDepthValue,
                                       bool scissoredClear) {
    // Needed here because bindTarget ignores null, and the viewport and clear would then hit the
    // target that is still bound.
    if (window == nullptr) return;
    beginTarget(window, x, y, width, height, clearFlags, clearColor, clearDepthValue,
                scissoredClear);
}

void GLRenderDevice::beginRenderTexture(IRenderTexture* target, i32 x, i32 y, i32 width, i32 height,
                                        u32 clearFlags, const f32* clearColor, f32 clearDepthValue,
                                        bool scissoredClear) {
    if (target == nullptr) return;
    beginTarget(target, x, y, width, height, clearFlags, clearColor, clearDepthValue,
                scissoredClear);
}

// glClear obeys the colour and depth masks, so closed masks are opened for the clear and then
// restored. colorWriteMask and depthWrite are left alone meanwhile and supply the values to
// restore. With a mask of true, true, true, false, alpha is therefore cleared too.
void GLRenderDevice::clear(u32 clearFlags, const f32* clearColor, f32 clearDepthValue,
                           bool scissoredClear) {
    if (scissoredClear) gl.glEnable(GL_SCISSOR_TEST);
    GLbitfield bits = 0;
    const bool maskedColor =
        !std::all_of(colorWriteMask, colorWriteMask + 4, [](bool open) { return open; });
    if (clearFlags & ClearColor) {
        bits |= GL_COLOR_BUFFER_BIT;
        // Without a colour the clear uses opaque black.
        if (clearColor != nullptr)
            gl.glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
        else
            gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        if (maskedColor) gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    if (clearFlags & ClearDepth) {
        bits |= GL_DEPTH_BUFFER_BIT;
        // Only a changed depth value is sent, so clearDepth must mirror what GL holds.
        if (clearDepthValue != clearDepth) {
            gl.glClearDepth(clearDepthValue);
            clearDepth = clearDepthValue;
        }
        if (!depthWrite) gl.glDepthMask(GL_TRUE);
    }
    gl.glClear(bits);
    if ((clearFlags & ClearDepth) && !depthWrite) gl.glDepthMask(GL_FALSE);
    if ((clearFlags & ClearColor) && maskedColor)
        gl.glColorMask(colorWriteMask[0], colorWriteMask[1], colorWriteMask[2], colorWriteMask[3]);
    if (scissoredClear) gl.glDisable(GL_SCISSOR_TEST);
}

// Programs: their objects come with the program classes; until then the device only
// records them.

void GLRenderDevice::setShaderParameterArray(bool fragment, u32 firstIndex, const f32* values,
                                             u32 count) {
    for (u32 i = 0; i < count; ++i)
        setShaderParameter(fragment, firstIndex + i, values + 4 * i);
}

void GLRenderDevice::setShaderMatrixParameter(bool fragment, u32 firstIndex,
                                              const Matrix4& matrix) {
    // Column-major storage: row r gathers elements r, r + 4, r + 8 and r + 12.
    for (u32 row = 0; row < 4; ++row) {
        // Row 1 is made of elements 1, 5, 9 and 13, so the translation in elements 12 to 14 ends
        // up as the fourth value of the first three parameters.
        const f32 values[4] = {matrix.m[row], matrix.m[row + 4], matrix.m[row + 8],
                               matrix.m[row + 12]};
        setShaderParameter(fragment, firstIndex + row, values);
    }
}

void GLRenderDevice::setVertexBuffer(IVertexBuffer* buffer) {
    if (buffer != nullptr)
        streams[0] = buffer;
    else
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}

void GLRenderDevice::setVertexStreams(IVertexBuffer* const* buffers, u32 count) {
    // Streams beyond MaxStreams are cut off, and slots from count upwards keep their earlier
    // buffers. The buffers are only recorded here; setVertexDeclaration hands them to the
    // declaration, so they must be set before it.
    std::copy(buffers, buffers + std::min(count, MaxStreams), streams);
}

void GLRenderDevice::setIndexBuffer(IIndexBuffer* buffer) {
    if (buffer == indexBuffer) return;
    // With null recorded, drawIndexedPrimitive draws the vertices in order without indices.
    indexBuffer = buffer;
    if (buffer != nullptr)
        gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB,
                           static_cast<GLIndexBuffer*>(buffer)->getName());
}

void GLRenderDevice::setVertexDeclaration(IVertexDeclaration* declaration) {
    // A declaration already in use is not replaced: unsetVertexDeclaration must be called before
    // another one can take effect.
    if (vertexDeclaration != nullptr || declaration == nullptr) return;
    vertexDeclaration = declaration;
    static_cast<GLVertexDeclaration*>(declaration)->apply(streams);
}

void GLRenderDevice::unsetVertexDeclaration() {
    if (vertexDeclaration == nullptr) return;
    // Undone before the pointer is cleared, as the pointer is what leads to the declaration.
    static_cast<GLVertexDeclaration*>(vertexDeclaration)->unapply();
    vertexDeclaration = nullptr;
}

void GLRenderDevice::drawIndexedPrimitive(u32 count, u32 start, PrimitiveType type, u32 minVertex,
                                          u32 vertexCount) {
    // Without a declaration no vertex attributes were set up through the device, so nothing is
    // drawn.
    if (vertexDeclaration == nullptr) return;
    const GLenum mode = glPrimitiveMode(type);
    // Point lists drawn here use size 5. The remembered size is shared with drawUserPoints, so
    // each sees what the other set last.
    if (type == PrimitivePointList && pointSize != 5.0f) {
        pointSize = 5.0f;
        gl.glPointSize(pointSize);
    }
    if (indexBuffer == nullptr) {
        gl.glDrawArrays(mode, static_cast<GLint>(start), static_cast<GLsizei>(count));
        return;
    }
    const GLenum indexType = static_cast<GLIndexBuffer*>(indexBuffer)->getIndexType();
    // With an index buffer bound, GL takes the pointer argument as a byte offset: start = 6 gives
    // 12 for 16-bit indices and 24 for 32-bit ones. Widening start first keeps the product from
    // wrapping at 32 bits on a 64-bit build.
    const uintptr_t offset = uintptr_t{start} * (indexType == GL_UNSIGNED_SHORT ? 2 : 4);
    const void* const indices = reinterpret_cast<const void*>(offset);
    // The range's end is inclusive: minVertex 10 with 4 vertices gives 10 to 13. A count of 0 has
    // no such range, so the plain call is used.
    if (vertexCount != 0)
        gl.glDrawRangeElements(mode, minVertex, minVertex + vertexCount - 1,
                               static_cast<GLsizei>(count), indexType, indices);
    else
        gl.glDrawElements(mode, static_cast<GLsizei>(count), indexType, indices);
}

// The new object goes to the caller and the device keeps no list of it. The index buffer and
// declaration versions below do the same.
IVertexBuffer* GLRenderDevice::createVertexBuffer(const VertexBufferDesc& desc) {
    lastError = RenderErrorNone;
    return new GLVertexBuffer(desc, this);
}

IIndexBuffer* GLRenderDevice::createIndexBuffer(const IndexBufferDesc& desc) {
    lastError = RenderErrorNone;
    return new GLIndexBuffer(desc, this);
}

IVertexDeclaration* GLRenderDevice::createVertexDeclaration(const VertexDeclarationDesc& desc) {
    lastError = RenderErrorNone;
    return new GLVertexDeclaration(desc, this);
}

// Drawing from caller memory.

void GLRenderDevice::drawUserPrimitives(const f32* positions, u32 positionStride, const f32* colors,
                                        u32 colorStride, PrimitiveType type, u32 vertexCount) {
    if (positions == nullptr || type > PrimitivePointList) return;
    // With no buffer bound, GL reads the attribute pointers as memory addresses and not as offsets
    // into a buffer.
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    gl.glEnableVertexAttribArrayARB(0);
    gl.glVertexAttribPointerARB(0, 3, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(positionStride),
                                positions);
    if (colors != nullptr) {
        // Slots 0 and 3 are position and colour in getShaderPreamble, so the numbers must change
        // together. Without colours, slot 3 is not enabled here.
        gl.glEnableVertexAttribArrayARB(3);
        gl.glVertexAttribPointerARB(3, 4, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(colorStride),
                                    colors);
    }
    // GL has read the caller's arrays when this returns, so they need to stay valid only until
    // then.
    gl.glDrawArrays(glPrimitiveMode(type), 0, static_cast<GLsizei>(vertexCount));
    gl.glDisableVertexAttribArrayARB(0);
    gl.glDisableVertexAttribArrayARB(3);
}

void GLRenderDevice::drawUserPoints(const f32* positions, u32 positionStride, const f32* colors,
                                    u32 colorStride, u32 pointCount, f32 newPointSize) {
    if (newPointSize != pointSize) {
        gl.glPointSize(newPointSize);
        pointSize = newPointSize;
    }
    drawUserPrimitives(positions, positionStride, colors, colorStride, PrimitivePointList,
                       pointCount);
}

void GLRenderDevice::drawUserLines(const f32* positions, u32 positionStride, const f32* colors,
                                   u32 colorStride, u32 lineCount, f32 lineWidth) {
    gl.glLineWidth(lineWidth);
    // A line list takes two vertices per line: 3 lines need 6 positions.
    drawUserPrimitives(positions, positionStride, colors, colorStride, PrimitiveLineList,
                       2 * lineCount);
}

// Matrices.

Matrix4& GLRenderDevice::getProjectionDepthMatrix(f32 nearDistance, f32 farDistance,
                                                  Matrix4& out) const {
    // Only the depth part of a projection: x and y stay unscaled. With near 1 and far 3, m[10] is
    // -2 and m[14] is -3, so z = -1 gives (2 - 3) / 1 = -1 and z = -3 gives (6 - 3) / 3 = 1. The
    // two distances must differ, or the division is by zero.
    std::fill(out.m, out.m + 16, 0.0f);
    out.m[0] = 1.0f;
    out.m[5] = 1.0f;
    out.m[10] = -(farDistance + nearDistance) / (farDistance - nearDistance);
    out.m[11] = -1.0f;
    out.m[14] = -2.0f * farDistance * nearDistance / (farDistance - nearDistance);
    return out;
}

const Matrix4* GLRenderDevice::getTextureBiasMatrix() const {
    // Maps x, y and z from -1..1 to 0..1.
    static const Matrix4 bias = {{0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f,
                                  0.0f, 0.5f, 0.5f, 0.5f, 1.0f}};
    // Points to a single static matrix, so it stays valid and must not be freed.
    return &bias;
}

void GLRenderDevice::applyObliqueClipPlane(Matrix4& projection, const Plane& clipPlane) const {
    ::applyObliqueClipPlane(projection, clipPlane);
}

// Maps attribute names to the numbered slots that shaders read. drawUserPrimitives relies on
// position being 0 and colour being 3.
const char* GLRenderDevice::getShaderPreamble() const {
    return "#define RENDER_DEVICE_OPENGL_1_5\n"
           "#define BK_ATTR_POSITION ATTR0\n"
           "#define BK_ATTR_BLENDWEIGHT ATTR1\n"
           "#define BK_ATTR_NORMAL ATTR2\n"
           "#define BK_ATTR_COLOR0 ATTR3\n"
           "#define BK_ATTR_BLENDINDICES ATTR7\n"
           "#define BK_ATTR_TEXCOORD0 ATTR8\n"
           "#define BK_ATTR_TANGENT ATTR14\n";
}

// Shader programs: Cg sources are compiled to ARB assembly by the shader compiler made at
// start-up, packed into compiled-program records and turned into GLArbShader objects.

void GLRenderDevice::setShaderCompilerFactoryOverride(ShaderCompilerFactory factory) {
    compilerFactoryOverride = factory;
}

bool GLRenderDevice::createShaderCompiler() {
    std::string error;
    // An installed factory wins over the regular one. Either reports failure by returning null,
    // with the reason in error.
    shaderCompiler = compilerFactoryOverride != nullptr ? compilerFactoryOverride(error)
                                                        : ::createShaderCompiler(error);
    if (shaderCompiler != nullptr) return true;
    Log::getInstance()
        .writeText("GLRenderDevice::initGL: Couldn't create cgContext: ")
        .writeText(error.c_str())
        .writeText("\n");
    return false;
}

GLShader* GLRenderDevice::currentProgram(bool fragment) const {
    // Every program this device makes current is one of its own.
    return static_cast<GLShader*>(fragment ? fragmentProgram : vertexProgram);
}

void GLRenderDevice::setVertexProgram(IShaderObject* program) {
    if (program == vertexProgram) return;
    // program differs from the current one, so a null here means there is a current program to
    // unbind. It must be unbound before the pointer is overwritten, since currentProgram reads
    // that pointer.
    if (program == nullptr) currentProgram(false)->unbind();
    vertexProgram = program;
    if (program != nullptr) currentProgram(false)->bind();
}

void GLRenderDevice::setFragmentProgram(IShaderObject* program) {
    if (program == fragmentProgram) return;
    if (program == nullptr) currentProgram(true)->unbind();
    fragmentProgram = program;
    if (program != nullptr) currentProgram(true)->bind();
}

void GLRenderDevice::setShaderParameter(bool fragment, u32 index, const f32* value) {
    // Without a current program of this kind the value is dropped, so programs must be set before
    // their parameters.
    if (GLShader* const program = currentProgram(fragment)) program->setParameter(index, value);
}

// Vertex versions 1 and 2 use arbvp1, and 3 or higher uses vp40. profile is written even when the
// result is false, so the result must be checked first.
bool GLRenderDevice::selectShaderProfile(bool fragment, ShaderProfile& profile) const {
    if (fragment) {
        profile = ShaderProfileArbFp1;
        return fragmentProgramSupported && fragmentShaderVersion >= 1;
    }
    profile = vertexShaderVersion >= 3 ? ShaderProfileVp40 : ShaderProfileArbVp1;
    return vertexProgramSupported && vertexShaderVersion >= 1;
}

bool GLRenderDevice::compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) {
    if (desc.sourceKind != ShaderSourceCg) {
        lastError = RenderErrorShaderSourceKind;
        return false;
    }
    // Set in advance so that the early returns below report an error without each naming one; the
    // last lines clear it after success.
    lastError = RenderErrorOther;
    const bool fragment = desc.isFragment != 0;
    ShaderProfile profile;
    if (!selectShaderProfile(fragment, profile)) {
        lastError = RenderErrorShaderProfile;
        return false;
    }
    if (shaderCompiler == nullptr) return false;
    // strnlen stops at the array's size, so an entry name that fills it without a terminator is
    // still read correctly.
    const std::string entry(desc.entryPoint, strnlen(desc.entryPoint, sizeof desc.entryPoint));
    const ShaderCompileResult result =
        shaderCompiler->compile(desc.source != nullptr ? desc.source : "", profile, entry,
                                fragment ? fragmentCompilerOptions : vertexCompilerOptions);
    if (result.status != ShaderCompileSucceeded) {
        Log& log = Log::getInstance();
        log.writeText(fragment ? "Failed to create fragment shader, "
                               : "Failed to create vertex shader, ")
            .writeText(result.errorString.c_str())
            .writeText("\n");
        // Only a compiler error has a listing and its own error code; other failures keep
        // RenderErrorOther.
        if (result.status == ShaderCompileCompilerError) {
            lastError = RenderErrorShaderCompile;
            log.writeText("Listing: ").writeText(result.listing.c_str()).writeText("\n");
        }
        return false;
    }
    if (result.programText.empty()) return false;
    // Only the first 256 parameters fit the record; the rest are left out.
    std::vector<CompiledProgramParameter> parameters;
    for (const ShaderParameterLeaf& leaf : result.parameters) {
        if (parameters.size() == MaxCompiledProgramParameters) break;
        parameters.push_back({leaf.registerIndex, leaf.name});
    }
    if (!writeCompiledProgram(fragment, parameters, result.programText, out)) return false;
    lastError = RenderErrorNone;
    return true;
}

IShaderObject* GLRenderDevice::createShaderObject(const CompiledProgram& program) {
    CompiledProgramContents contents;
    if (!readCompiledProgram(program.data.get(), program.size, contents)) {
        lastError = RenderErrorShaderCompile;
        return nullptr;
    }
    // Only the parameters are moved out of contents; the program text is still needed for load
    // below.
    auto shader =
        std::make_unique<GLArbShader>(this, contents.isFragment, std::move(contents.parameters));
    // Loading binds the new program's target; the current program of that kind comes back.
    GLShader* const current = currentProgram(contents.isFragment);
    // Unbound while the new program loads, then bound again below whether or not loading worked,
    // so the caller's program stays current.
    if (current != nullptr) current->unbind();
    const bool loaded = shader->load(contents.programText, contents.programLength);
    // A failed shader is destroyed before the old program is bound again, so its clean-up cannot
    // disturb that binding.
    if (!loaded) shader.reset();
    if (current != nullptr) current->bind();
    if (!loaded) lastError = RenderErrorShaderCompile;
    // Null after a failed load; otherwise the caller takes the shader over.
    return shader.release();
}

// Textures and render targets.

GLRenderDevice::~GLRenderDevice() {
    // Done in the body, while all members still exist, because the manager's objects call back
    // into the device as they are destroyed.
    releaseRenderTargets();
}

void GLRenderDevice::releaseRenderTargets() {
    // The manager's textures and programs tell the device when they die.
    renderTargetManager.reset();
}

void GLRenderDevice::startRenderTargets() {
    renderTargetManager = std::make_unique<GLFboRenderTargetManager>(this);
    renderTargetManager->probe(verbose, this);
    // Must follow the probe, and needs the extension, render textures and the manager's agreement
    // together.
    depthTextures = hasExtension("GL_ARB_depth_texture") && renderTextures &&
                    renderTargetManager->supportsDepthTextures();
}

void GLRenderDevice::countTextureMemory(u32 bytes, bool added) {
    textureMemory = added ? textureMemory + bytes : textureMemory - bytes;
}

void GLRenderDevice::addSupportedTargetFormat(PixelFormat color, u32 depthBits) {
    supportedTargetFormats.insert(TargetFormat{color, depthBits});
}

void GLRenderDevice::bindWindow() {
    if (window != nullptr) window->bind();
}

void GLRenderDevice::restoreTarget(IRenderTarget* previous) {
    // bindTarget ignores null, so a missing previous target has to be cleared separately or the
    // temporary one would stay current.
    if (previous != nullptr)
        bindTarget(previous);
    else
        currentTarget = nullptr;
}

ITextureObject* GLRenderDevice::createTexture(const TextureObjectDesc& desc) {
    lastError = RenderErrorNone;
    return new GLTexture(desc, this);
}

IRenderTexture* GLRenderDevice::createRenderTexture(const RenderTextureDesc& desc) {
    if (renderTargetManager == nullptr) {
        lastError = RenderErrorOther;
        return nullptr;
    }
    GLRenderTexture* const texture = renderTargetManager->createRenderTexture(desc, this);
    // The texture reports its own failure, and the error must be copied before the delete below.
    lastError = texture->getError();
    if (lastError == RenderErrorNone) return texture;
    delete texture;
    return nullptr;
}

void GLRenderDevice::copyRenderTarget(IRenderTarget* source, i32 x, i32 y, i32 width, i32 height,
                                      IRenderTarget* destination, i32 destX, i32 destY,
                                      i32 destWidth, i32 destHeight) {
    if (renderTargetManager == nullptr) return;
    renderTargetManager->copyRenderTarget(source, x, y, width, height, destination, destX, destY,
                                          destWidth, destHeight, this);
}

void GLRenderDevice::setTexture(u32 unit, ITextureObject* texture) {
    // Units the driver does not offer are ignored, and getTexture returns null for them.
    if (unit >= maxTextureUnits) return;
    gl.glActiveTextureARB(GL_TEXTURE0 + unit);
    GLenum& enabled = unitTargets[unit];
    if (texture == nullptr) {
        if (enabled != 0) gl.glDisable(enabled);
        enabled = 0;
        unitTextures[unit] = nullptr;
    } else {
        auto* const glTexture = static_cast<GLTexture*>(texture);
        const GLenum target = glTexture->getTarget();
        // A unit keeps one texture target enabled at a time, so when the kind changes, from 2D to
        // cube for example, the old target is disabled first. unitTargets holds 0 when none is
        // enabled.
        if (target != enabled) {
            if (enabled != 0) gl.glDisable(enabled);
            gl.glEnable(target);
            enabled = target;
        }
        unitTextures[unit] = texture;
        // Textures that are also render targets are bound through the manager; the others are
        // bound directly.
        if ((glTexture->getUsage() & UsageRenderTarget) && renderTargetManager != nullptr)
            renderTargetManager->bindTargetTexture(glTexture);
        else
            gl.glBindTexture(target, glTexture->getName());
    }
    // Returns to unit 0 so that later texture calls that pick no unit of their own work on a known
    // one.
    gl.glActiveTextureARB(GL_TEXTURE0);
}

ITextureObject* GLRenderDevice::getTexture(u32 unit) const {
    return unit < maxTextureUnits ? unitTextures[unit] : nullptr;
}
