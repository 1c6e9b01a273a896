#pragma once

// The sample game run inside a test program, for tests that give the game a device of their
// own. The engine is process-wide and the game finds its folders by its program's place, so
// the test places a hard link of its own program in a scratch copy of the game folder
// (GameFolderCopy) and runs it there with a test filter and BK_GAME_RUN naming the run; the
// run test calls runGameInProcess and is skipped when started otherwise.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/HostedGame.h"
#include "support/FakeFrameClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// The run's name (its profile folder below BK_GAME_FOLDER), or null outside a game run.
inline const char* gameRunName() {
    return std::getenv("BK_GAME_RUN");
}

// The game application from the game folder of this program, with the device of maker, in
// the profile folder of the run, with the given arguments, until it ends. Its frames take
// the same time in every run, whatever the machine's load.
inline void runGameInProcess(RenderDeviceMaker maker, const char* arguments) {
    FakeFrameClock clock;
    clock.ticks = 0;
    clock.readStep = toTicks(1000.0 / 120.0); // half a 60 Hz frame
    HostedGame game;
    ASSERT_TRUE(
        game.start(std::getenv("BK_GAME_FOLDER"), gameRunName(), maker, arguments, clock));
    game.app().run();
}

// A scratch copy of the game folder holding a hard link of this test program.
class GameFolderCopy {
public:
    GameFolderCopy() {
        namespace fs = std::filesystem;
        if (!scratch.valid()) return;
        fs::copy(GAME_DIR, scratch.file("game"), fs::copy_options::recursive);
        fs::create_directories(scratch.file("game/x86"));
        fs::create_hard_link(fs::read_symlink("/proc/self/exe"), scratch.file("game/x86/tests"));
    }

    // The profile folder of a run: a 320 x 240 window, no sound.
    std::string profile(const std::string& name) {
        const std::string folder = scratch.file(name) + "/";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(writeProfileSettings(scratch.file("game"), folder, 320, 240));
        return folder;
    }

    // Runs the tests of filter in the copy as the run name; their exit code.
    int run(const std::string& name, const std::string& filter) {
        const std::string folder = profile(name);
        GameProcess process(scratch.file("game/x86/tests"), {"--gtest_filter=" + filter},
                            folder + "output.txt",
                            {{"BK_GAME_RUN", name},
                             {"BK_GAME_FOLDER", scratch.file("")},
                             {"ASAN_OPTIONS", "detect_leaks=0"}});
        const int code = process.wait();
        EXPECT_EQ(code, 0) << process.output() << readTextFile(folder + "log.txt");
        return code;
    }

    ScratchFolder scratch;
};
