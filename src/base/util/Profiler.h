#pragma once

#include "base/util/PerformanceCounter.h"
#include "base/util/Types.h"

#include <string>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

// The fixed labels of the frame profiler; code names its label by this index.
enum class ProfilerLabelId : u32 {
    GameRoot = 0,
    ProcessEvents,
    ProcessNetwork,
    Update,
    Render,
    SwapBuffers,
    FrameLimiter,
    Streaming,
    Physics,
    PhysicsDebugRendering,
    PhysicsCreateNewObjects,
    PhysicsUpdate,
    PhysicsRemoveObjects,
    AudioUpdate,
    AdsUpdate,
    FindShaders,
    FetchResults,
    RenderAudio,
    RenderGeometry,
    DebugRendering,
    BuildRenderQueuesShadowGen,
    SortRenderQueuesShadowGen,
    RenderQueueShadowGen,
    LightingPass,
    UpdateHashs,
    UpdateHashs2,
    GetShaders,
    GetShaders2,
    UnlitPass,
    SetRenderStates,
    ModelParameters,
    RenderCall,
    CollectShapesAndLights,
    CollectShapesAndLightsShadow,
    BuildRenderQueues,
    SortRenderQueues,
    RenderQueue,
    BuildRenderQueuesRefractiveShapes,
    SortRenderQueuesRefractiveShapes,
    RenderQueueRefractiveShapes,
    BuildRenderQueues2,
    SortRenderQueues2,
    RenderQueue2,
    UpdateRefractionMap,
    AnimationUpdate,
    ScriptingUpdate,
    ScenegraphRender,
    ScriptingRender,
    RenderStats,
    RenderFont,
    UpdateLodTextures,
    Unnamed51, // switched off
    Unnamed52, // switched off
    DestructionActorMove,
    DestructionUpdateVertices,
    UpdateCulling,
    UpdateRendering,
};

// Per-frame record of one label.
struct ProfilerLabel {
    u64 start = 0;      // counter at the last begin; elapsed ticks after the matching end
    u64 childTicks = 0; // ticks of labels nested directly inside this one
    u64 totalTicks = 0;
    i32 parent = 0; // enclosing label at the first call; -1 once called under another
    u32 count = 0;
    u32 depth = 0;              // nesting depth at the first call (0 = outermost)
    u32 order = 0;              // rank of the first call among the labels of the frame
    const char* name = nullptr; // null: the label is switched off
};

// The clock that times the labels. The processor's time-stamp counter reads several times
// faster than the performance counter (a label is two readings, and labels bracket lookups
// of a few nanoseconds); the report converts its ticks to counter ticks at the rate the two
// clocks advanced at since the profiler was made. Only a counter that runs at a constant
// rate in every power state serves.
enum class ProfilerClock : u8 {
    Fastest,            // the time-stamp counter where it is invariant, else the counter
    PerformanceCounter, // the engine's performance counter
};

// The frame profiler: code brackets work with beginLabel/endLabel (properly nested, main
// thread only); per frame it records calls, time and nesting of each label, and on request
// builds a two-column report of the frame's call tree in pre-order.
class Profiler {
public:
    static constexpr u32 NumLabels = 57;
    static constexpr u32 RootLabel = NumLabels; // bottom of the stack, never reported
    static constexpr u32 StackSize = 128;

    static Profiler& getInstance() {
        static Profiler instance;
        return instance;
    }

    explicit Profiler(ProfilerClock clock = ProfilerClock::Fastest);

    // Labels are recorded only in frames begun while the report is enabled: in any other
    // frame nothing reads them, and a label costs a test, not two readings of the clock.
    void beginLabel(ProfilerLabelId label) {
        if (recording) beginLabel(label, readClock());
    }
    void endLabel(ProfilerLabelId label) {
        if (recording) endLabel(label, readClock());
    }
    // Same, with the reading of the profiler's clock given.
    void beginLabel(ProfilerLabelId label, u64 now);
    void endLabel(ProfilerLabelId label, u64 now);
    // The profiler's clock now.
    u64 readClock() const {
#if defined(__x86_64__)
        if (timeStampClock) return __rdtsc();
#endif
        return readPerformanceCounter();
    }
    bool usesTimeStampCounter() const {
        return timeStampClock;
    }

    // Starts the frame's records; the report's setting at this point holds for the frame.
    void beginFrame();
    // Builds the report of the frame, only while the report is enabled.
    void buildReport();

    void setReportEnabled(bool enabled) {
        reportEnabled = enabled;
    }
    bool isReportEnabled() const {
        return reportEnabled;
    }
    // One line per label: two blanks per depth level and the name.
    const std::string& getReportLabels() const {
        return reportLabels;
    }
    // One line per label: count, total and self time in microseconds, share in percent.
    const std::string& getReportValues() const {
        return reportValues;
    }
    const ProfilerLabel& getLabel(ProfilerLabelId label) const {
        return labels[static_cast<u32>(label)];
    }

private:
    ProfilerLabel* findActive(ProfilerLabelId label);
    // Performance counter ticks per tick of the profiler's clock, as measured up to now.
    f64 measureClockRate() const;
    f64 ticksToMicroseconds(u64 clockTicks) const;
    f64 shareOf(const ProfilerLabel& label, u64 frameTicks) const;
    void appendReportLine(const ProfilerLabel& label, u64 frameTicks);

    ProfilerLabel labels[NumLabels + 1];
    u32 stack[StackSize];
    u32 stackTop = 0; // index of the innermost open label in stack
    u32 overflow = 0; // begins dropped because the stack was full, not yet ended
    u32 depth = 0;
    u32 order = 0;
    std::vector<ProfilerLabel*> sorted;
    std::string reportLabels;
    std::string reportValues;
    bool reportEnabled = false;
    bool recording = false; // the report was enabled when the frame began
    bool timeStampClock = false;
    // Both clocks read together when the profiler was made, and the rate of the last report.
    u64 clockOrigin = 0;
    u64 counterOrigin = 0;
    f64 clockRate = 1.0;
};
