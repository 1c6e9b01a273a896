/*
 * Reads a 32-bit millisecond clock as a timer source minus a movable base: set to 200 when the
 * timer shows 5000, it stores 4800, so timer 5010 reads 210.
 */
#include "base/network/ENetTime.h"

#include <chrono>

namespace {

u32 systemMilliseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

ENetTimeSource timeSource = systemMilliseconds;
u32 timeBase = 0;

} // namespace

u32 enet_time_get() {
    return timeSource() - timeBase;
}

void enet_time_set(u32 newTime) {
    timeBase = timeSource() - newTime;
}

void enet_time_set_source(ENetTimeSource source) {
    timeSource = source != nullptr ? source : systemMilliseconds;
    timeBase = 0;
}
