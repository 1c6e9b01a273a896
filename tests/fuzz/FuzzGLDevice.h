#pragma once

// The OpenGL device on the fake driver, started once for the process.

#include "base/3d/opengl/FakeGLDevice.h"

#include <cstdlib>

inline FakeGLDevice& startedFakeGLDevice() {
    static FakeGLDevice* const device = [] {
        FakeGLDriver::get().reset();
        auto* const started = new FakeGLDevice();
        started->init(false);
        if (!started->initGL()) std::abort();
        return started;
    }();
    return *device;
}
