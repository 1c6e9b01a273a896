/*
 * Drives rendering through Direct3D 9: it creates the Direct3D object, takes the device from the
 * render window and turns engine state into device calls. init must run before createRenderWindow,
 * which needs the Direct3D object and the mode list. State setters such as setBlendFunc keep the
 * engine's value in members and send it through a cache that drops repeats; after a reset,
 * onDeviceReset empties the caches and replays the members. Bound textures, programs and buffers
 * are plain pointers, so an object being destroyed has to be reported to forgetObject.
 */
#include "base/3d/d3d9/D3D9RenderDevice.h"

#include "base/3d/ObliqueClipPlane.h"
#include "base/3d/d3d9/D3D9BaseTexture.h"
#include "base/3d/d3d9/D3D9IndexBuffer.h"
#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"
#include "base/3d/d3d9/D3D9RenderTexture.h"
#include "base/3d/d3d9/D3D9RenderWindow.h"
#include "base/3d/d3d9/D3D9Shader.h"
#include "base/3d/d3d9/D3D9VertexBuffer.h"
#include "base/3d/d3d9/D3D9VertexDeclaration.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/core/Log.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const char* const errorSource = "src/base/3d/d3d9/D3D9RenderDevice";

// Float-valued render states travel in a 32-bit integer as their bit pattern: 1.0f becomes
// 0x3F800000, where a numeric cast would give 1.
u32 asBits(f32 value) {
    u32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Ties an adapter's PCI vendor id to the engine's vendor code and the name written to the log.
// Several ids may share one code.
struct VendorEntry {
    u32 id;
    GpuVendor code;
    const char* name;
};

const VendorEntry vendors[] = {{0x10DE, GpuVendorNvidia, "NVIDIA Corporation"},
                               {0x1002, GpuVendorAti, "AMD/ATI"},
                               {0x1022, GpuVendorAti, "AMD/ATI"},
                               {0x8086, GpuVendorIntel, "Intel Corporation"},
                               {0x5333, GpuVendorS3, "S3 Graphics"}};

// An unlisted id yields the Unknown entry instead of a null. Both the table and that entry are
// static, so the returned reference stays valid.
const VendorEntry& findVendor(u32 id) {
    static const VendorEntry unknown = {0, GpuVendorOther, "Unknown"};
    for (const VendorEntry& entry : vendors)
        if (entry.id == id) return entry;
    return unknown;
}

// Bits 8 to 15 hold the major version and bits 0 to 7 the minor one; the upper half, which tells
// vertex from pixel shaders, is masked away. 0xFFFE0300 gives major 3, minor 0.
u32 shaderMajor(u32 version) {
    return (version >> 8) & 0xFF;
}

u32 shaderMinor(u32 version) {
    return version & 0xFF;
}

} // namespace

D3D9RenderDevice::D3D9RenderDevice() = default;

// The device is released before the Direct3D object that created it. Either pointer is null if
// init failed or no window was created.
D3D9RenderDevice::~D3D9RenderDevice() {
    if (device != nullptr) device->Release();
    if (direct3D != nullptr) direct3D->Release();
}

// Only a missing Direct3D object makes this fail. If the desktop mode can't be read, the desktop
// size members keep their values and init still succeeds. There is no device yet; it arrives with
// the window.
bool D3D9RenderDevice::init(bool verbose) {
    direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (direct3D == nullptr) {
        logErrorAt("Could not create Direct3D Object", errorSource, __LINE__);
        lastError = RenderErrorOther;
        return false;
    }
    reportEnabled = verbose;
    readDisplayModes();
    D3DDISPLAYMODE desktop;
    if (!FAILED(direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop))) {
        desktopWidth = desktop.Width;
        desktopHeight = desktop.Height;
    }
    return true;
}

// Keeps landscape and square modes of at least 640 by 480: 1280x1024 stays, while 1024x1280 and
// 640x400 are dropped. Refresh rates are not stored, so a size that the adapter lists at several
// rates can appear more than once.
void D3D9RenderDevice::readDisplayModes() {
    const u32 count = direct3D->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8);
    modes.clear();
    modes.reserve(count);
    for (u32 index = 0; index < count; ++index) {
        D3DDISPLAYMODE mode;
        if (FAILED(direct3D->EnumAdapterModes(D3DADAPTER_DEFAULT, D3DFMT_X8R8G8B8, index, &mode)))
            continue;
        if (mode.Width >= 640 && mode.Height >= 480 && mode.Width >= mode.Height)
            modes.push_back({mode.Width, mode.Height});
    }
}

// An index past the end gives 0 by 0, so a caller can tell the end of the list by the size.
void D3D9RenderDevice::getDisplayMode(u32 index, u32& width, u32& height) const {
    width = 0;
    height = 0;
    if (index >= modes.size()) return;
    width = modes[index].width;
    height = modes[index].height;
}

void D3D9RenderDevice::getDesktopDisplayMode(u32& width, u32& height) const {
    width = desktopWidth;
    height = desktopHeight;
}

// There is one window per device object: a second call returns the existing one and ignores its
// descriptor. For fullscreen the descriptor is rewritten with the chosen size, so the caller's
// copy changes too.
IRenderWindow* D3D9RenderDevice::createRenderWindow(RenderWindowDesc& desc) {
    if (window != nullptr) return window;
    if (direct3D == nullptr) return nullptr;
    if (desc.fullscreen) {
        std::vector<SdlGLRenderDevice::DisplayMode> listed;
        for (const DisplayMode& mode : modes)
            listed.push_back({mode.width, mode.height});
        const SdlGLRenderDevice::DisplayMode size = SdlGLRenderDevice::chooseFullscreenSize(
            listed, {desc.width, desc.height}, {desktopWidth, desktopHeight});
        desc.width = size.width;
        desc.height = size.height;
    }
    auto created = std::make_unique<D3D9RenderWindow>(desc, direct3D);
    // An invalid window is destroyed here while the window member is still null, so a later call
    // can try again.
    if (!created->isValid()) return nullptr;
    window = created.release();
    device = window->getDevice(); // the window's reference, released by this device
    readDeviceCaps();
    reportAdapter();
    window->addDeviceLostListener(this);
    // Setters called before this point could only fill the members, as there was no device. This
    // sends all that recorded state to the new one.
    onDeviceReset();
    return window;
}

