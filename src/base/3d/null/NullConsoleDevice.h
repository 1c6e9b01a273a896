#pragma once

#include "base/3d/null/NullRenderDevice.h"

// The dedicated server's device: a null device whose log goes to the process's standard
// output (the server's console) from construction to destruction, and whose window caption
// is written there too.
class NullConsoleDevice : public NullRenderDevice {
public:
    NullConsoleDevice();
    ~NullConsoleDevice() override;

    // Writes "NullConsoleDevice initialized" and, when verbose, the device report.
    bool init(bool verbose) override;

protected:
    IRenderWindow* makeRenderWindow() override;
};
