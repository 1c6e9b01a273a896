/*
 * Opens an SDL 1.2 window, creates a Direct3D 9 device on it and drives the frame cycle. The
 * constructor works in a fixed order: video mode, present parameters, device, default surfaces,
 * then BeginScene. swapBuffers closes that scene, presents and opens the next one. After a loss it
 * polls the device until a reset is possible; listeners then drop their resources, the device is
 * reset with the stored present parameters, and the listeners rebuild. The lost flag belongs to
 * the process, not to a window.
 */
#include "base/3d/d3d9/D3D9RenderWindow.h"

#include "base/3d/FatalExit.h"
#include "base/3d/SdlVideo.h"
#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"
#include "base/3d/d3d9/ID3D9DeviceLostListener.h"
#include "base/3d/opengl/WindowEventPump.h"
#include "base/core/Log.h"
#include "base/image/PixelFormat.h"

#include <SDL/SDL.h>

#include <string>

namespace {

const char* const errorSource = "src/base/3d/d3d9/D3D9RenderWindow";

// Set by swapBuffers when Present reports a loss and cleared by resetDevice only once Reset has
// succeeded.
bool deviceLost = false;

// Ends the process through the fatal-exit function with a logErrorAt report.
void fatalErrorAt(const char* message, i32 line) {
    logErrorAt(message, errorSource, line);
    fatalExit("", 1);
}

// windowStyle is compared as a value, not as bits, so at most one of the two style flags is added;
// fullscreen combines with either.
Uint32 videoModeFlags(const RenderWindowDesc& desc) {
    Uint32 flags = 0;
    if (desc.fullscreen) flags |= SDL_FULLSCREEN;
    if (desc.windowStyle == WindowStyleBorderless) flags |= SDL_NOFRAME;
    if (desc.windowStyle == WindowStyleResizable) flags |= SDL_RESIZABLE;
    return flags;
}

// A format without a single display mode on the default adapter counts as unsupported.
bool hasModes(IDirect3D9* direct3D, D3DFORMAT format) {
    return direct3D->GetAdapterModeCount(D3DADAPTER_DEFAULT, format) > 0;
}

// Display and back-buffer formats for a colour depth; false when the adapter has neither.
bool chooseFormats(IDirect3D9* direct3D, u32 colorBits, D3DPRESENT_PARAMETERS& out,
                   D3DFORMAT& display) {
    // The 5-5-5 display format is tried first and pairs with a back buffer that has an alpha bit.
    // When neither 16-bit format has modes, the request falls through to 32 bits, as does any
    // other depth, such as 24.
    if (colorBits == 16 && hasModes(direct3D, D3DFMT_X1R5G5B5)) {
        display = D3DFMT_X1R5G5B5;
        out.BackBufferFormat = D3DFMT_A1R5G5B5;
        return true;
    }
    if (colorBits == 16 && hasModes(direct3D, D3DFMT_R5G6B5)) {
        display = out.BackBufferFormat = D3DFMT_R5G6B5;
        return true;
    }
    if (!hasModes(direct3D, D3DFMT_X8R8G8B8)) return false;
    display = D3DFMT_X8R8G8B8;
    out.BackBufferFormat = D3DFMT_A8R8G8B8;
    return true;
}

// The first mode at least as large as asked sets the size; later modes of exactly the
// asked size with a higher refresh rate raise the rate.
bool chooseFullscreenMode(IDirect3D9* direct3D, D3DFORMAT display, const RenderWindowDesc& desc,
                          D3DPRESENT_PARAMETERS& out) {
    bool found = false;
    const u32 count = direct3D->GetAdapterModeCount(D3DADAPTER_DEFAULT, display);
    for (u32 index = 0; index < count; ++index) {
        D3DDISPLAYMODE mode;
        if (FAILED(direct3D->EnumAdapterModes(D3DADAPTER_DEFAULT, display, index, &mode)))
            continue;
        // Asked for 1024x768 at 60 Hz with modes of that size listed at 60, 75 and 85 Hz, the
        // first sets size and 60, then 75 and 85 each exceed the asked 60 and replace the rate,
        // ending at 85.
        if (!found && mode.Width >= desc.width && mode.Height >= desc.height) {
            out.BackBufferWidth = mode.Width;
            out.BackBufferHeight = mode.Height;
            out.FullScreen_RefreshRateInHz = mode.RefreshRate;
            found = true;
        } else if (found && mode.Width == desc.width && mode.Height == desc.height &&
                   mode.RefreshRate > desc.refreshRate) {
            out.FullScreen_RefreshRateInHz = mode.RefreshRate;
        }
    }
    return found;
}

} // namespace