IRenderWindow* D3D9RenderDevice::getRenderWindow() const {
    return window;
}

// Asks about plain texture use, as the usage argument is 0, on the hardware device with an
// X8R8G8B8 display. Render target support is a separate question, answered by isFormatSupported.
bool D3D9RenderDevice::formatPasses(D3DRESOURCETYPE type, D3DFORMAT format) const {
    return !FAILED(direct3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                               D3DFMT_X8R8G8B8, 0, type, format));
}

void D3D9RenderDevice::readDeviceCaps() {
    D3DCAPS9 d3dCaps;
    device->GetDeviceCaps(&d3dCaps);
    caps.scissorTest = (d3dCaps.RasterCaps & D3DPRASTERCAPS_SCISSORTEST) != 0;
    caps.autoMipmaps = (d3dCaps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP) != 0;
    caps.floatTextures = formatPasses(D3DRTYPE_TEXTURE, D3DFMT_A32B32G32R32F);
    caps.dxt = formatPasses(D3DRTYPE_TEXTURE, D3DFMT_DXT5);
    caps.volumeDxt = formatPasses(D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT5);
    // Both flags must be clear. POW2 alone means that only power-of-two sizes work, and the
    // conditional flag allows other sizes under restrictions, which is reported here as no
    // support.
    caps.nonPowerOfTwo = (d3dCaps.TextureCaps &
                          (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) == 0;
    caps.maxRenderTargets = d3dCaps.NumSimultaneousRTs;
    // One limit serves both dimensions, so the smaller is taken: 8192 by 4096 is reported as 4096.
    caps.maxTextureSize = std::min(d3dCaps.MaxTextureWidth, d3dCaps.MaxTextureHeight);
    caps.maxAnisotropy = d3dCaps.MaxAnisotropy;
    caps.maxStreams = d3dCaps.MaxStreams;
    streams.clear();
    // setVertexStreams clamps its count to maxStreams, so with this reservation it can resize the
    // list without reallocating.
    streams.reserve(caps.maxStreams);
    caps.vertexShaderVersion = d3dCaps.VertexShaderVersion;
    caps.pixelShaderVersion = d3dCaps.PixelShaderVersion;
    caps.maxVertexConstants = d3dCaps.MaxVertexShaderConst;
    caps.maxClipPlanes = d3dCaps.MaxUserClipPlanes;
}

// The renderer name and vendor code are stored on each call; the verbose flag given to init
// decides only whether the text is logged.
void D3D9RenderDevice::reportAdapter() {
    D3DADAPTER_IDENTIFIER9 identifier;
    direct3D->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &identifier);
    // The forced terminator keeps the string assignment below from reading past the array.
    identifier.Description[sizeof identifier.Description - 1] = '\0';
    rendererName = identifier.Description;
    const VendorEntry& entry = findVendor(identifier.VendorId);
    vendor = entry.code;
    if (!reportEnabled) return;
    Log& log = Log::getInstance();
    log.writeText("Render System").writeText("\n");
    log.writeText("  Driver: Direct 3D 9.0c\n");
    log.writeText("  Card Vendor: ").writeText(entry.name).writeText("\n");
    log.writeText("  Renderer: ").writeText(rendererName.c_str()).writeText("\n");
    log.writeText("  Version: ");
    for (u32 part = 0; part < 4; ++part) {
        if (part > 0) log.writeText(".");
        // The driver version packs four 16-bit parts into 64 bits, highest first, so the shifts
        // are 48, 32, 16 and 0. 0x0009000F000B0123 prints as 9.15.11.291.
        log.writeUInt(static_cast<u32>(identifier.DriverVersion >> (48 - 16 * part)) & 0xFFFF);
    }
    log.writeText("\n");
}

bool D3D9RenderDevice::isFormatSupported(PixelFormat colorFormat, bool withDepth,
                                         DepthFormat depthFormat) {
    // The question is whether the format can be rendered to as a texture. Formats with the
    // PFF_DEPTH flag are tested as depth-stencil targets, others as color targets. withDepth also
    // demands a depth-stencil format that goes with the color format; a depth texture skips that
    // check.
    const D3DFORMAT format = D3D9RenderDeviceUtil::toD3DFormat(colorFormat);
    if (direct3D == nullptr || format == D3DFMT_UNKNOWN) return false;
    const bool depthTexture =
        (PixelFormatUtil::getDescription(colorFormat).flags & PFF_DEPTH) != 0;
    const u32 usage = depthTexture ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
    if (FAILED(direct3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                           usage, D3DRTYPE_TEXTURE, format)))
        return false;
    return !withDepth || depthTexture ||
           D3D9RenderDeviceUtil::chooseDepthStencilFormat(direct3D, depthFormat, D3DFMT_X8R8G8B8,
                                                          format, D3DUSAGE_RENDERTARGET) !=
               D3DFMT_UNKNOWN;
}

// --- render states ---

void D3D9RenderDevice::setRenderState(D3DRENDERSTATETYPE state, u32 value) {
    // States at or above D3DRS_COUNT are ignored, which also keeps the cache index in range.
    // Without a device nothing is marked as known, so the value is sent for real once there is
    // one.
    if (device == nullptr || state >= D3DRS_COUNT) return;
    // The stored value counts only when the known bit is set, since a new or reset device holds
    // values that were not sent from here. Calling SetRenderState on the device directly would
    // leave this cache stale, and a needed change could then be dropped.
    if (knownRenderStates[state] && sentRenderStates[state] == value) return;
    knownRenderStates[state] = true;
    sentRenderStates[state] = value;
    device->SetRenderState(state, value);
}

