/*
 * Compares the device's error code with the one seen at the previous call and logs only a change
 * to a nonzero code.
 */
#include "base/app/RenderDeviceErrorLog.h"

#include "base/3d/IRenderDevice.h"
#include "base/core/Log.h"

namespace {

const char* stateText(u32 state) {
    switch (state) {
    case 2:
        return "Error: UNSUPPORTED COLOR BUFFER FORMAT";
    case 3:
        return "Error: UNSUPPORTED NULL BUFFER FORMAT";
    case 4:
        return "Error: UNSUPPORTED DEPTH_BUFFER FORMAT";
    case 5:
        return "Error: UNSUPPORTED SHADER FORMAT";
    case 6:
        return "Error: UNSUPPORTED SHADER VERSION";
    case 7:
        return "Error: INVALID SHADER CODE";
    case 8:
        return "Error: UNKNOWN";
    // Code 1 and codes above 8 end here.
    default:
        return "ERROR UNKNOWN";
    }
}

} // namespace

void RenderDeviceErrorLog::update(const IRenderDevice& device) {
    const u32 state = device.getLastError();
    if (state == reportedState) return;
    // Stored before the test for 0, so a recovery is remembered too: the codes 5, 5, 0, 5 give two
    // log lines.
    reportedState = state;
    if (state == 0) return;
    Log::getInstance().writeText("Error: RenderDevice ").writeText(stateText(state)).writeText("\n");
}
