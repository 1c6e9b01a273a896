#pragma once

// The windowed game's top-level window on the test display, found by xdotool and focused once
// the game's log holds a given text, so that keys sent from then on reach the game.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/ProcessTimeout.h"
#include "support/XvfbDisplay.h"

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
    const std::string window = firstVisibleWindow();
    if (window.empty()) return "";
    if (runCommand(boundedXTool("xdotool windowfocus --sync " + window)).exitCode != 0) return "";
    return window;
}