void D3D9RenderDevice::setSamplerState(u32 unit, D3DSAMPLERSTATETYPE type, u32 value) {
    if (device == nullptr) return;
    // Each unit has a run of D3DSAMP_COUNT slots, so unit 2 and type 5 land at 2 * D3DSAMP_COUNT +
    // 5. The slot is valid only after the range check below.
    const u32 slot = unit * D3DSAMP_COUNT + type;
    // A unit or type outside the cached range still reaches the device, but without a cache, so
    // repeated values are sent again.
    if (unit >= MaxTextureUnits || type >= D3DSAMP_COUNT) {
        device->SetSamplerState(unit, type, value);
        return;
    }
    if (knownSamplerStates[slot] && sentSamplerStates[slot] == value) return;
    knownSamplerStates[slot] = true;
    sentSamplerStates[slot] = value;
    device->SetSamplerState(unit, type, value);
}

// The cache compares bit patterns, so 0.0f and -0.0f count as different values.
void D3D9RenderDevice::setRenderStateFloat(D3DRENDERSTATETYPE state, f32 value) {
    setRenderState(state, asBits(value));
}

// scissorRect holds x, y, width and height, whereas RECT wants edges: 10, 20, 100, 50 is sent as
// 10, 20, 110, 70. The rectangle is not cached and goes out on each call while the test is
// enabled.
void D3D9RenderDevice::applyScissor() {
    if (scissorEnabled && device != nullptr) {
        RECT rect;
        rect.left = scissorRect[0];
        rect.top = scissorRect[1];
        rect.right = scissorRect[0] + scissorRect[2];
        rect.bottom = scissorRect[1] + scissorRect[3];
        device->SetScissorRect(&rect);
    }
    setRenderState(D3DRS_SCISSORTESTENABLE, scissorEnabled);
}

void D3D9RenderDevice::enableScissorTest(i32 x, i32 y, i32 width, i32 height) {
    scissorRect[0] = x;
    scissorRect[1] = y;
    scissorRect[2] = width;
    scissorRect[3] = height;
    scissorEnabled = true;
    applyScissor();
}

void D3D9RenderDevice::disableScissorTest() {
    scissorEnabled = false;
    applyScissor();
}

void D3D9RenderDevice::enableDepthTest() {
    // The member outlives a device reset and is what restoreRenderState replays. It is set even
    // without a device, so the order of setters and window creation doesn't matter.
    depthTest = true;
    setRenderState(D3DRS_ZENABLE, 1);
}

void D3D9RenderDevice::disableDepthTest() {
    depthTest = false;
    setRenderState(D3DRS_ZENABLE, 0);
}

void D3D9RenderDevice::setDepthFunc(CompareFunction function) {
    depthFunction = function;
    setRenderState(D3DRS_ZFUNC, D3D9RenderDeviceUtil::toCompareFunction(function));
}

void D3D9RenderDevice::enableDepthWrite() {
    depthWrite = true;
    setRenderState(D3DRS_ZWRITEENABLE, 1);
}

void D3D9RenderDevice::disableDepthWrite() {
    depthWrite = false;
    setRenderState(D3DRS_ZWRITEENABLE, 0);
}

void D3D9RenderDevice::setColorWriteMask(bool red, bool green, bool blue, bool alpha) {
    // Bits 0 to 3 are red, green, blue and alpha, the layout of the D3DCOLORWRITEENABLE flags. Red
    // and alpha alone give 1 + 8 = 9.
    colorMask = u32{red} | u32{green} << 1 | u32{blue} << 2 | u32{alpha} << 3;
    setRenderState(D3DRS_COLORWRITEENABLE, colorMask);
}

void D3D9RenderDevice::applyAlphaTest() {
    setRenderState(D3DRS_ALPHAFUNC, D3D9RenderDeviceUtil::toCompareFunction(alphaFunction));
    // Direct3D compares with a reference from 0 to 255, so the value is scaled and its fraction
    // cut off: 0.5 becomes 127.5 and is sent as 127. The input is expected to lie between 0 and 1,
    // as nothing clamps it.
    setRenderState(D3DRS_ALPHAREF, static_cast<u32>(static_cast<i32>(alphaReference * 255.0f)));
    // CompareAlways lets each pixel pass, so it serves as the way to switch the test off.
    setRenderState(D3DRS_ALPHATESTENABLE, alphaFunction != CompareAlways);
}

void D3D9RenderDevice::setAlphaTest(CompareFunction function, f32 reference) {
    alphaFunction = function;
    alphaReference = reference;
    applyAlphaTest();
}

void D3D9RenderDevice::enableClipPlane(u32 index) {
    // Shifting a 32-bit value by 32 or more is undefined, so larger indices are ignored.
    if (index >= 32) return;
    // One render state holds the bits of all planes, so the whole mask is sent at each change:
    // planes 0 and 2 together give 5.
    clipPlaneMask |= 1u << index;
    setRenderState(D3DRS_CLIPPLANEENABLE, clipPlaneMask);
}

void D3D9RenderDevice::disableClipPlane(u32 index) {
    if (index >= 32) return;
    clipPlaneMask &= ~(1u << index);
    setRenderState(D3DRS_CLIPPLANEENABLE, clipPlaneMask);
}

void D3D9RenderDevice::setClipPlane(u32 index, const Plane& plane) {
    const f32 values[4] = {plane.nx, plane.ny, plane.nz, plane.d};
    // Only the first StoredClipPlanes planes are kept for restoreRenderState. A higher one still
    // reaches the device but has to be set again after a reset.
    if (index < StoredClipPlanes) std::memcpy(clipPlanes[index], values, sizeof values);
    if (device != nullptr) device->SetClipPlane(index, values);
}

void D3D9RenderDevice::setTexture(u32 unit, ITextureObject* texture) {
    if (unit >= MaxTextureUnits) return;
    // The pointer is kept without ownership; forgetObject clears it when the texture is destroyed,
    // and restoreRenderState uses it to bind the texture again.
    textures[unit] = texture;
    if (texture != nullptr)
        static_cast<D3D9BaseTexture*>(texture)->bind(unit);
    else if (device != nullptr)
        device->SetTexture(unit, nullptr);
}

