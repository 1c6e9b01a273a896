#pragma once

// A Direct3D 9 device started over the recording fake, with its window on SDL's dummy
// video driver. Fatal exits are recorded instead of ending the process, and every object
// the fake made must be released when a test ends.

#include "base/3d/FatalExit.h"
#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderTexture.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/d3d9/D3D9BaseTexture.h"
#include "base/3d/d3d9/D3D9RenderDevice.h"
#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"
#include "base/3d/d3d9/D3D9RenderWindow.h"
#include "platform/d3d9/RecordingD3D9Device.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace d3d9test {

inline std::vector<int>& fatalExitCodes() {
    static std::vector<int> codes;
    return codes;
}

inline void recordFatalExit(const char*, int exitCode) {
    fatalExitCodes().push_back(exitCode);
}

inline RenderWindowDesc windowedDesc(u32 width = 320, u32 height = 240) {
    RenderWindowDesc desc;
    desc.fullscreen = false;
    desc.width = width;
    desc.height = height;
    return desc;
}

} // namespace d3d9test

class D3D9Test : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        RecordingD3D9::install();
        d3d9test::fatalExitCodes().clear();
        setFatalExitHandler(d3d9test::recordFatalExit);
    }

    void TearDown() override {
        window.reset();
        device.reset();
        EXPECT_FALSE(D3D9RenderWindow::isDeviceLost());
        EXPECT_EQ(hub().liveObjects, 0) << "objects of the fake left unreleased";
        RecordingD3D9::uninstall();
        setFatalExitHandler(nullptr);
    }

    static RecordingD3D9& hub() { return RecordingD3D9::hub(); }
    RecordingD3D9Device& fake() { return *hub().device; }

    // Starts the device and opens its window; false when either failed.
    bool start(RenderWindowDesc desc = d3d9test::windowedDesc(), bool verbose = false) {
        device = std::make_unique<D3D9RenderDevice>();
        if (!device->init(verbose)) return false;
        window.reset(device->createRenderWindow(desc));
        return window != nullptr;
    }

    // The recorded calls from now on.
    void clearCalls() { hub().clearCalls(); }
    std::string callsJoined() const {
        std::string all;
        for (const std::string& call : hub().calls) all += call + "\n";
        return all;
    }

    // Present fails as lost, then the device reports it can be reset.
    void loseDevice() {
        hub().script.presentResults.push_back(D3DERR_DEVICELOST);
        hub().script.cooperativeResults.push_back(D3DERR_DEVICENOTRESET);
    }

    std::unique_ptr<D3D9RenderDevice> device;
    std::unique_ptr<IRenderWindow> window;
    RecordingLogSink log;
};
