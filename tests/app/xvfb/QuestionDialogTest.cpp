// The windowed game's data-file question, asked in a window of its own on the display and
// answered by a key typed into it (xdotool through the XTEST extension, as a keyboard would).

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr char QuestionProfile[] = "QuestionProfile";
constexpr char DataFileQuestion[] = "QuestionProfile: Error: CRC64 files check failed. Data "
                                    "files are changed.\nPlease reinstall application. "
                                    "Continue anyway?\n";

// Types keys into the visible window whose title is caption once it shows; false when it
// did not show within the time-out.
bool typeIntoWindow(const std::string& caption, const std::string& keys) {
    const std::string window =
        runCommand(boundedXTool("xdotool search --sync --onlyvisible --name '^" + caption +
                                "$' 2>/dev/null") +
                   " | head -n 1")
            .text();
    if (window.empty()) return false;
    const std::string id = window.substr(0, window.size() - 1);
    return runCommand(boundedXTool("xdotool windowfocus --sync " + id)).exitCode == 0 &&
           runCommand(boundedXTool("xdotool key " + keys)).exitCode == 0;
}

TEST(QuestionDialogTest, AKeyTypedIntoTheWindowAnswersTheDataFileQuestion) {
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string program = copyGameFolder(scratch.file("game"));
    std::ofstream(scratch.file("game/scripts/startup.lua"), std::ios::app) << "-- changed\n";
    const std::string profile = scratch.file(QuestionProfile);
    fs::create_directories(profile);
    ASSERT_TRUE(writeProfileSettings(scratch.file("game"), profile, 320, 240));
    const struct {
        const char* keys;
        int exitCode;
        const char* answer;
    } cases[] = {
        {"y", 0, "Answered \"Yes\"\n"},
        {"n", 1, "Answered \"No\"\n"},
        // The focus moves to the second button, which Return then presses.
        {"Tab Return", 1, "Answered \"No\"\n"},
        {"Escape", 1, "Answered \"No\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        GameProcess game(program, {"-profile", profile, "-exitAfterFrames", "1"},
                         scratch.file("output.txt"), {{"ASAN_OPTIONS", "detect_leaks=0"}});
        ASSERT_TRUE(typeIntoWindow(QuestionProfile, c.keys)) << game.output();
        EXPECT_EQ(c.exitCode, game.wait()) << game.output();
        const std::string output = game.output();
        const std::size_t question = output.find(DataFileQuestion);
        ASSERT_NE(std::string::npos, question) << output;
        // The answer is the first after the question; lines of the program's other threads
        // (the script host's collector starting) may come between.
        const std::size_t answer = output.find(c.answer, question);
        EXPECT_NE(std::string::npos, answer) << output;
        EXPECT_EQ(answer, output.find("Answered \"", question)) << output;
        // The caption, the profile folder's name, stands beside the question only.
        EXPECT_EQ(std::string::npos, output.find("\n" + std::string(QuestionProfile) + "\n"))
            << output;
        if (c.exitCode == 0) {
            EXPECT_NE(std::string::npos,
                      readTextFile(profile + "/log.txt").find("Sample game: 1 frames"));
        }
    }
}

} // namespace