ITextureObject* D3D9RenderDevice::getTexture(u32 unit) const {
    return unit < MaxTextureUnits ? textures[unit] : nullptr;
}

void D3D9RenderDevice::applyBlendFunc() {
    // Source times one plus destination times zero is the source itself, so this pair turns
    // blending off. The factors are then not sent, because the device doesn't use them until a
    // blending pair is set.
    const bool off = blendSource == BlendOne && blendDestination == BlendZero;
    setRenderState(D3DRS_ALPHABLENDENABLE, !off);
    if (off) return;
    setRenderState(D3DRS_SRCBLEND, D3D9RenderDeviceUtil::toBlend(blendSource));
    setRenderState(D3DRS_DESTBLEND, D3D9RenderDeviceUtil::toBlend(blendDestination));
}

void D3D9RenderDevice::setBlendFunc(BlendFactor source, BlendFactor destination) {
    blendSource = source;
    blendDestination = destination;
    applyBlendFunc();
}

void D3D9RenderDevice::applyCullMode() {
    // Which winding to cull depends on whether the target inverts faces, so nothing can be sent
    // without a target. A mode set before then is kept in cullMode and applied when beginTarget
    // runs.
    if (currentTarget == nullptr) return;
    setRenderState(D3DRS_CULLMODE, D3D9RenderDeviceUtil::toCullMode(
                                       cullMode, currentTarget->invertsFaceCulling()));
}

void D3D9RenderDevice::setCullMode(CullMode mode) {
    cullMode = mode;
    applyCullMode();
}

void D3D9RenderDevice::setFillMode(FillMode mode) {
    fillMode = mode;
    setRenderState(D3DRS_FILLMODE, D3D9RenderDeviceUtil::toFillMode(mode));
}

void D3D9RenderDevice::applyViewport() {
    if (device == nullptr) return;
    D3DVIEWPORT9 d3dViewport;
    // The device's fields are unsigned, so each value is raised to at least 0 by itself before the
    // cast: x = -10 with width 100 is sent as 0 and 100. Without this, -10 would turn into a huge
    // offset.
    d3dViewport.X = static_cast<u32>(std::max(0, viewport[0]));
    d3dViewport.Y = static_cast<u32>(std::max(0, viewport[1]));
    d3dViewport.Width = static_cast<u32>(std::max(0, viewport[2]));
    d3dViewport.Height = static_cast<u32>(std::max(0, viewport[3]));
    if (knownViewport && d3dViewport.X == sentViewport.X && d3dViewport.Y == sentViewport.Y &&
        d3dViewport.Width == sentViewport.Width && d3dViewport.Height == sentViewport.Height)
        return;
    knownViewport = true;
    sentViewport = d3dViewport;
    device->SetViewport(&d3dViewport);
}

void D3D9RenderDevice::setViewport(i32 x, i32 y, i32 width, i32 height) {
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
    applyViewport();
}

void D3D9RenderDevice::applyDepthBias() {
    setRenderStateFloat(D3DRS_SLOPESCALEDEPTHBIAS, depthBiasFactor / 16777215.0f);
    setRenderStateFloat(D3DRS_DEPTHBIAS, depthBiasUnits);
}

void D3D9RenderDevice::enableDepthBias(f32 slopeFactor, f32 constantBias, bool lines) {
    depthBiasFactor = slopeFactor;
    depthBiasUnits = constantBias;
    depthBiasLines = lines;
    applyDepthBias();
}

void D3D9RenderDevice::disableDepthBias(bool) {
    setRenderStateFloat(D3DRS_SLOPESCALEDEPTHBIAS, 0.0f);
    setRenderStateFloat(D3DRS_DEPTHBIAS, 0.0f);
}

void D3D9RenderDevice::setStereoEye(StereoEye) {
    logErrorAt("Stereo support not implemented for D3D9", errorSource, __LINE__);
}

// --- programs and constants ---

u32 D3D9RenderDevice::getVertexShaderVersion() const {
    // The result is a level from 0 to 3: version 3.0 or higher gives 3, 2.x gives 2, 1.1 gives 1,
    // and 1.0 or no vertex shader support gives 0.
    const u32 major = shaderMajor(caps.vertexShaderVersion);
    if (major >= 3) return 3;
    if (major == 2) return 2;
    return major == 1 && shaderMinor(caps.vertexShaderVersion) >= 1 ? 1 : 0;
}

u32 D3D9RenderDevice::getFragmentShaderVersion() const {
    // This scale is not the one used for vertex shaders: pixel shader 3.0 gives 2, 2.x gives 1 and
    // older versions 0.
    const u32 major = shaderMajor(caps.pixelShaderVersion);
    if (major >= 3) return 2;
    return major == 2 ? 1 : 0;
}

u32 D3D9RenderDevice::getMaxFragmentShaderConstants() const {
    // The device caps have a constant count for vertex shaders but none for pixel shaders, so it
    // is derived from the version: 224 float registers for 3.0 and 32 for 2.x.
    const u32 major = shaderMajor(caps.pixelShaderVersion);
    if (major == 3) return 224;
    return major == 2 ? 32 : 0;
}

void D3D9RenderDevice::setVertexProgram(IShaderObject* program) {
    // Repeats are recognized by address alone. That works because forgetObject clears the pointer
    // when a shader is destroyed; otherwise a new shader at the same address would pass for one
    // already bound.
    if (program == vertexProgram) return;
    vertexProgram = program;
    if (device != nullptr)
        device->SetVertexShader(program != nullptr
                                    ? static_cast<D3D9Shader*>(program)->getVertexShader()
                                    : nullptr);
}

void D3D9RenderDevice::setFragmentProgram(IShaderObject* program) {
    if (program == fragmentProgram) return;
    fragmentProgram = program;
    if (device != nullptr)
        device->SetPixelShader(program != nullptr
                                   ? static_cast<D3D9Shader*>(program)->getPixelShader()
                                   : nullptr);
}

