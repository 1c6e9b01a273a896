/*
 * Times nested zones with a stack of open ones. Leaving closes the innermost zone, adds its time
 * to that zone's total and passes it to the zone around it as child time, so that self time is the
 * total less the children. Calls to enter and leave must therefore pair up in nested order.
 * Reading turns the counts into microseconds and percentages.
 */
#include "platform/physics/PhysicsProfiler.h"

#include <algorithm>
#include <limits>

namespace {
const char* const ZoneNames[ProfileZoneCount] = {
    "BkSimulate", "BkBroadPhase", "BkContacts", "BkSolver",
    "BkWheels",   "BkReports",    "BkControllers",
};

u32 microseconds(u64 ns) {
    // Stops at the largest u32, about 71 minutes, instead of wrapping.
    return static_cast<u32>(std::min<u64>(ns / 1000, std::numeric_limits<u32>::max()));
}
} // namespace

const char* PhysicsProfiler::getZoneName(PhysicsProfileZoneId zone) {
    return zone < ProfileZoneCount ? ZoneNames[zone] : "";
}

void PhysicsProfiler::enter(PhysicsProfileZoneId zone) {
    Counts& c = counts[zone];
    ++c.calls;
    // Level and parent are those of the latest entry; ProfileZoneCount as parent means none.
    c.level = static_cast<u32>(open.size());
    c.parent = open.empty() ? ProfileZoneCount : open.back().zone;
    open.push_back({zone, Clock::now(), 0});
    entered = true;
}

void PhysicsProfiler::leave() {
    if (open.empty()) return;
    const Open zone = open.back();
    open.pop_back();
    const u64 elapsed = static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - zone.start).count());
    Counts& c = counts[zone.zone];
    c.hierNs += elapsed;
    // With 10 ns elapsed and 4 in children, 6 are its own; the min keeps the unsigned difference
    // from wrapping.
    c.selfNs += elapsed - std::min(elapsed, zone.childNs);
    if (!open.empty()) open.back().childNs += elapsed;
}

f32 PhysicsProfiler::percentOf(u32 zone, u64 levelZeroNs) const {
    const Counts& c = counts[zone];
    // A nested zone is measured against its parent, an outermost one against the sum of level 0.
    const u64 whole = c.parent < ProfileZoneCount ? counts[c.parent].hierNs : levelZeroNs;
    return whole > 0 ? static_cast<f32>(100.0 * static_cast<f64>(c.hierNs) / static_cast<f64>(whole))
                     : 0.0f;
}

const PhysicsProfileData* PhysicsProfiler::readProfileData(bool clear) {
    if (!entered) return nullptr;
    u64 levelZeroNs = 0;
    for (const Counts& c : counts)
        if (c.calls > 0 && c.level == 0) levelZeroNs += c.hierNs;
    for (u32 i = 0; i < ProfileZoneCount; ++i) {
        const Counts& c = counts[i];
        zones[i] = {ZoneNames[i],        c.calls, microseconds(c.hierNs), microseconds(c.selfNs),
                    c.level, percentOf(i, levelZeroNs)};
    }
    if (clear) {
        // Zones still open keep their start: their time lands in the next read.
        for (Counts& c : counts)
            c = Counts{};
        // Stays set while zones are open, so the next read still returns data for them.
        entered = !open.empty();
    }
    return &data;
}
