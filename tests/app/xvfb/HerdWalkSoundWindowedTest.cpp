// The herd files' start-up script (tests/app/HerdGame.h) in the windowed harrowgame under
// Xvfb with its sound on, written by openal-soft's wave writer to a file that sox measures:
// a locomotion file without a maximum speed still gives the standing sheep's walk sounds
// their quiet volume, a tenth of the file's, so the bells are heard and none louder.

#include "app/HerdGame.h"
#include "support/OpenALWaveOutput.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int Sheep = 8;
constexpr double StandingVolume = 0.1;

// sox's maximum amplitude of a sound file (0 ... 1), -1 when it reports none.
double maximumAmplitude(const std::string& file) {
    const std::string report = runCommand("sox '" + file + "' -n stat 2>&1").text();
    const std::size_t at = report.find("Maximum amplitude:");
    double amplitude = -1.0;
    if (at != std::string::npos)
        std::sscanf(report.c_str() + at, "Maximum amplitude: %lf", &amplitude);
    return amplitude;
}

TEST(HerdWalkSoundWindowedTest, ALocomotionWithoutMaximumSpeedGivesTheWalkSoundsTheirQuietVolume) {
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    HerdFiles files;
    files.steering = "<radius>1.15</radius><maxForce>0.004</maxForce>";
    files.walkSound = true;
    // Heard at the file's volume from the camera wherever the sheep stand.
    files.walkRange = R"(range="1000" innerRange="1000")";
    const std::string program = makeHerdGame(scratch.file("game"), files);
    std::filesystem::create_directories(scratch.file("P"));
    ASSERT_TRUE(writeProfileSettings(scratch.file("game"), scratch.file("P"), 160, 120, true));
    const std::string config = scratch.file("alsoft.conf");
    const std::string mix = scratch.file("mix.wav");
    OpenALWaveOutput::writeConfig(config, mix);

    // Mesa's driver goes with the window, so leaks are not checked (see the other windowed
    // tests); any other report ends the game by a signal.
    GameProcess game(program, {"-profile", scratch.file("P")}, scratch.file("output.txt"),
                     {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"},
                      {"ALSOFT_CONF", config},
                      {"ALSOFT_LOGLEVEL", "0"}});
    ASSERT_EQ(game.wait(), 0) << game.output();
    const std::string log = readTextFile(scratch.file("P/log.txt"));
    EXPECT_NE(log.find("Herd test: 8 sheep, 8 walk sounds"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error: "), std::string::npos) << log;

    const double bell = maximumAmplitude(scratch.file("game/data/animals/test/walk.wav"));
    ASSERT_GT(bell, 0.1);
    const double heard = maximumAmplitude(mix);
    EXPECT_GT(heard, StandingVolume * bell / 2) << "the walk sounds are silent";
    EXPECT_LE(heard, Sheep * StandingVolume * bell * 1.01) << "a walk sound is too loud";
}

} // namespace