bool D3D9RenderWindow::isDeviceLost() {
    return deviceLost;
}

bool D3D9RenderWindow::buildPresentParameters(IDirect3D9* direct3D, const RenderWindowDesc& desc,
                                              void* window, D3DPRESENT_PARAMETERS& out) {
    // Fields not assigned below keep the zero they get here. In windowed mode Direct3D replaces a
    // zero back-buffer size with the window's client area, and the refresh rate has to be zero.
    out = D3DPRESENT_PARAMETERS();
    D3DFORMAT display = D3DFMT_UNKNOWN;
    if (!chooseFormats(direct3D, desc.colorBits, out, display)) {
        fatalErrorAt("Could not find any D3D9 display formats", __LINE__);
        // fatalExit may return, so the failure is also handed to the caller, which then creates no
        // device.
        return false;
    }
    out.Windowed = !desc.fullscreen;
    if (desc.fullscreen && !chooseFullscreenMode(direct3D, display, desc, out)) {
        fatalErrorAt("Selected fullscreen Resolution is not available", __LINE__);
        return false;
    }
    // The cast works because the enumeration's values equal the sample counts: 4 becomes
    // D3DMULTISAMPLE_4_SAMPLES.
    if (desc.multisample) out.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(desc.sampleCount);
    if (desc.hasDepthFormat) {
        // The device then creates and binds the depth surface itself, and takeDefaultSurfaces
        // picks it up. Without it depthSurface stays null.
        out.EnableAutoDepthStencil = true;
        out.AutoDepthStencilFormat = D3D9RenderDeviceUtil::chooseDepthStencilFormat(
            direct3D, desc.depthFormat, display, out.BackBufferFormat, D3DUSAGE_RENDERTARGET);
    }
    out.BackBufferCount = 2;
    // Multisampling requires the discard effect. It leaves the back buffer undefined after
    // Present, so each frame has to be drawn whole.
    out.SwapEffect = D3DSWAPEFFECT_DISCARD;
    out.PresentationInterval = desc.vsync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    out.hDeviceWindow = window;
    return true;
}

D3D9RenderWindow::D3D9RenderWindow(const RenderWindowDesc& desc, IDirect3D9* object)
    : direct3D(object) {
    // An early return leaves device null, which is what isValid tests. The SDL surface must exist
    // first because it is passed on as the device window.
    if (!openSdlWindow(desc)) return;
    setCaption(desc.caption.c_str());
    if (!buildPresentParameters(direct3D, desc, surface, presentParameters)) return;
    if (!createDevice()) return;
    takeDefaultSurfaces();
    // swapBuffers starts with EndScene, so the first frame needs its scene opened here.
    device->BeginScene();
}

bool D3D9RenderWindow::openSdlWindow(const RenderWindowDesc& desc) {
    // videoStarted records that this window started SDL video, so the destructor leaves a
    // subsystem that was already running alone.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        if (!startSdlVideo()) {
            fatalExit((std::string("Error: Failed to create SDL screen surface: ") +
                       SDL_GetError() + "\n")
                          .c_str(),
                      1);
            return false;
        }
        videoStarted = true;
    }
    if (desc.fullscreen) SDL_ShowCursor(0);
    // Kept in a member because resize sets the video mode again with the same flags.
    videoFlags = videoModeFlags(desc);
    // A depth of 0 asks SDL for the current display depth; colorBits influences only the Direct3D
    // formats.
    surface = SDL_SetVideoMode(static_cast<int>(desc.width), static_cast<int>(desc.height), 0,
                               videoFlags);
    if (surface != nullptr) return true;
    const std::string message =
        std::string("Error: Failed to create SDL screen surface: ") + SDL_GetError() + "\n";
    fatalExit(message.c_str(), 1);
    return false;
}

