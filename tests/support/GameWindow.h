#pragma once

// The windowed game's top-level window on the test display, found by xdotool and focused once
// the game's log holds a given text, so that keys sent from then on reach the game.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/ProcessTimeout.h"

#include <chrono>
#include <string>
#include <thread>

// The window's id, or "" when the text or the window did not show within the time-out.
inline std::string focusedGameWindow(const std::string& logPath, const std::string& readyText) {
    const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
    while (readTextFile(logPath).find(readyText) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string window =
        runCommand(
            "timeout 30 xdotool search --sync --onlyvisible --name . 2>/dev/null | head -n 1")
            .text();
    if (window.empty()) return "";
    window.pop_back(); // the line end
    if (runCommand("timeout 10 xdotool windowfocus --sync " + window).exitCode != 0) return "";
    return window;
}
