#pragma once

// Captures of a game's window on the test display (ImageMagick's import), numbered files
// in a folder, with areas whose pixels depend on time painted black.

#include "support/ProcessTimeout.h"
#include "support/ExternalTool.h"
#include "support/WindowPresents.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

class WindowCapture {
public:
    WindowCapture(std::string window, std::string folder)
        : window(std::move(window)), folder(std::move(folder)) {}

    // The path of a new capture, or "" when import failed. masks: ImageMagick -draw
    // arguments of the areas to paint black.
    std::string capture(const std::string& masks = "") {
        const std::string path = folder + "/capture-" + std::to_string(++captures) + ".png";
        const CommandResult result = runCommand("import -window " + window + " png:- | convert - " +
                                                "-fill black " + masks + " " + path + " 2>&1");
        return result.exitCode == 0 ? path : "";
    }

    static bool samePixels(const std::string& a, const std::string& b) {
        return runCommand("compare -metric AE " + a + " " + b + " null: 2>&1").exitCode == 0;
    }

    // Captures the window until it has changed from before and then shows the same pixels
    // in two captures with frames of the game drawn between them: text fades in, and the
    // game draws every frame over the last one, so it settles over a number of frames.
    // Frames, not time: a game that a busy machine starves draws nothing between two
    // captures, and would look settled in the middle of a fade. Returns the settled
    // capture, or "" after the time-out (reason() says why).
    std::string captureSettled(const std::string& masks, const std::string& before) {
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        std::string previous = before;
        bool changed = false;
        while (waitForFrames(deadline)) {
            const std::string current = capture(masks);
            if (current.empty()) {
                failure = "import could not capture the window";
                return "";
            }
            const bool same = samePixels(previous, current);
            if (changed && same) return current;
            changed = changed || !same;
            previous = current;
        }
        return "";
    }

    // Why the last captureSettled gave no capture.
    const std::string& reason() const { return failure; }

private:
    // Frames drawn after the last capture before the next one: the second began after the
    // capture, and so after any key sent before it.
    static constexpr unsigned long FramesBetweenCaptures = 2;

    // Waits until the game has drawn FramesBetweenCaptures more frames; false (with the
    // reason) after the deadline.
    bool waitForFrames(std::chrono::steady_clock::time_point deadline) {
        if (!presents.isUsable()) {
            failure = "the X server does not report the window's drawings";
            return false;
        }
        const unsigned long until = presents.count() + FramesBetweenCaptures;
        while (presents.count() < until) {
            if (std::chrono::steady_clock::now() > deadline) {
                failure = "no settled picture of the window within " +
                          std::to_string(ProcessTimeout.count()) + " s (" +
                          std::to_string(presents.count()) + " frames drawn in all)";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string window;
    std::string folder;
    unsigned captures = 0;
    WindowPresents presents{static_cast<std::uint32_t>(std::strtoul(window.c_str(), nullptr, 10))};
    std::string failure;
};
