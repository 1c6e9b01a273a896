#pragma once

#include "base/3d/RenderWindowDesc.h"
#include "base/3d/opengl/GLRenderWindow.h"

struct SDL_Surface;

// The SDL 1.2 window with its OpenGL context. One context serves the whole program.
class SdlGLRenderWindow : public GLRenderWindow {
public:
    // isValid tells whether the window came up.
    SdlGLRenderWindow(const RenderWindowDesc& desc, GLRenderDevice* device);

    void setCaption(const char* caption) override;
    void swapBuffers() override;

private:
    SDL_Surface* surface = nullptr; // SDL owns it
};
