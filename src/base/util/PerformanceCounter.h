#pragma once

#include "base/util/Types.h"

// The high-resolution counter every timing of the engine reads: monotonic ticks
// and their frequency in ticks per second.
u64 readPerformanceCounter();
u64 getPerformanceFrequency();

// Counter ticks to milliseconds; the tick difference is taken as an unsigned number.
// The ticks-per-millisecond divisor is queried once and cached for the whole process.
f64 ticksToMilliseconds(u64 ticks);
