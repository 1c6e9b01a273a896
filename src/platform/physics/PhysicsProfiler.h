#pragma once

#include "base/util/Types.h"

#include <array>
#include <chrono>
#include <vector>

// The phases of a scene that its profiler times, in the order the profile data lists them:
// the fixed steps of a fetch with the collision, solver, wheel and report work inside them,
// and the walkers' moves outside.
enum PhysicsProfileZoneId : u32 {
    ProfileZoneSimulate,
    ProfileZoneBroadPhase,
    ProfileZoneContacts,
    ProfileZoneSolver,
    ProfileZoneWheels,
    ProfileZoneReports,
    ProfileZoneControllers,
    ProfileZoneCount,
};

// One zone since the last clearing read. Times are microseconds: hierarchical time counts
// the zones entered inside it, self time does not. recursionLevel is the number of zones
// that were open when it was last entered; percent is its share of the hierarchical time of
// the zone it was entered in (of all zones of level 0 for a zone of level 0).
struct PhysicsProfileZone {
    const char* name;
    u32 callCount;
    u32 hierTime;
    u32 selfTime;
    u32 recursionLevel;
    f32 percent;
};

struct PhysicsProfileData {
    u32 numZones;
    const PhysicsProfileZone* profileZones;
};

// Times the zones of one scene on the thread that steps it. Every name begins with the
// two-character prefix "Bk".
class PhysicsProfiler {
public:
    // Enters a zone for the life of the scope.
    class Scope {
    public:
        Scope(PhysicsProfiler& profiler, PhysicsProfileZoneId zone) : profiler(profiler) {
            profiler.enter(zone);
        }
        ~Scope() { profiler.leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        PhysicsProfiler& profiler;
    };

    void enter(PhysicsProfileZoneId zone);
    // Leaves the zone entered last.
    void leave();
    // Null when no zone was entered since the last clearing read; clear starts the counts
    // and times again. The data stays valid until the next read.
    const PhysicsProfileData* readProfileData(bool clear);

    static const char* getZoneName(PhysicsProfileZoneId zone);

private:
    using Clock = std::chrono::steady_clock;
    struct Counts {
        u32 calls = 0;
        u64 hierNs = 0;
        u64 selfNs = 0;
        u32 level = 0;
        u32 parent = ProfileZoneCount; // none
    };
    struct Open {
        u32 zone;
        Clock::time_point start;
        u64 childNs;
    };

    f32 percentOf(u32 zone, u64 levelZeroNs) const;

    std::array<Counts, ProfileZoneCount> counts{};
    std::vector<Open> open;
    std::array<PhysicsProfileZone, ProfileZoneCount> zones{};
    PhysicsProfileData data{ProfileZoneCount, zones.data()};
    bool entered = false;
};
