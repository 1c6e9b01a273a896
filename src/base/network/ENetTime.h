#pragma once

#include "base/util/Types.h"

// The transport's 32-bit millisecond clock: the system millisecond timer minus a time base.
// Times wrap; compare them only through these helpers.

enum : u32 { ENET_TIME_OVERFLOW = 86400000 };

inline bool ENET_TIME_LESS(u32 a, u32 b) {
    return a - b >= ENET_TIME_OVERFLOW;
}
inline bool ENET_TIME_GREATER_EQUAL(u32 a, u32 b) {
    return !ENET_TIME_LESS(a, b);
}
inline u32 ENET_TIME_DIFFERENCE(u32 a, u32 b) {
    return ENET_TIME_LESS(a, b) ? b - a : a - b;
}

u32 enet_time_get();
// Moves the time base so that the clock reads newTime now.
void enet_time_set(u32 newTime);

// Replaces the system timer (null restores it); lets tests step time by hand.
using ENetTimeSource = u32 (*)();
void enet_time_set_source(ENetTimeSource source);
