// The sample game's intro video, end to end: harrowgame as a dedicated server (console
// device, null sound) decodes the video to its end; the script prints its length, which
// ffprobe's must match, and its end.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

TEST(IntroVideoSampleTest, ServerDecodesTheIntroToItsEnd) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string game = scratch.file("game/");
    std::filesystem::copy(GAME_DIR, game, std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(HARROWGAME_PATH, game + "x86/harrowgame",
                               std::filesystem::copy_options::overwrite_existing);
    // Four seconds of video, played by the game's clock (-intro: the server leaves it out
    // otherwise): the run ends after six, without the parts of the sample that the video
    // does not need.
    GameProcess process(game + "x86/harrowgame",
                        {"-server", "-intro", "-profile", scratch.file("P"), "-exitAfterSeconds",
                         "6", "-noHerd", "-noTerrain", "-noWeather"},
                        scratch.file("output.txt"));
    ASSERT_EQ(process.wait(), 0);
    const std::string output = process.output();
    const std::string seconds =
        runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + game +
                   "data/videos/intro.ogv")
            .text();
    char line[64];
    std::snprintf(line, sizeof line, "Sample game: intro video of %.2f s", std::stod(seconds));
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_NE(output.find("Sample game: intro video ended at 4.0"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error: VideoOverlay"), std::string::npos) << output;
}

} // namespace
