/*
 * Turns a physics scene's statistics and profiler zones into text and draws it as an overlay. The
 * two halves meet in the overlay's strings and its refreshRequested flag: updateText draws the
 * strings built last and asks for new ones, and refreshPhysicsStats rebuilds them once the scene
 * is writable. Drawing therefore never touches the scene, and the text is rebuilt at most once per
 * request.
 */
#include "base/physics/PhysicsStats.h"

#include "base/physics/PhysicsDebugUserAllocator.h"
#include "base/physics/PhysicsSystem.h"
#include "base/render/RenderState.h"
#include "base/render/TextureFont.h"
#include "platform/physics/PhysicsProfiler.h"
#include "platform/physics/PhysicsScene.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

namespace {

constexpr f32 TextSize = 0.018f;
// A scene that reports this many statistics or more is not read.
constexpr u32 MaxStatistics = 10000;
// Times and percents beyond these are taken for garbage and shown as 0.
constexpr u32 MaxZoneTime = 100000;
constexpr f32 MaxZonePercent = 100000.0f;

// The -1 defaults mark a statistic the scene did not report: a missing joint count shows as
// "Joints -1 Max -1".
struct Value {
    i32 cur = -1;
    i32 max = -1;
};

// Copies the scene's list into a map once, so that each lookup by name avoids a scan of the array.
// Unnamed entries are skipped, and of two with the same name the later one counts.
class StatisticTable {
public:
    explicit StatisticTable(const PhysicsSceneStats2& stats) {
        for (u32 i = 0; i < stats.numStats; ++i)
            if (stats.stats[i].name != nullptr)
                values[stats.stats[i].name] = {stats.stats[i].curValue, stats.stats[i].maxValue};
    }
    i32 cur(const char* name) const { return find(name).cur; }
    i32 max(const char* name) const { return find(name).max; }

private:
    Value find(const char* name) const {
        const auto found = values.find(name);
        return found != values.end() ? found->second : Value{};
    }
    // std::less<> lets find compare a plain C string with the keys without building a std::string
    // for each lookup.
    std::map<std::string, Value, std::less<>> values;
};

// "Label cur Max max" of one statistic.
void curAndMax(std::ostringstream& text, const StatisticTable& t, const char* label,
               const char* name) {
    text << label << ' ' << t.cur(name) << " Max " << t.max(name);
}

// The name after its two-character prefix; a shorter name gives nothing.
const char* withoutPrefix(const char* name) {
    return name != nullptr && std::strlen(name) >= 2 ? name + 2 : "";
}

// A zero whole gives 0 instead of a division by zero, as happens for a zone whose time was reset
// by sanitized. 50 of 200 gives 25.
f64 share(f64 part, f64 whole) {
    return whole != 0.0 ? 100.0 * part / whole : 0.0;
}

// Works on its own copy, leaving the scene's data alone. Each value is judged separately: a time
// of 100000 stays, 100001 becomes 0.
PhysicsProfileZone sanitized(PhysicsProfileZone zone) {
    if (zone.hierTime > MaxZoneTime) zone.hierTime = 0;
    if (zone.selfTime > MaxZoneTime) zone.selfTime = 0;
    if (zone.percent > MaxZonePercent) zone.percent = 0.0f;
    return zone;
}

} // namespace

void PhysicsStats::updateText(RenderState* context) {
    if (hasText && context != nullptr && context->font != nullptr) {
        TextureFont& font = *context->font;
        prepareFont(font);
        font.renderText("Physics stats", TextX, TextY, TextSize, false);
        font.renderText(statsText.c_str(), TextX, 0.904f, TextSize, false);
        // Names and numbers are two blocks with the same top and text size, so line n of one
        // stands beside line n of the other.
        font.renderText(profilerNames.c_str(), TextX, 0.67f, TextSize, false);
        font.renderText(profilerTable.c_str(), 0.38f, 0.67f, TextSize, true);
    }
    // Set even when nothing was drawn, so that a first text can be requested before there is one.
    refreshRequested = true;
}

