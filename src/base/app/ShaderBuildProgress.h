#pragma once

#include "base/util/Types.h"

#include <chrono>
#include <functional>

// The first frames of a windowed start are drawn with the shader builder's builds deferred;
// the shaders they asked for are then built behind the loading screen, which reads
// "Building shaders N of M" after each one, while the terminal (not the log) gets the same line for
// the first, the last and one every few seconds between. The start's building ends with the first
// frame that asks for no new shader, or after a few frames; later shaders are built when they are
// first drawn.
class ShaderBuildProgress {
public:
    using ScreenText = std::function<void(const char*)>;

    explicit ShaderBuildProgress(ScreenText showOnScreen);

    // Before a frame is drawn.
    void beginFrame();
    // After it is drawn: builds what it asked for. True when it built any, as the frame
    // then lacks those shaders and is not to be shown.
    bool endFrame();

private:
    void report(u32 done, u32 total);

    ScreenText showOnScreen;
    u32 framesLeft;
    std::chrono::steady_clock::time_point lastTerminalLine;
};
