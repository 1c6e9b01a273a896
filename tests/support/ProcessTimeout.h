#pragma once

#include <chrono>

// How long a test waits for a program it started, or for a window, a picture or a log line
// of it. Generous on purpose: the sanitizers, llvmpipe and a busy or two-core machine make a
// run many times slower than on a quiet one; a program that hangs still ends the test.
inline constexpr std::chrono::seconds ProcessTimeout{240};