bool D3D9RenderWindow::createDevice() {
    // Without D3DCREATE_FPU_PRESERVE Direct3D may switch the calling thread's FPU to single
    // precision, which would degrade double arithmetic elsewhere in the program.
    const HRESULT result = direct3D->CreateDevice(
        D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, surface,
        D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &presentParameters, &device);
    if (!FAILED(result) && device != nullptr) return true;
    device = nullptr;
    fatalErrorAt("Failed to create Direct3D9 Device", __LINE__);
    return false;
}

// Each getter adds a reference that releaseDefaultSurfaces must give back, above all before Reset,
// which fails while such references exist.
void D3D9RenderWindow::takeDefaultSurfaces() {
    device->GetRenderTarget(0, &colorSurface);
    device->GetDepthStencilSurface(&depthSurface);
}

void D3D9RenderWindow::releaseDefaultSurfaces() {
    if (colorSurface != nullptr) colorSurface->Release();
    if (depthSurface != nullptr) depthSurface->Release();
    colorSurface = nullptr;
    depthSurface = nullptr;
}

D3D9RenderWindow::~D3D9RenderWindow() {
    // The open scene is closed first; listeners and default surfaces then let go of the device's
    // resources before SDL video shuts down.
    if (device != nullptr) device->EndScene();
    detachDeviceLostListeners();
    releaseDefaultSurfaces();
    // The device is the render device's to release.
    if (videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

u32 D3D9RenderWindow::getWidth() const {
    return surface != nullptr ? static_cast<u32>(surface->w) : 0;
}

u32 D3D9RenderWindow::getHeight() const {
    return surface != nullptr ? static_cast<u32>(surface->h) : 0;
}

bool D3D9RenderWindow::isFullscreen() const {
    return surface != nullptr && (surface->flags & SDL_FULLSCREEN) != 0;
}

void D3D9RenderWindow::setCaption(const char* caption) {
    SDL_WM_SetCaption(caption, nullptr);
}

void D3D9RenderWindow::resize(u32 width, u32 height) {
    if (SDL_Surface* const resized = SDL_SetVideoMode(static_cast<int>(width),
                                                      static_cast<int>(height), 0, videoFlags))
        surface = resized;
}

void D3D9RenderWindow::setPosition(i32, i32) {}

void D3D9RenderWindow::addEventListener(IRenderWindowEventListener* listener) {
    eventListeners.push_back(listener);
}

void D3D9RenderWindow::processEvents() {
    processWindowEvents(eventListeners);
}

void D3D9RenderWindow::addDeviceLostListener(ID3D9DeviceLostListener* listener) {
    // Duplicates are not filtered: a listener added twice gets each loss and reset call twice.
    listener->setListenerWindow(this);
    lostListeners.push_back(listener);
}

void D3D9RenderWindow::removeDeviceLostListener(ID3D9DeviceLostListener* listener) {
    lostListeners.remove(listener);
}

void D3D9RenderWindow::detachDeviceLostListeners() {
    // A listener may leave the list from inside onDeviceLost: work on a copy.
    const std::list<ID3D9DeviceLostListener*> detached = std::move(lostListeners);
    // A moved-from list is only guaranteed to be valid, not empty, hence the explicit clear.
    lostListeners.clear();
    for (ID3D9DeviceLostListener* listener : detached) {
        listener->setListenerWindow(nullptr);
        listener->onDeviceLost();
    }
}

u32 D3D9RenderWindow::getReadbackSize() const {
    D3DSURFACE_DESC desc;
    if (colorSurface == nullptr || FAILED(colorSurface->GetDesc(&desc))) return 0;
    // Four bytes per pixel: a 640x480 surface gives 1228800.
    return desc.Width * desc.Height * 4;
}

bool D3D9RenderWindow::readPixels(void* destination, IRenderDevice*) {
    IDirect3DSurface9* target = nullptr;
    // Reads whichever surface is bound as target 0 at the moment of the call, which need not be
    // the window's own colour surface.
    if (device == nullptr || FAILED(device->GetRenderTarget(0, &target))) return false;
    D3DSURFACE_DESC desc;
    target->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    bool done = false;
    // The bound target may be multisampled or not lockable, so StretchRect resolves it into a
    // single-sample, lockable copy. The copy is tested first, so a failed creation skips the
    // stretch.
    if (!FAILED(device->CreateRenderTarget(desc.Width, desc.Height, D3DFMT_X8R8G8B8,
                                           D3DMULTISAMPLE_NONE, 0, true, &copy)) &&
        !FAILED(device->StretchRect(target, nullptr, copy, nullptr, D3DTEXF_NONE))) {
        D3DLOCKED_RECT locked;
        if (!FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            // Locked rows may be padded, so the source stride is the reported Pitch rather than
            // width times four.
            PixelFormatUtil::convertPixelFormat(
                static_cast<const u8*>(locked.pBits), PF_BYTE_BGRA32,
                static_cast<u32>(locked.Pitch), static_cast<u8*>(destination), PF_BYTE_RGB24, 0,
                desc.Width, desc.Height, 1);
            copy->UnlockRect();
            done = true;
        }
    }
    // Both references are given back on success and failure alike, since GetRenderTarget added one
    // to target.
    if (copy != nullptr) copy->Release();
    target->Release();
    return done;
}

void D3D9RenderWindow::swapBuffers() {
    if (device == nullptr) return;
    // Present has to happen outside a BeginScene/EndScene pair.
    device->EndScene();
    const HRESULT presented = device->Present();
    if (presented == D3DERR_DRIVERINTERNALERROR || presented == D3DERR_DEVICEREMOVED ||
        presented == D3DERR_DEVICEHUNG) {
        fatalErrorAt("Unrecoverable Direct3D error occured. Exiting...", __LINE__);
        return;
    }
    // Testing the flag as well logs a loss once instead of on every frame until recovery.
    if (presented == D3DERR_DEVICELOST && !deviceLost) {
        Log::getInstance().writeText("Direct3D Device Lost!\n");
        deviceLost = true;
    }
    if (deviceLost) {
        // While the flag is set, each swap asks again. Still lost means returning with no scene
        // open; ready for reset means trying resetDevice, which answers false only when a listener
        // could not rebuild.
        const HRESULT level = device->TestCooperativeLevel();
        if (level == D3DERR_DEVICELOST) return;
        if (level == D3DERR_DEVICENOTRESET && !resetDevice()) return;
    }
    device->BeginScene();
}

bool D3D9RenderWindow::resetDevice() {
    // Reset fails while default-pool resources are alive, so listeners free theirs first. A
    // retried reset calls onDeviceLost again, so listeners must accept repeated calls, as
    // D3D9VertexBuffer does through its null test.
    for (ID3D9DeviceLostListener* listener : lostListeners)
        listener->onDeviceLost();
    releaseDefaultSurfaces();
    // A failed reset is tried again next frame.
    if (FAILED(device->Reset(&presentParameters))) return true;
    deviceLost = false;
    // The old surfaces died with the reset; new ones are fetched before listeners rebuild, so the
    // window's getters answer current pointers by then.
    takeDefaultSurfaces();
    for (ID3D9DeviceLostListener* listener : lostListeners)
        if (!listener->onDeviceReset()) {
            fatalErrorAt("Could not recreate Direct3D resource.", __LINE__);
            return false;
        }
    return true;
}
