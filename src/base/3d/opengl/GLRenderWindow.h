#pragma once

#include "base/3d/IRenderWindow.h"

#include <vector>

class GLRenderDevice;

// What the OpenGL windows share: size, listeners and the read-back of the back buffer.
class GLRenderWindow : public IRenderWindow {
public:
    explicit GLRenderWindow(GLRenderDevice* device);
    GLRenderWindow(const GLRenderWindow&) = delete;
    GLRenderWindow& operator=(const GLRenderWindow&) = delete;
    // Tells the device, which keeps drawing state about its window.
    ~GLRenderWindow() override;

    u32 getWidth() const override { return width; }
    u32 getHeight() const override { return height; }
    bool readPixels(void* destination, IRenderDevice* device) override;
    u32 getReadbackSize() const override { return width * height * 3; }
    bool invertsFaceCulling() const override { return false; }

    i32 getPositionX() const override { return positionX; }
    i32 getPositionY() const override { return positionY; }
    bool isFullscreen() const override { return fullscreen; }
    void resize(u32 newWidth, u32 newHeight) override;
    void setPosition(i32, i32) override {}
    void addEventListener(IRenderWindowEventListener* listener) override;
    void processEvents() override;

    // Called when the window becomes the render target.
    virtual void bind() {}
    bool isValid() const { return valid; }

protected:
    GLRenderDevice* const device;
    u32 width = 800;
    u32 height = 600;
    i32 positionX = -1;
    i32 positionY = -1;
    bool fullscreen = false;
    std::vector<IRenderWindowEventListener*> listeners;
    bool valid = false;
};
