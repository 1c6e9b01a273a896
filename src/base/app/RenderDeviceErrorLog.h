#pragma once

#include "base/util/Types.h"

class IRenderDevice;

// The main loop's report of the render device's error state after each frame's drawing.
// A device keeps its error code until a later creation succeeds, so the state is written
// once when the device enters it ("Error: RenderDevice " and the state's text), not every
// frame; a state entered again after a success is written again.
class RenderDeviceErrorLog {
public:
    void update(const IRenderDevice& device);

private:
    u32 reportedState = 0;
};
