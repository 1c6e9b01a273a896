// Processor time of an idle dedicated server: the built harrowgame with -server in a copy of
// the game folder, once with a start-up script that does nothing each frame
// (tests/data/idle) and once with the sample game, no player connected. Once the start-up
// has settled, the process's threads are read from /proc for MeasureSeconds of wall time;
// the counters are percent of one core: the whole process, its main thread and the other
// threads together (the script collector's, mostly). Goals: at most 2 for the empty game,
// at most 5 for the sample.

#include "app/ScriptedGame.h"
#include "base/util/Types.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto SettleTime = std::chrono::seconds(2);
constexpr auto MeasureSeconds = std::chrono::seconds(10);
constexpr auto StartTimeout = std::chrono::seconds(180);

// Processor time (user and system, in clock ticks) of each thread of process pid.
std::map<pid_t, long long> threadTicks(pid_t pid) {
    std::map<pid_t, long long> ticks;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        const std::string text = readTextFile(entry.path().string() + "/stat");
        const std::size_t nameEnd = text.rfind(')');
        if (nameEnd == std::string::npos) continue;
        // After the name come the fields from 3 on; utime and stime are fields 14 and 15.
        std::istringstream fields(text.substr(nameEnd + 1));
        std::string skipped;
        for (int field = 3; field < 14; ++field)
            fields >> skipped;
        long long user = 0;
        long long system = 0;
        if (fields >> user >> system)
            ticks[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = user + system;
    }
    return ticks;
}

// Whether the process printed line before it ended or the time ran out.
bool waitForLine(const GameProcess& process, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    while (std::chrono::steady_clock::now() < deadline && !process.hasEnded()) {
        if (process.output().find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Runs the server in game folder's x86/harrowgame until settled (ready printed), then
// measures it.
void measureIdleServer(benchmark::State& state, ScratchFolder& scratch, const std::string& program,
                       const std::string& ready) {
    GameProcess process(program, {"-server", "-profile", scratch.file("P")},
                        scratch.file("output.txt"));
    if (!waitForLine(process, ready)) {
        state.SkipWithError(("the server did not print \"" + ready + "\"").c_str());
        return;
    }
    std::this_thread::sleep_for(SettleTime);
    const pid_t pid = process.processId();
    f64 seconds = 0.0;
    std::map<pid_t, long long> before;
    std::map<pid_t, long long> after;
    for (auto _ : state) {
        before = threadTicks(pid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(MeasureSeconds);
        after = threadTicks(pid);
        seconds = std::chrono::duration<f64>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    process.signal(SIGINT);
    if (process.wait() != 0) state.SkipWithError("the server did not end cleanly");
    const f64 percentPerTick = 100.0 / static_cast<f64>(sysconf(_SC_CLK_TCK)) / seconds;
    f64 mainThread = 0.0;
    f64 others = 0.0;
    for (const auto& [thread, ticks] : after) {
        const auto earlier = before.find(thread);
        const f64 used = static_cast<f64>(ticks - (earlier != before.end() ? earlier->second : 0));
        (thread == pid ? mainThread : others) += used * percentPerTick;
    }
    state.counters["cpu_pct"] = mainThread + others;
    state.counters["main_thread_pct"] = mainThread;
    state.counters["other_threads_pct"] = others;
}

void BM_IdleServerEmptyGame(benchmark::State& state) {
    ScratchFolder scratch;
    const std::string program = makeScriptedGame(scratch.file("game"), IDLE_SCRIPT);
    if (program.empty()) {
        state.SkipWithError("the game folder's checksums could not be made");
        return;
    }
    measureIdleServer(state, scratch, program, "Idle game: running");
}
BENCHMARK(BM_IdleServerEmptyGame)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The sample settles once its physics yard has played out (about 15 s after the start).
void BM_IdleServerSample(benchmark::State& state) {
    ScratchFolder scratch;
    const std::string program = copyGameFolder(scratch.file("game"));
    measureIdleServer(state, scratch, program, "Sample game: yard run: the wall lies in pieces");
}
BENCHMARK(BM_IdleServerSample)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