// A register holds four floats, so values must point to 4 * count of them. Constants are not
// recorded here, so restoreRenderState can't bring them back and the caller has to set them again
// after a reset.
void D3D9RenderDevice::setShaderParameterArray(bool fragment, u32 firstIndex, const f32* values,
                                               u32 count) {
    if (device == nullptr) return;
    if (fragment)
        device->SetPixelShaderConstantF(firstIndex, values, count);
    else
        device->SetVertexShaderConstantF(firstIndex, values, count);
}

void D3D9RenderDevice::setShaderParameter(bool fragment, u32 index, const f32* value) {
    setShaderParameterArray(fragment, index, value, 1);
}

void D3D9RenderDevice::setShaderMatrixParameter(bool fragment, u32 firstIndex,
                                                const Matrix4& matrix) {
    // The matrix is transposed so that each register receives one row: the register at firstIndex
    // gets m[0], m[4], m[8] and m[12]. Four registers in a row are overwritten.
    f32 rows[16];
    for (u32 row = 0; row < 4; ++row)
        for (u32 column = 0; column < 4; ++column)
            rows[row * 4 + column] = matrix.m[column * 4 + row];
    setShaderParameterArray(fragment, firstIndex, rows, 4);
}

// --- streams, indices and declarations ---

void D3D9RenderDevice::unbindStreams(u32 from, u32 to) {
    // The range excludes its end, so equal bounds unbind nothing.
    if (device == nullptr) return;
    for (u32 stream = from; stream < to; ++stream)
        device->SetStreamSource(stream, nullptr, 0, 0);
}

void D3D9RenderDevice::setVertexBuffer(IVertexBuffer* buffer) {
    // A buffer is only recorded here. The device receives it in bindStreams, because the stride
    // has to come from a vertex declaration. Passing null, in contrast, clears the device's
    // streams at once.
    if (buffer != nullptr) {
        streams.assign(1, static_cast<D3D9VertexBuffer*>(buffer));
        return;
    }
    unbindStreams(0, static_cast<u32>(streams.size()));
    streams.clear();
}

void D3D9RenderDevice::setVertexStreams(IVertexBuffer* const* buffers, u32 count) {
    count = std::min(count, caps.maxStreams);
    // Streams beyond the new count must be cleared before the list shrinks, since bindStreams
    // visits only those still in it. Going from 3 streams to 1 unbinds streams 1 and 2.
    if (count < streams.size()) unbindStreams(count, static_cast<u32>(streams.size()));
    streams.resize(count);
    for (u32 stream = 0; stream < count; ++stream)
        streams[stream] = static_cast<D3D9VertexBuffer*>(buffers[stream]);
}

void D3D9RenderDevice::setIndexBuffer(IIndexBuffer* buffer) {
    // Indices need no stride, so unlike vertex streams they go to the device right away.
    // restoreRenderState passes the stored pointer back in to bind it again.
    indexBuffer = buffer;
    if (device == nullptr) return;
    device->SetIndices(buffer != nullptr ? static_cast<D3D9IndexBuffer*>(buffer)->getD3DBuffer()
                                         : nullptr);
}

void D3D9RenderDevice::bindStreams() {
    if (device == nullptr) return;
    // vertexDeclaration must not be null here, as each stride is read from it; the callers set or
    // test it first. A null entry in the list unbinds its stream.
    for (u32 stream = 0; stream < streams.size(); ++stream) {
        D3D9VertexBuffer* const buffer = streams[stream];
        device->SetStreamSource(stream, buffer != nullptr ? buffer->getD3DBuffer() : nullptr, 0,
                                vertexDeclaration->getVertexSizeInBytes(stream));
    }
}

void D3D9RenderDevice::setVertexDeclaration(IVertexDeclaration* declaration) {
    if (vertexDeclaration != nullptr || declaration == nullptr) return;
    auto* const d3dDeclaration = static_cast<D3D9VertexDeclaration*>(declaration);
    // A declaration that Direct3D could not create is never made current.
    if (d3dDeclaration->getD3DDeclaration() == nullptr) return;
    vertexDeclaration = d3dDeclaration;
    // This has to follow the assignment of vertexDeclaration, from which bindStreams takes the
    // strides.
    bindStreams();
    if (device != nullptr) device->SetVertexDeclaration(d3dDeclaration->getD3DDeclaration());
}

// Clears each stored pointer to an object that is being destroyed, so that no later draw, restore
// or comparison uses it. Only the members change; the device's own bindings are left alone.
void D3D9RenderDevice::forgetObject(const void* deleted) {
    if (currentTarget == deleted) currentTarget = nullptr;
    for (ITextureObject*& texture : textures)
        if (texture == deleted) texture = nullptr;
    if (vertexProgram == deleted) vertexProgram = nullptr;
    if (fragmentProgram == deleted) fragmentProgram = nullptr;
    if (indexBuffer == deleted) indexBuffer = nullptr;
    // Declarations and streams are stored by their concrete type, so they are converted to the
    // interface before comparing. A base class may sit at another address within the object, and
    // the destroyed object is expected to pass its interface address.
    if (static_cast<IVertexDeclaration*>(vertexDeclaration) == deleted) vertexDeclaration = nullptr;
    for (D3D9VertexBuffer*& stream : streams)
        if (static_cast<IVertexBuffer*>(stream) == deleted) stream = nullptr;
}

// --- render targets ---

void D3D9RenderDevice::beginRenderTexture(IRenderTexture* target, i32 x, i32 y, i32 width,
                                          i32 height, u32 clearFlags, const f32* clearColor,
                                          f32 clearDepth, bool scissoredClear) {
    if (target == nullptr) return;
    auto* const renderTexture = static_cast<D3D9RenderTexture*>(target);
    renderTexture->bindSurfaces();
    // A binding error is recorded for the caller to query, but the pass begins all the same.
    if (renderTexture->getError() != RenderErrorNone) lastError = renderTexture->getError();
    beginTarget(target, x, y, width, height, clearFlags, clearColor, clearDepth, scissoredClear);
}

