// The sample yard's moving parts in the running game: the windowed game under Xvfb and the
// dedicated server print the same blade angles and loader-arm end points at the same
// frames, and both move from one print to the next.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The "frame N, blades ..." lines of a run, in order.
std::vector<std::string> poseLines(const std::string& text) {
    // Compiled once and reused by later calls. The match starts at "Sample game:" and stops before
    // the line break, so anything a log puts ahead of it is dropped and lines from different
    // outputs compare equal.
    static const std::regex line("Sample game: frame \\d+, blades at [^\\n]*");
    std::vector<std::string> lines;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        lines.push_back(it->str());
    return lines;
}

// Gives a test its own copy of the game folder with the program inside, plus a profile folder W
// holding the edited settings.
class AnimatedYardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.valid());
        fs::copy(GAME_DIR, scratch.file("game"), fs::copy_options::recursive);
        fs::create_directories(scratch.file("game/x86"));
        // The copied folder may already hold a program of this name; without overwrite_existing
        // the copy would throw.
        fs::copy_file(HARROWGAME_PATH, program(), fs::copy_options::overwrite_existing);
        // A small silent window for the windowed run.
        std::string settings = readTextFile(scratch.file("game/game.xml"));
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"<width>1024</width>", "<width>320</width>"},
                                       {"<height>768</height>", "<height>240</height>"},
                                       {"<audio enable=\"true\"", "<audio enable=\"false\""}}) {
            const std::size_t at = settings.find(from);
            // A setting whose text is not found stops the setup here, before W/game.xml is
            // written, rather than leaving the run with a large or audible window.
            ASSERT_NE(at, std::string::npos) << from;
            settings.replace(at, from.size(), to);
        }
        fs::create_directories(scratch.file("W"));
        std::ofstream(scratch.file("W/game.xml"), std::ios::binary) << settings;
    }

    std::string program() const { return scratch.file("game/x86/harrowgame"); }

    ScratchFolder scratch;
};

TEST_F(AnimatedYardTest, WindowedAndServerRunsPoseTheYardAlike) {
    const std::vector<std::string> frames = {"-exitAfterFrames", "95", "-traceAnimation"};
    std::vector<std::string> serverArguments = {"-server", "-profile", scratch.file("S")};
    serverArguments.insert(serverArguments.end(), frames.begin(), frames.end());
    GameProcess server(program(), serverArguments, scratch.file("server.txt"));
    ASSERT_EQ(server.wait(), 0) << server.output();
    const std::vector<std::string> served = poseLines(server.output());
    ASSERT_EQ(served.size(), 3u) << server.output();
    EXPECT_EQ(std::set<std::string>(served.begin(), served.end()).size(), 3u);
    EXPECT_NE(server.output().find("Sample game: yard with 2 character sets and 2 hay bales\n"),
              std::string::npos);

    // Skipping only at this point keeps the server checks above in force on machines without a
    // display.
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    std::vector<std::string> windowArguments = {"-profile", scratch.file("W")};
    windowArguments.insert(windowArguments.end(), frames.begin(), frames.end());
    // In an AddressSanitizer build, a leak report at exit would turn the exit code nonzero and
    // fail the check below.
    GameProcess windowed(program(), windowArguments, scratch.file("windowed.txt"),
                         {{"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(windowed.wait(), 0) << windowed.output();
    const std::string log = readTextFile(scratch.file("W/log.txt"));
    // Compares count, order and exact text, so the windowed log must also hold three lines, and
    // poses agree to the printed precision.
    EXPECT_EQ(poseLines(log), served) << log;
}

} // namespace
