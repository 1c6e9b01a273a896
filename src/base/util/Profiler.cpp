/*
 * Times nested labels within a frame and prints them as a call tree. A frame runs from beginFrame
 * through pairs of beginLabel and endLabel to buildReport, which must come before the next
 * beginFrame clears the records. A begin pushes its label on the stack; the end pops it and
 * charges the elapsed time both to the label and, as child time, to the label below. Times stay in
 * raw clock ticks until buildReport measures the clock rate and converts them.
 */
#include "base/util/Profiler.h"

#include <algorithm>
#include <cstdio>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Indexed by ProfilerLabelId; a null name switches the label off.
const char* const labelNames[Profiler::NumLabels] = {
    "Game Root",
    "Process Events",
    "Process Network",
    "Update",
    "Render",
    "Swap Buffers",
    "Frame Limiter",
    "Streaming",
    "Physics",
    "Physics Debug Rendering",
    "Physics Create New Objects",
    "Physics Update",
    "Physics Remove Objects",
    "Audio Update",
    "Ads Update",
    "Find Shaders",
    "Fetch Results",
    "Render Audio",
    "Render Geometry",
    "Debug Rendering",
    "Build Render Queues ShadowGen",
    "Sort Render Queues ShadowGen",
    "Render Queue ShadowGen",
    "Lighting Pass",
    "Update Hashs",
    "Update Hashs",
    "Get Shaders",
    "Get Shaders",
    "Unlit Pass",
    "Set Render States",
    "Model Parameters",
    "Render Call",
    "Collect Shapes and Lights",
    "Collect Shapes and Lights Shadow",
    "Build Render Queues",
    "Sort Render Queues",
    "Render Queue",
    "Build Render Queues-Refract. Shapes",
    "Sort Render Queues-Refract. Shapes",
    "Render Queue - Refractive Shapes",
    "Build Render Queues",
    "Sort Render Queues",
    "Render Queue",
    "Update Refraction Map",
    "Animation Update",
    "Scripting Update",
    "Scenegraph Render",
    "Scripting Render",
    "Render Stats",
    "Render Font",
    "Update lod textures",
    nullptr,
    nullptr,
    "Destruction Actor Move",
    "Destruction Update Vertices",
    "Update Culling",
    "Update Rendering",
};

// Whether the time-stamp counter runs at a constant rate in every power state (the
// invariant TSC bit of the processor's advanced power management leaf).
bool hasInvariantTimeStampCounter() {
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Ask for the highest extended leaf first, as a processor may not offer the one that holds the
    // bit.
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000007u) return false;
    if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (edx & (1u << 8)) != 0;
#else
    return false;
#endif
}

} // namespace

Profiler::Profiler(ProfilerClock clock)
    : timeStampClock(clock == ProfilerClock::Fastest && hasInvariantTimeStampCounter()) {
    for (u32 i = 0; i < NumLabels; ++i)
        labels[i].name = labelNames[i];
    stack[0] = RootLabel;
    // readClock depends on timeStampClock, which the initialiser list has already set. The two
    // origins are read back to back so that later differences span the same interval.
    clockOrigin = readClock();
    counterOrigin = readPerformanceCounter();
}

// If 3000000 clock ticks pass during 1000000 counter ticks, the rate is 1/3. When either clock has
// not advanced, the previous rate is kept, which avoids a division by zero or a rate of zero.
f64 Profiler::measureClockRate() const {
    if (!timeStampClock) return 1.0;
    const u64 clockTicks = readClock() - clockOrigin;
    const u64 counterTicks = readPerformanceCounter() - counterOrigin;
    if (clockTicks == 0 || counterTicks == 0) return clockRate;
    return static_cast<f64>(counterTicks) / static_cast<f64>(clockTicks);
}

f64 Profiler::ticksToMicroseconds(u64 clockTicks) const {
    // At a rate of 1/3, 3000 clock ticks become 1000 counter ticks, which is 1 microsecond. The
    // 0.5 added below rounds to the nearest tick.
    const f64 counterTicks = static_cast<f64>(clockTicks) * clockRate;
    return ticksToMilliseconds(static_cast<u64>(counterTicks + 0.5)) * 1000.0;
}

// Returns null for switched-off labels and for indices out of range, RootLabel included, so no
// caller can begin or end the root.
ProfilerLabel* Profiler::findActive(ProfilerLabelId label) {
    const u32 index = static_cast<u32>(label);
    if (index >= NumLabels || labels[index].name == nullptr) return nullptr;
    return &labels[index];
}

