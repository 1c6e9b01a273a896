#pragma once

#include "base/3d/IRenderWindow.h"
#include "base/3d/RenderWindowDesc.h"
#include "platform/d3d9/D3D9Api.h"

#include <list>
#include <vector>

class ID3D9DeviceLostListener;
struct SDL_Surface;

// The SDL 1.2 window that the Direct3D 9 device draws into; it creates the Direct3D device
// and carries every device-lost listener through a device loss and reset.
class D3D9RenderWindow : public IRenderWindow {
public:
    // Opens the SDL window and creates the Direct3D device; a failure goes through
    // fatalExit, after which (when that returns) isValid answers false.
    D3D9RenderWindow(const RenderWindowDesc& desc, IDirect3D9* direct3D);
    D3D9RenderWindow(const D3D9RenderWindow&) = delete;
    D3D9RenderWindow& operator=(const D3D9RenderWindow&) = delete;
    ~D3D9RenderWindow() override;

    u32 getWidth() const override;
    u32 getHeight() const override;
    bool readPixels(void* destination, IRenderDevice* device) override;
    u32 getReadbackSize() const override;
    bool invertsFaceCulling() const override { return false; }
    i32 getPositionX() const override { return -1; }
    i32 getPositionY() const override { return -1; }
    void setCaption(const char* caption) override;
    bool isFullscreen() const override;
    // SDL 1.2 resizes by setting the video mode again at the new size.
    void resize(u32 width, u32 height) override;
    // SDL 1.2 cannot place a window: nothing happens.
    void setPosition(i32 x, i32 y) override;
    void swapBuffers() override;
    void addEventListener(IRenderWindowEventListener* listener) override;
    void processEvents() override;

    void addDeviceLostListener(ID3D9DeviceLostListener* listener);
    // Every entry of listener leaves the list (its window pointer is left alone).
    void removeDeviceLostListener(ID3D9DeviceLostListener* listener);
    // Each listener loses its window and gets onDeviceLost; the list is emptied.
    void detachDeviceLostListeners();
    size_t getDeviceLostListenerCount() const { return lostListeners.size(); }

    bool isValid() const { return device != nullptr; }
    IDirect3DDevice9* getDevice() const { return device; }
    IDirect3DSurface9* getDefaultColorSurface() const { return colorSurface; }
    IDirect3DSurface9* getDefaultDepthSurface() const { return depthSurface; }
    const D3DPRESENT_PARAMETERS& getPresentParameters() const { return presentParameters; }

    // The presentation parameters for a descriptor on this adapter; false (after fatalExit)
    // when the adapter offers no display format or no fullscreen mode large enough.
    static bool buildPresentParameters(IDirect3D9* direct3D, const RenderWindowDesc& desc,
                                       void* window, D3DPRESENT_PARAMETERS& out);
    // The process-wide device-lost flag.
    static bool isDeviceLost();

private:
    bool openSdlWindow(const RenderWindowDesc& desc);
    bool createDevice();
    void takeDefaultSurfaces();
    void releaseDefaultSurfaces();
    bool resetDevice();

    IDirect3D9* const direct3D;
    IDirect3DDevice9* device = nullptr;
    IDirect3DSurface9* colorSurface = nullptr;
    IDirect3DSurface9* depthSurface = nullptr;
    D3DPRESENT_PARAMETERS presentParameters;
    std::list<ID3D9DeviceLostListener*> lostListeners;
    std::vector<IRenderWindowEventListener*> eventListeners;
    SDL_Surface* surface = nullptr;
    u32 videoFlags = 0;
    bool videoStarted = false;
};
