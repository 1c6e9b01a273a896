/*
 * Lets a real GLRenderDevice run against recorded OpenGL calls, with no display. The device hands
 * the fake's loader to its base and makes initGL and setWindow public, so a fixture can reset the
 * driver first, then start the device, then give it a window. The window's size matters because y
 * coordinates are flipped against it.
 */
#pragma once

// A GLRenderDevice started on the fake driver of FakeGL.h, with a window that exists only
// as a size.

#include "FakeGL.h"
#include "base/3d/opengl/GLRenderDevice.h"
#include "base/3d/opengl/GLRenderTexture.h"
#include "base/3d/opengl/GLRenderWindow.h"

class FakeGLWindow : public GLRenderWindow {
public:
    FakeGLWindow(GLRenderDevice* device, u32 windowWidth, u32 windowHeight)
        : GLRenderWindow(device) {
        // The size and the valid flag are set directly, since no system window exists to supply
        // them.
        width = windowWidth;
        height = windowHeight;
        valid = true;
    }
    void setCaption(const char*) override {}
    void swapBuffers() override {}
};

class FakeGLDevice : public GLRenderDevice {
public:
    FakeGLDevice() : GLRenderDevice(fakeGLLoader) {}

    using GLRenderDevice::initGL;
    using GLRenderDevice::setWindow;

    // Returns no window: tests construct a FakeGLWindow themselves and keep ownership of it.
    IRenderWindow* createRenderWindow(RenderWindowDesc&) override { return nullptr; }
    u32 getNumDisplayModes() const override { return 0; }
    void getDisplayMode(u32, u32& width, u32& height) const override { width = height = 0; }
    void getDesktopDisplayMode(u32& width, u32& height) const override { width = height = 0; }
};

// A render texture of a given size that binds nothing and may invert face culling.
class FakeTarget : public GLRenderTexture {
public:
    FakeTarget(u32 targetWidth, u32 targetHeight, bool inverting)
        : width(targetWidth), height(targetHeight), inverts(inverting) {}
    bool attach(u32, ITextureObject*, u32, u32) override { return false; }
    void detach(u32) override {}
    void bind() override {}
    u32 getError() const override { return 0; }
    u32 getWidth() const override { return width; }
    u32 getHeight() const override { return height; }
    bool readPixels(void*, IRenderDevice*) override { return false; }
    u32 getReadbackSize() const override { return 0; }
    // The answer is fixed at construction, so a test can compare culling with and without
    // inversion.
    bool invertsFaceCulling() const override { return inverts; }

private:
    u32 width;
    u32 height;
    bool inverts;
};
