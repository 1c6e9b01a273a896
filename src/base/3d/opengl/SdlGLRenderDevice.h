#pragma once

#include "base/3d/opengl/GLRenderDevice.h"

#include <vector>

struct SDL_Rect;

// The OpenGL device on SDL 1.2: the video subsystem, the display-mode list and the window.
class SdlGLRenderDevice : public GLRenderDevice {
public:
    struct DisplayMode {
        u32 width;
        u32 height;
    };

    SdlGLRenderDevice();
    // Stops the video subsystem when this device started it.
    ~SdlGLRenderDevice() override;

    bool init(bool verboseReport) override;
    IRenderWindow* createRenderWindow(RenderWindowDesc& desc) override;
    u32 getNumDisplayModes() const override { return static_cast<u32>(modes.size()); }
    void getDisplayMode(u32 index, u32& width, u32& height) const override;
    void getDesktopDisplayMode(u32& width, u32& height) const override;

    // The modes of an SDL_ListModes answer that suit the game, in SDL's order: at least
    // 640 x 480 and not taller than wide. SDL's "none" (null) and "any" (-1) give none.
    static std::vector<DisplayMode> selectDisplayModes(SDL_Rect** sdlModes);
    // The fullscreen size for a requested size: the request when listed, else the desktop
    // size when listed, else the listed mode of smallest height (the first of equal ones).
    static DisplayMode chooseFullscreenSize(const std::vector<DisplayMode>& modes,
                                            DisplayMode requested, DisplayMode desktop);

private:
    void stopVideo();

    bool videoInitialized = false;
    std::vector<DisplayMode> modes;
    u32 desktopWidth = 1024;
    u32 desktopHeight = 768;
};
