#pragma once

// Waiting for a condition that a busy machine reaches late: checked every millisecond until
// it holds, and given up only after the time-out by which a program is taken to hang.

#include "support/ProcessTimeout.h"

#include <chrono>
#include <thread>

// True once done() answers true; false when it still did not at the time-out.
template <typename Done>
bool pollUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
