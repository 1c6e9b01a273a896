#pragma once

#include "base/3d/IRenderTarget.h"

class IRenderWindowEventListener;

// The device's one window. The shell owns it and deletes it before the device.
class IRenderWindow : public IRenderTarget {
public:
    bool isRenderTexture() const override { return false; }

    virtual i32 getPositionX() const = 0; // -1 when the system places the window
    virtual i32 getPositionY() const = 0;
    virtual void setCaption(const char* caption) = 0;
    virtual bool isFullscreen() const = 0;
    virtual void resize(u32 width, u32 height) = 0;
    virtual void setPosition(i32 x, i32 y) = 0;
    virtual void swapBuffers() = 0;
    // Listeners are neither owned nor ever removed: they must outlive the window.
    virtual void addEventListener(IRenderWindowEventListener* listener) = 0;
    // Delivers the pending window events to the listeners.
    virtual void processEvents() = 0;
};
