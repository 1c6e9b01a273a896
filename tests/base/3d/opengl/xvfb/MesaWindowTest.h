#pragma once

// The OpenGL device with a window on the private X display, for the tests that run on Mesa.

#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "support/RecordingLogSink.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <memory>

class MesaWindowTest : public ::testing::Test {
protected:
    // Starts SDL, the device and a window of the given size; skips the test without a
    // display. Callers return from SetUp when the test is skipped or has failed.
    void openWindow(u32 width, u32 height, bool verboseReport = false) {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_EQ(SDL_Init(0), 0);
        device = std::make_unique<SdlGLRenderDevice>();
        ASSERT_TRUE(device->init(verboseReport));
        RenderWindowDesc desc;
        desc.width = width;
        desc.height = height;
        desc.fullscreen = false;
        window.reset(device->createRenderWindow(desc));
        ASSERT_NE(window, nullptr) << log.joined();
    }
    bool windowMissing() const { return IsSkipped() || HasFatalFailure(); }
    void TearDown() override {
        window.reset();
        device.reset();
        SDL_Quit();
    }

    RecordingLogSink log;
    std::unique_ptr<SdlGLRenderDevice> device;
    std::unique_ptr<IRenderWindow> window;
};
