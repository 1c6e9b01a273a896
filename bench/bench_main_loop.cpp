// The main loop: frames per second of an empty start-up script with the limiter off,
// against a bare loop that calls the same Lua update and draw through lua_pcall (the
// difference is the engine's overhead per frame); and frame pacing with the limiter at
// 60 frames per second (mean period and 99th-percentile deviation from it) with the
// processor time the idle server takes meanwhile (milliseconds per second of wall time).
//
// The engine runs in this process as a dedicated server (console device, null audio) on a
// scratch game folder holding the script, an empty checksum list and the sample's font.

#include "base/app/ApplicationSettings.h"
#include "base/app/EngineApplication.h"
#include "base/app/EngineManager.h"
#include "base/core/DomXMLFile.h"
#include "base/core/MessageBoxes.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/util/PerformanceCounter.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* EmptyScript = "local frames = 0\n"
                                    "function init(commandLine) end\n"
                                    "function update(dt) frames = frames + 1 end\n"
                                    "function draw() end\n";

std::string makeGameFolder() {
    std::string pattern = (fs::temp_directory_path() / "brennickbenchXXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    const fs::path folder = pattern;
    fs::create_directories(folder / "scripts");
    std::ofstream(folder / "scripts/startup.lua") << EmptyScript;
    std::ofstream(folder / "crc_files.xml") << "<files/>\n";
    fs::copy(fs::path(SAMPLE_DIR) / "shared", folder / "shared", fs::copy_options::recursive);
    return folder.string() + "/";
}

// The one engine of the process (the engine manager is process-wide).
class Engine {
public:
    static Engine& get() {
        static Engine engine;
        return engine;
    }
    EngineApplication& application() { return *app; }

private:
    Engine() : basePath(makeGameFolder()), profilePath(basePath + "profile/") {
        setMessageBoxesAllowed(false);
        fs::create_directories(profilePath);
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(basePath));
        ResourceManager::getInstance().setBasePath(basePath);
        config = std::make_unique<DomXMLFile>("ConfigFile", "game.xml", "game");
        config->parseText("<game/>", "game.xml", true, false);
        ApplicationSettings settings;
        settings.config = config.get();
        settings.basePath = basePath.c_str();
        settings.profilePath = profilePath.c_str();
        settings.isServer = true;
        settings.enableFramerateLimiter = false;
        app = std::make_unique<EngineApplication>(settings);
    }
    ~Engine() {
        app.reset();
        std::error_code ignored;
        fs::remove_all(basePath, ignored);
    }

    std::string basePath;
    std::string profilePath;
    std::unique_ptr<DomXMLFile> config;
    std::unique_ptr<EngineApplication> app;
};

// Processor time of the whole process (every thread) in milliseconds.
f64 processCpuMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<f64>(ts.tv_sec) * 1000.0 + static_cast<f64>(ts.tv_nsec) / 1e6;
}

void BM_EngineFrame(benchmark::State& state) {
    EngineApplication& app = Engine::get().application();
    EngineManager::getInstance().setFramerateLimiter(false, 60.0f);
    for (auto _ : state)
        app.runFrame();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

void callGlobal(lua_State* L, const char* name, int numArgs) {
    lua_getfield(L, LUA_GLOBALSINDEX, name);
    if (numArgs == 1) lua_pushnumber(L, 16.0);
    if (lua_pcall(L, numArgs, 0, 0) != 0) lua_pop(L, 1);
}

void BM_BareLuaFrame(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, EmptyScript);
    for (auto _ : state) {
        callGlobal(L, "update", 1);
        callGlobal(L, "draw", 0);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    lua_close(L);
}
BENCHMARK(BM_BareLuaFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 240 frames at 60 per second, each frame run and then waited out by waitFrame; the
// counters are milliseconds.
template <typename WaitFrame>
void measurePacing(benchmark::State& state, bool engineLimiter, WaitFrame waitFrame) {
    EngineApplication& app = Engine::get().application();
    EngineManager::getInstance().setFramerateLimiter(engineLimiter, 60.0f);
    constexpr int Frames = 240;
    std::vector<f64> periods;
    for (auto _ : state) {
        periods.clear();
        app.runFrame(); // the first frame starts from wherever the last run ended
        const u64 first = readPerformanceCounter();
        const f64 cpuStart = processCpuMilliseconds();
        u64 last = first;
        for (int i = 0; i < Frames; ++i) {
            app.runFrame();
            waitFrame(last);
            const u64 now = readPerformanceCounter();
            periods.push_back(ticksToMilliseconds(now - last));
            last = now;
        }
        const f64 cpuMilliseconds = processCpuMilliseconds() - cpuStart;
        state.counters["cpu_ms_per_s"] =
            cpuMilliseconds * 1000.0 / ticksToMilliseconds(last - first);
    }
    EngineManager::getInstance().setFramerateLimiter(false, 60.0f);
    f64 mean = 0.0;
    for (const f64 period : periods)
        mean += period;
    mean /= static_cast<f64>(periods.size());
    std::vector<f64> deviations;
    for (const f64 period : periods)
        deviations.push_back(std::fabs(period - 1000.0 / 60.0));
    std::sort(deviations.begin(), deviations.end());
    state.counters["mean_period_ms"] = mean;
    state.counters["p99_deviation_ms"] =
        deviations[static_cast<std::size_t>(0.99 * static_cast<f64>(deviations.size() - 1))];
}

// The engine's own limiter.
void BM_FramePacing60(benchmark::State& state) {
    measurePacing(state, true, [](u64) {});
}
BENCHMARK(BM_FramePacing60)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference: the engine's limiter off, each frame waited out by relative 1 ms sleeps
// while more than 3 ms remain and a busy-wait for the rest.
void BM_FramePacing60SleepSteps(benchmark::State& state) {
    measurePacing(state, false, [](u64 frameStart) {
        const auto remaining = [frameStart] {
            return 1000.0 / 60.0 - ticksToMilliseconds(readPerformanceCounter() - frameStart);
        };
        const timespec oneMillisecond{0, 1000000};
        while (remaining() > 3.0)
            nanosleep(&oneMillisecond, nullptr);
        while (remaining() > 0.05) {
        }
    });
}
BENCHMARK(BM_FramePacing60SleepSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
