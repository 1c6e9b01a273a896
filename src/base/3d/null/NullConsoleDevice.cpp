#include "base/3d/null/NullConsoleDevice.h"

#include "base/3d/null/NullConsoleWindow.h"
#include "base/core/Log.h"
#include "base/core/StdOutLogSink.h"

#include <new>

NullConsoleDevice::NullConsoleDevice() {
    StdOutLogSink::hold();
}

NullConsoleDevice::~NullConsoleDevice() {
    StdOutLogSink::release();
}

// The process's standard streams already are its console here, so there is no console to
// create or bind; the sink flushes every piece, which keeps the output unbuffered.
bool NullConsoleDevice::init(bool verbose) {
    Log::getInstance().writeText("NullConsoleDevice initialized\n");
    return NullRenderDevice::init(verbose);
}

IRenderWindow* NullConsoleDevice::makeRenderWindow() {
    return new (std::nothrow) NullConsoleWindow;
}