void Profiler::beginLabel(ProfilerLabelId label, u64 now) {
    ProfilerLabel* const l = findActive(label);
    // Tested again because callers can use this overload directly with their own reading.
    if (l == nullptr || !recording) return;
    // Nesting deeper than the stack is not recorded; the matching ends are skipped.
    if (stackTop + 1 == StackSize) {
        ++overflow;
        return;
    }
    const i32 top = static_cast<i32>(stack[stackTop]);
    // The first call in the frame fixes the label's place in the tree; later calls can only mark
    // its parent as ambiguous.
    if (l->count == 0) {
        l->order = order++;
        l->depth = depth;
        l->parent = top;
    } else if (top != l->parent) {
        l->parent = -1;
    }
    ++depth;
    stack[++stackTop] = static_cast<u32>(label);
    l->start = now;
}

void Profiler::endLabel(ProfilerLabelId label, u64 now) {
    ProfilerLabel* const l = findActive(label);
    if (l == nullptr || !recording) return;
    // With proper nesting the first ends to arrive belong to the dropped begins, so they are
    // counted off before anything is popped. The root occupies one slot, leaving room for 127 open
    // labels.
    if (overflow > 0) {
        --overflow;
        return;
    }
    if (stackTop == 0) return; // an end without a begin: the root stays
    const u64 elapsed = now - l->start;
    // The field changes meaning here, from start reading to duration of the last call.
    l->start = elapsed;
    if (depth > 0) --depth;
    ++l->count;
    l->totalTicks += elapsed;
    --stackTop;
    // After the pop the top is the enclosing label, or the root entry, which exists so that
    // outermost labels need no special case.
    labels[stack[stackTop]].childTicks += elapsed;
}

void Profiler::beginFrame() {
    for (u32 i = 0; i < NumLabels; ++i) {
        const char* const name = labels[i].name;
        // Resets everything except the name, which only the constructor assigns.
        labels[i] = ProfilerLabel{};
        labels[i].name = name;
    }
    depth = 0;
    order = 0;
    // Sampled once per frame, so enabling the report halfway through cannot yield ends without
    // begins.
    recording = reportEnabled;
}

f64 Profiler::shareOf(const ProfilerLabel& label, u64 frameTicks) const {
    u64 whole = frameTicks;
    // A nested label is measured against its parent: 2 ms inside 8 ms gives 25. One called under
    // several parents has no single whole and shows 0.
    if (label.depth > 0) whole = label.parent >= 0 ? labels[label.parent].totalTicks : 0;
    if (whole == 0) return 0.0;
    return static_cast<f64>(label.totalTicks) * 100.0 / static_cast<f64>(whole);
}

void Profiler::appendReportLine(const ProfilerLabel& label, u64 frameTicks) {
    reportLabels.append(2 * label.depth, ' ').append(label.name).append("\n");
    // A label reopened and not yet ended may already hold more child time than total time; the
    // test stops the unsigned subtraction from wrapping.
    const u64 self = label.totalTicks > label.childTicks ? label.totalTicks - label.childTicks : 0;
    char line[128];
    std::snprintf(line, sizeof line, "%5u %8.0f %8.0f   %3.0f\n", label.count,
                  ticksToMicroseconds(label.totalTicks), ticksToMicroseconds(self),
                  shareOf(label, frameTicks));
    reportValues.append(line);
}

void Profiler::buildReport() {
    if (!reportEnabled) return;
    // Must precede the report lines, whose conversions use this rate.
    clockRate = measureClockRate();
    sorted.clear();
    u64 frameTicks = 0;
    for (u32 i = 0; i < NumLabels; ++i) {
        if (labels[i].name == nullptr) continue;
        sorted.push_back(&labels[i]);
        // Labels not called this frame also have depth 0, but add zero ticks.
        if (labels[i].depth == 0) frameTicks += labels[i].totalTicks;
    }
    // Order of first call puts parents before their children. Uncalled labels share order 0 with
    // the first one called, and the loop below leaves them out by their count.
    std::sort(sorted.begin(), sorted.end(),
              [](const ProfilerLabel* a, const ProfilerLabel* b) { return a->order < b->order; });
    reportLabels.clear();
    reportValues.clear();
    for (const ProfilerLabel* const label : sorted) {
        if (label->count > 0) appendReportLine(*label, frameTicks);
    }
}