void D3D9RenderDevice::beginRenderWindow(i32 x, i32 y, i32 width, i32 height, u32 clearFlags,
                                         const f32* clearColor, f32 clearDepth,
                                         bool scissoredClear) {
    if (window == nullptr) return;
    // Direct3D rejects a null color target in slot 0, hence the test. A null depth surface is
    // allowed and means rendering without a depth buffer.
    if (window->getDefaultColorSurface() != nullptr)
        device->SetRenderTarget(0, window->getDefaultColorSurface());
    device->SetDepthStencilSurface(window->getDefaultDepthSurface());
    beginTarget(window, x, y, width, height, clearFlags, clearColor, clearDepth, scissoredClear);
}

void D3D9RenderDevice::beginTarget(IRenderTarget* target, i32 x, i32 y, i32 width, i32 height,
                                   u32 clearFlags, const f32* clearColor, f32 clearDepth,
                                   bool scissoredClear) {
    // The order matters. The viewport comes first because a scissored clear is limited to it, and
    // the target must be current before clearRenderTarget reads its size and applyCullMode asks
    // whether it inverts faces.
    setViewport(x, y, width, height);
    currentTarget = target;
    if ((clearFlags & (ClearColor | ClearDepth)) != 0)
        clearRenderTarget(clearFlags, clearColor, clearDepth, scissoredClear);
    applyCullMode();
}