std::string PhysicsStats::buildStatsText(const PhysicsSceneStats2& stats, u16 highestMaterialIndex,
                                         const PhysicsDebugUserAllocator* allocator) {
    const StatisticTable t(stats);
    std::ostringstream text;
    curAndMax(text, t, "Dynamic", "TotalDynamicActors");
    // Sleeping is derived: 10 dynamic actors of which 3 are active give 7. If both statistics are
    // missing, the two -1 values cancel to 0.
    text << " Sleeping " << t.cur("TotalDynamicActors") - t.cur("ActiveDynamicActors") << '\n';
    curAndMax(text, t, "Kinematic", "TotalKinematicActors");
    text << '\n';
    // Static actors are what remains of all actors without the dynamic ones: 50 and 10 give 40.
    text << "Static " << t.cur("TotalActors") - t.cur("TotalDynamicActors") << " Max "
         << t.max("TotalActors") - t.max("TotalDynamicActors") << '\n';
    curAndMax(text, t, "Joints", "TotalJoints");
    text << " Dead " << t.cur("DeadJoints") << '\n';
    curAndMax(text, t, "Pairs", "ActivePairs");
    curAndMax(text, t, " Islands", "TotalIslands");
    text << '\n';
    curAndMax(text, t, "Mesh shapes", "TotalTriMeshShapes");
    curAndMax(text, t, " Convex shapes", "TotalConvexShapes");
    text << '\n';
    curAndMax(text, t, "Heightfield shapes", "TotalHeightfieldShapes");
    curAndMax(text, t, " Wheel shapes", "TotalWheelShapes");
    text << '\n';
    curAndMax(text, t, "Trigger shapes", "TotalTriggerShapes");
    text << '\n';
    text << "Highest material index " << highestMaterialIndex << "\n\n";
    // Without the debug allocator the memory lines are left out. Kilobytes are whole numbers
    // rounded down, so 1536 bytes show as 1KB.
    if (allocator != nullptr) {
        text << "Mem usage " << allocator->currentBytes / 1024 << "KB Max "
             << allocator->peakBytes / 1024 << "KB\n";
        text << "Num allocs " << allocator->liveAllocations << " Total "
             << allocator->totalAllocations << '\n';
    }
    return text.str();
}

void PhysicsStats::buildProfilerText(const PhysicsProfileData& data, std::string& names,
                                     std::string& table) {
    std::vector<PhysicsProfileZone> zones;
    u64 total = 0;
    for (u32 i = 0; i < data.numZones; ++i) {
        zones.push_back(sanitized(data.profileZones[i]));
        // Only top-level zones add to the total, since a nested zone's time is already within its
        // parent's. Roots of 80 and 20 with a child of 40 make 100, not 140. The sum must be
        // complete before the first row is written.
        if (zones.back().recursionLevel == 0) total += zones.back().hierTime;
    }
    names = "Profiler\n";
    table = "count %parent %total %self hier  self\n";
    for (const PhysicsProfileZone& zone : zones) {
        // A zone that was not called is left out of both strings, which keeps their lines paired.
        if (zone.callCount == 0) continue;
        names.append(zone.recursionLevel, ' ');
        names += withoutPrefix(zone.name);
        names += '\n';
        char line[128];
        // With a total of 100, a zone of hierarchical time 40 and self time 10 shows 40 under
        // %total and 25 under %self, the latter being a share of the zone's own time. The casts
        // match the types that %d and %f expect.
        std::snprintf(line, sizeof(line), "%4d    %4.0f  %4.0f %4.0f %6d %6d\n",
                      static_cast<int>(zone.callCount), static_cast<f64>(zone.percent),
                      share(zone.hierTime, static_cast<f64>(total)),
                      share(zone.selfTime, zone.hierTime), static_cast<int>(zone.hierTime),
                      static_cast<int>(zone.selfTime));
        table += line;
    }
}

void refreshPhysicsStats(PhysicsStats& overlay, PhysicsScene& scene) {
    // When the scene is not writable the request stays set, so a later call tries again.
    if (!overlay.refreshRequested || !scene.isWritable()) return;
    const PhysicsSceneStats2& stats = scene.getStats2();
    // Too long a list, like a missing profile below, leaves the previous text standing; the
    // request still counts as served.
    if (stats.numStats < MaxStatistics)
        overlay.statsText = PhysicsStats::buildStatsText(stats, scene.getHighestMaterialIndex(),
                                                         getPhysicsSystem().allocator);
    if (const PhysicsProfileData* const profile = scene.readProfileData(true))
        PhysicsStats::buildProfilerText(*profile, overlay.profilerNames, overlay.profilerTable);
    overlay.refreshRequested = false;
    overlay.hasText = true;
}
