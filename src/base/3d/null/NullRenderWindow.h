/*
 * Answers window calls with constants or empty bodies and keeps no state, so resize and
 * setPosition do not change what the getters return.
 */
#pragma once

#include "base/3d/IRenderWindow.h"

// Placeholder window: no size, no position, no events.
class NullRenderWindow : public IRenderWindow {
public:
    u32 getWidth() const override { return 0; }
    u32 getHeight() const override { return 0; }
    // Succeeds without writing anything, in keeping with the readback size of 0.
    bool readPixels(void*, IRenderDevice*) override { return true; }
    u32 getReadbackSize() const override { return 0; }
    bool invertsFaceCulling() const override { return false; }

    i32 getPositionX() const override { return 0; }
    i32 getPositionY() const override { return 0; }
    void setCaption(const char*) override {}
    bool isFullscreen() const override { return false; }
    void resize(u32, u32) override {}
    void setPosition(i32, i32) override {}
    void swapBuffers() override {}
    // The listener is not stored, so nothing is delivered to it.
    void addEventListener(IRenderWindowEventListener*) override {}
    void processEvents() override {}
};