void D3D9RenderDevice::clearRenderTarget(u32 clearFlags, const f32* clearColor, f32 clearDepth,
                                         bool insideViewport) {
    if (device == nullptr) return;
    const u32 color = clearColor != nullptr ? D3D9RenderDeviceUtil::packColor(clearColor) : 0;
    // Clear affects only the area of the viewport, so clearing the whole target needs a temporary
    // viewport of the target's size. setViewport overwrites the members, so the caller's values
    // are copied first and put back at the end.
    const i32 stored[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
    if (!insideViewport)
        setViewport(0, 0, static_cast<i32>(currentTarget->getWidth()),
                    static_cast<i32>(currentTarget->getHeight()));
    u32 flags = 0;
    if ((clearFlags & ClearColor) != 0) flags |= D3DCLEAR_TARGET;
    if ((clearFlags & ClearDepth) != 0) flags |= D3DCLEAR_ZBUFFER;
    device->Clear(flags, color, clearDepth, 0);
    if (!insideViewport) setViewport(stored[0], stored[1], stored[2], stored[3]);
}

void D3D9RenderDevice::copyRenderTarget(IRenderTarget* source, i32 x, i32 y, i32 width,
                                        i32 height, IRenderTarget* destination, i32 destX,
                                        i32 destY, i32 destWidth, i32 destHeight) {
    // Copying works in one direction only, from the window's color surface to the first attachment
    // of a render texture. Other combinations return without doing anything.
    if (window == nullptr || source != window || destination == nullptr ||
        !destination->isRenderTexture())
        return;
    D3D9BaseTexture* const texture =
        static_cast<D3D9RenderTexture*>(destination)->getAttachment(0);
    // getSurface hands over a reference, so each way out from here has to release a surface that
    // isn't null.
    IDirect3DSurface9* const surface = texture != nullptr ? texture->getSurface(0) : nullptr;
    if (surface == nullptr || window->getDefaultColorSurface() == nullptr) {
        if (surface != nullptr) surface->Release();
        return;
    }
    // RECT holds edges, so the sizes are added to the corners. If the two rectangles differ in
    // size, StretchRect scales the image with linear filtering.
    const RECT from{x, y, x + width, y + height};
    const RECT to{destX, destY, destX + destWidth, destY + destHeight};
    device->StretchRect(window->getDefaultColorSurface(), &from, surface, &to, D3DTEXF_LINEAR);
    surface->Release();
}

// --- drawing ---

u32 D3D9RenderDevice::largestStreamVertexCount() const {
    // Counts the whole vertices that fit into each bound buffer and takes the highest: 1200 bytes
    // at 24 bytes per vertex give 50. Streams for which the declaration reports size 0 are
    // skipped, which also avoids a division by zero.
    u32 largest = 0;
    for (u32 stream = 0; stream < streams.size(); ++stream) {
        const u32 vertexSize = vertexDeclaration->getVertexSizeInBytes(stream);
        if (vertexSize == 0 || streams[stream] == nullptr) continue;
        largest = std::max(largest, streams[stream]->getSize() / vertexSize);
    }
    return largest;
}

void D3D9RenderDevice::drawIndexedPrimitive(u32 count, u32 start, PrimitiveType type,
                                           u32 minVertex, u32 vertexCount) {
    if (device == nullptr || vertexDeclaration == nullptr) return;
    // A stream whose buffer was never created (or not recreated) is not drawn from.
    for (const D3D9VertexBuffer* stream : streams)
        if (stream == nullptr || stream->getD3DBuffer() == nullptr) return;
    // Direct3D wants the number of primitives, so toPrimitive derives it from count: 36 indices of
    // a triangle list make 12 triangles.
    u32 primitives = 0;
    const D3DPRIMITIVETYPE d3dType = D3D9RenderDeviceUtil::toPrimitive(type, count, primitives);
    // Without an index buffer, start is the first vertex and count is a number of vertices;
    // minVertex and vertexCount play no part.
    if (indexBuffer == nullptr) {
        device->DrawPrimitive(d3dType, start, primitives);
        return;
    }
    if (static_cast<D3D9IndexBuffer*>(indexBuffer)->getD3DBuffer() == nullptr) return;
    // Zero means that the caller gave no vertex range, so the count of the largest stream is used
    // instead.
    if (vertexCount == 0) vertexCount = largestStreamVertexCount();
    device->DrawIndexedPrimitive(d3dType, 0, minVertex, vertexCount, start, primitives);
}

// Draws from caller memory through a vertex buffer and declaration that live for this call only,
// so each call pays for creating both. Positions are three floats; the optional colors are four
// floats, packed into one 32-bit value per vertex. Both strides are in bytes.
void D3D9RenderDevice::drawUserVertices(const f32* positions, u32 positionStride,
                                        const f32* colors, u32 colorStride,
                                        D3DPRIMITIVETYPE type, u32 primitiveCount,
                                        u32 vertexCount) {
    if (device == nullptr || positions == nullptr || vertexCount == 0) return;
    const bool colored = colors != nullptr;
    const u32 vertexSize = colored ? 16 : 12;
    D3DVERTEXELEMENT9 elements[3] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                     {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                     D3DDECL_END};
    // Without colors the end marker moves up one place, so the declaration stops after the
    // position and matches the 12-byte vertex.
    if (!colored) elements[1] = D3DDECL_END;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexBuffer9* buffer = nullptr;
    void* data = nullptr;
    // The steps run in order and stop at the first failure. As both pointers start out null, the
    // cleanup can tell which objects were created.
    if (FAILED(device->CreateVertexDeclaration(elements, &declaration)) ||
        FAILED(device->CreateVertexBuffer(vertexSize * vertexCount, D3DUSAGE_WRITEONLY, 0,
                                          D3DPOOL_DEFAULT, &buffer)) ||
        FAILED(buffer->Lock(0, 0, &data, 0))) {
        if (buffer != nullptr) buffer->Release();
        if (declaration != nullptr) declaration->Release();
        return;
    }
    u8* out = static_cast<u8*>(data);
    const u8* position = reinterpret_cast<const u8*>(positions);
    const u8* color = reinterpret_cast<const u8*>(colors);
    for (u32 vertex = 0; vertex < vertexCount; ++vertex, out += vertexSize) {
        std::memcpy(out, position, 12);
        position += positionStride;
        if (!colored) continue;
        f32 rgba[4];
        // Copying the bytes lets a stride place colors at any offset, where reading through a
        // float pointer would require alignment.
        std::memcpy(rgba, color, sizeof rgba);
        const u32 packed = D3D9RenderDeviceUtil::packColor(rgba);
        std::memcpy(out + 12, &packed, 4);
        color += colorStride;
    }
    buffer->Unlock();
    device->SetVertexDeclaration(declaration);
    device->SetStreamSource(0, buffer, 0, vertexSize);
    device->DrawPrimitive(type, 0, primitiveCount);
    // The device's own streams and declaration come back; stream 0 no longer holds the
    // temporary buffer, which goes now.
    device->SetStreamSource(0, nullptr, 0, 0);
    if (vertexDeclaration != nullptr) {
        bindStreams();
        device->SetVertexDeclaration(vertexDeclaration->getD3DDeclaration());
    }
    buffer->Release();
    declaration->Release();
}

void D3D9RenderDevice::drawUserPrimitives(const f32* positions, u32 positionStride,
                                          const f32* colors, u32 colorStride, PrimitiveType type,
                                          u32 vertexCount) {
    u32 primitives = 0;
    const D3DPRIMITIVETYPE d3dType =
        D3D9RenderDeviceUtil::toPrimitive(type, vertexCount, primitives);
    drawUserVertices(positions, positionStride, colors, colorStride, d3dType, primitives,
                     vertexCount);
}

// A line has two vertices, so the arrays must hold 2 * lineCount entries. The last argument has no
// name and no effect.
void D3D9RenderDevice::drawUserLines(const f32* positions, u32 positionStride, const f32* colors,
                                     u32 colorStride, u32 lineCount, f32) {
    drawUserVertices(positions, positionStride, colors, colorStride, D3DPT_LINELIST, lineCount,
                     2 * lineCount);
}

void D3D9RenderDevice::drawUserPoints(const f32* positions, u32 positionStride, const f32* colors,
                                      u32 colorStride, u32 pointCount, f32 pointSize) {
    // Point size is a render state and not part of the draw call, so it is set beforehand and put
    // back to 1 afterwards; otherwise it would carry over to later point draws.
    setRenderStateFloat(D3DRS_POINTSIZE, pointSize);
    drawUserVertices(positions, positionStride, colors, colorStride, D3DPT_POINTLIST, pointCount,
                     pointCount);
    setRenderStateFloat(D3DRS_POINTSIZE, 1.0f);
}

// --- matrices and texts ---

Matrix4& D3D9RenderDevice::getProjectionDepthMatrix(f32 nearDistance, f32 farDistance,
                                                    Matrix4& out) const {
    // Distances 1 and 101 give m[10] = -1.02 and m[14] = -2.02; after division by w, which is -z,
    // z = -1 maps to -1 and z = -101 to 1. The y axis is negated. The two distances must differ,
    // or the divisor is zero.
    std::fill(out.m, out.m + 16, 0.0f);
    out.m[0] = 1.0f;
    out.m[5] = -1.0f;
    out.m[10] = -(nearDistance + farDistance) / (farDistance - nearDistance);
    out.m[11] = -1.0f;
    out.m[14] = -2.0f * farDistance * nearDistance / (farDistance - nearDistance);
    return out;
}

const Matrix4* D3D9RenderDevice::getTextureBiasMatrix() const {
    // Turns coordinates from -1 to 1 into texture coordinates from 0 to 1. The y scale is negative
    // because texture rows run downwards: y = 1 gives 0 and y = -1 gives 1. z stays as it is. The
    // matrix is static and shared, so callers must not delete it.
    static const Matrix4 bias = {{0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  1.0f, 0.0f, 0.5f, 0.5f, 0.0f, 1.0f}};
    return &bias;
}

// The leading :: picks the free function; without it the name would resolve to this method, which
// would call itself without end.
void D3D9RenderDevice::applyObliqueClipPlane(Matrix4& projection, const Plane& clipPlane) const {
    ::applyObliqueClipPlane(projection, clipPlane);
}

const char* D3D9RenderDevice::getShaderPreamble() const {
    // Maps the BK_ATTR_ names to Direct3D vertex semantics and defines a macro that shader source
    // can test. The final newline lets source text follow directly.
    return "#define RENDER_DEVICE_DIRECTX_9\n"
           "#define BK_ATTR_POSITION POSITION\n"
           "#define BK_ATTR_BLENDWEIGHT BLENDWEIGHT\n"
           "#define BK_ATTR_NORMAL NORMAL\n"
           "#define BK_ATTR_COLOR0 COLOR0\n"
           "#define BK_ATTR_BLENDINDICES BLENDINDICES\n"
           "#define BK_ATTR_TEXCOORD0 TEXCOORD0\n"
           "#define BK_ATTR_TANGENT TANGENT\n";
}

// --- restoring after a reset ---

void D3D9RenderDevice::onDeviceLost() {
    // While there is a listener window, the window and target pointers are kept. Once there is
    // none they are dropped, and beginRenderWindow and copyRenderTarget then return early.
    if (getListenerWindow() != nullptr) return;
    window = nullptr;
    currentTarget = nullptr;
}

bool D3D9RenderDevice::onDeviceReset() {
    // A reset puts the device's states back to their defaults. The caches must be emptied before
    // the replay, or values sent earlier would be taken as still in force and skipped.
    knownRenderStates.reset();
    knownSamplerStates.reset();
    knownViewport = false;
    return restoreRenderState();
}

bool D3D9RenderDevice::restoreRenderState() {
    // A device is required from here on. Cull mode is not part of the replay, because it depends
    // on the target and beginTarget applies it.
    applyScissor();
    setRenderState(D3DRS_ZENABLE, depthTest);
    setRenderState(D3DRS_ZWRITEENABLE, depthWrite);
    setRenderState(D3DRS_ZFUNC, D3D9RenderDeviceUtil::toCompareFunction(depthFunction));
    setRenderState(D3DRS_COLORWRITEENABLE, colorMask);
    setRenderState(D3DRS_ZWRITEENABLE, depthWrite);
    applyAlphaTest();
    setRenderState(D3DRS_CLIPPLANEENABLE, clipPlaneMask);
    for (u32 plane = 0; plane < StoredClipPlanes; ++plane)
        device->SetClipPlane(plane, clipPlanes[plane]);
    for (u32 unit = 0; unit < MaxTextureUnits; ++unit)
        setTexture(unit, textures[unit]);
    applyBlendFunc();
    setRenderState(D3DRS_FILLMODE, D3D9RenderDeviceUtil::toFillMode(fillMode));
    applyDepthBias();
    applyViewport();
    // Programs go straight to the device: setVertexProgram and setFragmentProgram would find the
    // same pointer already stored and return without sending it.
    if (vertexProgram != nullptr)
        device->SetVertexShader(static_cast<D3D9Shader*>(vertexProgram)->getVertexShader());
    if (fragmentProgram != nullptr)
        device->SetPixelShader(static_cast<D3D9Shader*>(fragmentProgram)->getPixelShader());
    // Streams can't be bound without a declaration, which supplies their strides.
    if (vertexDeclaration != nullptr) {
        bindStreams();
        device->SetVertexDeclaration(vertexDeclaration->getD3DDeclaration());
    }
    setIndexBuffer(indexBuffer);
    return true;
}

// --- object creation ---

IRenderTexture* D3D9RenderDevice::createRenderTexture(const RenderTextureDesc& desc) {
    if (device == nullptr) return nullptr;
    auto renderTexture = std::make_unique<D3D9RenderTexture>(desc, this);
    // The error is copied to the device before the unique_ptr destroys the failed object on
    // return.
    if (renderTexture->getError() != RenderErrorNone) {
        lastError = renderTexture->getError();
        return nullptr;
    }
    return renderTexture.release();
}

bool D3D9RenderDevice::compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) {
    // A missing device is reported as a compile error too, so a false result comes with lastError
    // set.
    if (device != nullptr && D3D9Shader::compileShaderProgram(desc, device, out)) return true;
    lastError = RenderErrorShaderCompile;
    return false;
}

