#include "base/app/RenderDeviceErrorLog.h"

#include "base/3d/null/NullRenderDevice.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A device whose error state the test sets, as a failed shader compile leaves it until a
// later creation succeeds.
class ErrorStateDevice : public NullRenderDevice {
public:
    u32 getLastError() const override { return state; }
    u32 state = 0;
};

// The error state as the main loop sees it after each frame's drawing: each state is
// written once when the device enters it, however many frames it stays.
TEST(RenderDeviceErrorLogTest, EachErrorStateIsWrittenOnceNotEveryFrame) {
    const struct {
        u32 state;
        const char* written;
    } frames[] = {
        {0, ""},
        {7, "Error: RenderDevice Error: INVALID SHADER CODE\n"}, // a mod's broken shader
        {7, ""},
        {7, ""},
        {5, "Error: RenderDevice Error: UNSUPPORTED SHADER FORMAT\n"}, // another failure
        {5, ""},
        {0, ""}, // a later compile succeeded
        {0, ""},
        {7, "Error: RenderDevice Error: INVALID SHADER CODE\n"}, // failed once more
        {7, ""},
        {42, "Error: RenderDevice ERROR UNKNOWN\n"},
        {2, "Error: RenderDevice Error: UNSUPPORTED COLOR BUFFER FORMAT\n"},
    };
    ErrorStateDevice device;
    RenderDeviceErrorLog errors;
    for (std::size_t frame = 0; frame < std::size(frames); ++frame) {
        RecordingLogSink log;
        device.state = frames[frame].state;
        errors.update(device);
        EXPECT_EQ(log.joined(), frames[frame].written) << "frame " << frame;
    }
}

} // namespace
