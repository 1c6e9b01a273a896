// The built harrowgame started on some of the machine's processors (as taskset, a cpuset or
// a container does) keeps within them: the default mask means all of those, an explicit
// mask is taken within them, and a mask that names none of them keeps them with a warning.

#include "ScriptedGame.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sched.h>
#include <set>
#include <sstream>

namespace {

using Processors = std::set<int>;

// Reads the one line of a /proc status file that lists processors: "0-2,5" becomes {0, 1, 2, 5}. A
// file that cannot be opened, or has no such line, gives the empty set.
Processors allowedOf(const std::string& statusPath) {
    std::ifstream status(statusPath);
    Processors processors;
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Cpus_allowed_list:")) continue;
        std::stringstream list(line.substr(line.find(':') + 1));
        for (std::string range; std::getline(list, range, ',');) {
            const std::size_t dash = range.find('-');
            // stoi skips the blank before the first number and stops at the dash, so "4-7" gives 4
            // here; a range without a dash is a single processor.
            const int first = std::stoi(range);
            const int last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1));
            for (int cpu = first; cpu <= last; ++cpu) processors.insert(cpu);
        }
    }
    return processors;
}

// The inverse of allowedOf without ranges, in the form that taskset -c takes: {0, 2} becomes
// "0,2".
std::string listOf(const Processors& processors) {
    std::string list;
    for (const int cpu : processors) list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return list;
}

// Up to two processors this test may run on, and one below 32 that is not among them.
std::pair<Processors, int> chooseProcessors() {
    cpu_set_t own;
    sched_getaffinity(0, sizeof(own), &own);
    Processors given;
    for (int cpu = 0; cpu < CPU_SETSIZE && given.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &own)) given.insert(cpu);
    // At most two processors are given, so this ends at 2 or lower: {0, 1} gives 2, {0, 3} gives
    // 1.
    int outside = 0;
    while (given.contains(outside)) ++outside;
    return {given, outside};
}

TEST(ThreadAffinityTest, TheGameKeepsWithinTheProcessorsItWasStartedOn) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string program =
        makeScriptedGame(scratch.file("game"), TEST_DATA_DIR "/idle/startup.lua");
    ASSERT_FALSE(program.empty());
    const auto [given, outside] = chooseProcessors();
    const int first = *given.begin();

    struct Case {
        const char* name;
        long long mask; // -1: the default
        Processors expected;
        bool warns;
    };
    // Bit n of a mask stands for processor n: first = 3 gives mask 8. From processor 32 on no mask
    // is built, and the case below falls back to the default with its expectation.
    std::vector<Case> cases = {{"default", -1, given, false},
                               {"one of them", first < 32 ? 1ll << first : -1, {first}, false}};
    if (cases[1].mask < 0) cases[1] = {"one of them", -1, given, false};
    cases.push_back({"none of them", 1ll << outside, given, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"-c", listOf(given), program, "-server",
                                              "-profile", scratch.file("P")};
        if (c.mask >= 0) {
            arguments.push_back("-threadAffinityMask");
            arguments.push_back(std::to_string(c.mask));
        }
        GameProcess game("/usr/bin/taskset", arguments, scratch.file("output.txt"));
        // Waits for the script's line, so that the masks read below are those of the running game
        // and not of taskset or a game still starting.
        ASSERT_TRUE(waitForOutput(game, "Idle game: running\n")) << game.output();
        const std::string tasks = "/proc/" + std::to_string(game.processId()) + "/task";
        // The main thread's task number is the process id; this thread must have exactly the
        // expected set.
        EXPECT_EQ(allowedOf(tasks + "/" + std::to_string(game.processId()) + "/status"),
                  c.expected);
        // Other threads need only stay within the given processors. One that ends before its
        // status is read gives the empty set, which passes.
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            const Processors allowed = allowedOf(task.path().string() + "/status");
            EXPECT_TRUE(std::includes(given.begin(), given.end(), allowed.begin(), allowed.end()))
                << task.path() << ": " << listOf(allowed);
        }
        game.signal(SIGTERM);
        ASSERT_EQ(game.wait(), 0) << game.output();
        const bool warned =
            game.output().find("Warning: Thread affinity mask ") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << game.output();
    }
}

} // namespace