IShaderObject* D3D9RenderDevice::createShaderObject(const CompiledProgram& program) {
    if (device == nullptr) return nullptr;
    auto shader = std::make_unique<D3D9Shader>(this);
    if (!shader->createFromBlob(program.data.get(), program.size)) {
        lastError = RenderErrorShaderCompile;
        return nullptr;
    }
    return shader.release();
}

ITextureObject* D3D9RenderDevice::createTexture(const TextureObjectDesc& desc) {
    if (device == nullptr) return nullptr;
    std::unique_ptr<D3D9BaseTexture> texture(D3D9BaseTexture::create(this, desc));
    // A null from create leaves lastError as it was, while a failed init records an error.
    if (texture == nullptr) return nullptr;
    if (!texture->init(desc)) {
        lastError = RenderErrorOther;
        return nullptr;
    }
    return texture.release();
}

IVertexBuffer* D3D9RenderDevice::createVertexBuffer(const VertexBufferDesc& desc) {
    if (device == nullptr) return nullptr;
    auto buffer = std::make_unique<D3D9VertexBuffer>(this, desc);
    // A constructor can't return a result, so a null Direct3D pointer is the sign that creation
    // failed. The wrapper is then destroyed here and the caller gets null. Index buffers and
    // vertex declarations are handled in the same way.
    return buffer->getD3DBuffer() != nullptr ? buffer.release() : nullptr;
}

IIndexBuffer* D3D9RenderDevice::createIndexBuffer(const IndexBufferDesc& desc) {
    if (device == nullptr) return nullptr;
    auto buffer = std::make_unique<D3D9IndexBuffer>(this, desc);
    // When this fails, the constructor has already logged the problem and set lastError. The
    // destructor's call to forgetObject finds no match, since the buffer was never bound.
    return buffer->getD3DBuffer() != nullptr ? buffer.release() : nullptr;
}

IVertexDeclaration* D3D9RenderDevice::createVertexDeclaration(const VertexDeclarationDesc& desc) {
    if (device == nullptr) return nullptr;
    auto declaration = std::make_unique<D3D9VertexDeclaration>(this, desc);
    return declaration->getD3DDeclaration() != nullptr ? declaration.release() : nullptr;
}
