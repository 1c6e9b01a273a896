#pragma once

// Captures of a game's window on the test display (ImageMagick's import), numbered files
// in a folder, with areas whose pixels depend on time painted black.

#include "support/ProcessTimeout.h"
#include "support/ExternalTool.h"

#include <chrono>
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
    // twice in a row, a quarter second apart (several frames even under the sanitizers):
    // text fades in, and the game draws every frame over the last one, so it settles
    // over a number of frames. Returns the settled capture, or "" after the time-out.
    std::string captureSettled(const std::string& masks, const std::string& before) {
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        std::string previous = before;
        bool changed = false;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const std::string current = capture(masks);
            if (current.empty()) return "";
            const bool same = samePixels(previous, current);
            if (changed && same) return current;
            changed = changed || !same;
            previous = current;
        }
        return "";
    }

private:
    std::string window;
    std::string folder;
    unsigned captures = 0;
};
