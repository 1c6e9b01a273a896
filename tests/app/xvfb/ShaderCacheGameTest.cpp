// The running game's shader cache end to end: a first windowed run of the sample builds its
// shader variants, telling the terminal how far it has come, and leaves the cache in the
// profile, a second run with the same profile draws the same frame and builds none; the
// dedicated server draws the farm over the console device without an error.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

class ShaderCacheGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.valid());
        copyGameFolder(scratch.file("game"));
        fs::create_directories(scratch.file("P"));
        ASSERT_TRUE(writeProfileSettings(scratch.file("game"), scratch.file("P"), 320, 240));
    }

    std::string program() const { return scratch.file("game/x86/harrowgame"); }

    // A run of the still view of the farm on the profile; its log.
    std::string run(std::vector<std::string> options, const std::string& name) {
        options.insert(options.end(), {"-profile", scratch.file("P"), "-view", "1", "-noHerd"});
        GameProcess game(program(), options, scratch.file(name + ".txt"),
                         {{"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(game.wait(), 0) << game.output();
        const std::string log = readTextFile(scratch.file("P/log.txt"));
        EXPECT_EQ(log.find("Error: "), std::string::npos) << log;
        return log;
    }

    static long shadersBuilt(const std::string& log) {
        std::smatch match;
        return std::regex_search(log, match, std::regex("Shaders built: ([0-9]+)\n"))
                   ? std::stol(match[1].str())
                   : -1;
    }

    // The "Building shaders N of M" lines of a terminal text: at least one, each count
    // within its total and rising from line to line of one total, the last at its total.
    static void expectBuildProgress(const std::string& terminal) {
        const std::regex line("Building shaders ([0-9]+) of ([0-9]+)\n");
        long done = 0;
        long total = 0;
        long lines = 0;
        for (std::sregex_iterator it(terminal.begin(), terminal.end(), line), end; it != end;
             ++it, ++lines) {
            const long count = std::stol((*it)[1].str());
            const long of = std::stol((*it)[2].str());
            if (of == total) EXPECT_GT(count, done) << terminal;
            EXPECT_GE(count, 1) << terminal;
            EXPECT_LE(count, of) << terminal;
            done = count;
            total = of;
        }
        EXPECT_GT(lines, 0) << terminal;
        EXPECT_EQ(done, total) << terminal;
    }

    ScratchFolder scratch;
};

TEST_F(ShaderCacheGameTest, SecondWindowedRunBuildsNoShadersAndDrawsTheSameFrame) {
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    // Frame 20 of each run is saved in the profile.
    const auto windowed = [](const char* name) {
        return std::vector<std::string>{"-screenshot", name, "-screenshotFrame", "20"};
    };
    EXPECT_GT(shadersBuilt(run(windowed("first.png"), "first")), 0);
    expectBuildProgress(readTextFile(scratch.file("first.txt")));
    EXPECT_FALSE(fs::is_empty(scratch.file("P/shader_cache")));
    EXPECT_EQ(shadersBuilt(run(windowed("second.png"), "second")), 0);
    EXPECT_EQ(readTextFile(scratch.file("second.txt")).find("Building shaders"), std::string::npos);
    const CommandResult same = runCommand("compare -metric AE " + scratch.file("P/first.png") +
                                          " " + scratch.file("P/second.png") + " null: 2>&1");
    EXPECT_EQ(same.exitCode, 0) << same.text() << " pixels differ";
}

TEST_F(ShaderCacheGameTest, DedicatedServerDrawsTheFarmOverTheConsoleDevice) {
    const std::string log = run({"-server", "-exitAfterFrames", "40"}, "server");
    EXPECT_NE(log.find("Sample game: 40 frames\n"), std::string::npos) << log;
}

} // namespace
