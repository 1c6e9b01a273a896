#pragma once

#include <chrono>

// How long a test waits for a window, a picture or a log line of a program it started.
// Generous on purpose: the sanitizers, llvmpipe and a busy or two-core machine make a run
// many times slower than on a quiet one; a program that hangs still ends the test.
inline constexpr std::chrono::seconds ProcessTimeout{240};

// A program a test waits for is taken to hang once neither it nor a process it started has
// written output or used processor time for ProcessStallTimeout: a slow run on a busy machine
// still gets some processor time every second. One that keeps busy without ending is stopped
// at ProcessCeiling, a little over ProcessTimeout and inside both CTest's limit for a test
// and the default limit scripts/run-tests.py gives.
inline constexpr std::chrono::seconds ProcessStallTimeout{60};
inline constexpr std::chrono::seconds ProcessCeiling{270};
