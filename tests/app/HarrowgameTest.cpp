// End-to-end runs of the built harrowgame as a dedicated server in a scratch copy of the
// game folder, each bounded in time.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/ProcessTimeout.h"
#include "support/SampleSceneLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr auto RunTimeout = ProcessTimeout;

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void replaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = readTextFile(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
    writeText(path, text);
}

// Waits until the file holds text; false after the time-out.
bool waitForText(const std::string& path, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + RunTimeout;
    while (readTextFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class HarrowgameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.valid());
        fs::copy(GAME_DIR, game(""), fs::copy_options::recursive);
        // The game folder holds the program already; the built one is taken either way.
        fs::create_directories(game("x86"));
        fs::copy_file(HARROWGAME_PATH, program(), fs::copy_options::overwrite_existing);
    }

    std::string game(const std::string& name) const { return scratch.file("game/" + name); }
    std::string program() const { return game("x86/harrowgame"); }
    std::string profile(const std::string& name = "") const { return scratch.file("P/" + name); }

    // The checksums follow a data file changed on purpose.
    void regenerateChecksums() {
        const CommandResult result = runCommand(
            "/usr/bin/python3 " SAMPLE_DIR "/../scripts/make-crc-files.py " + game("") + " 2>&1");
        ASSERT_EQ(0, result.exitCode) << result.text();
    }

    std::unique_ptr<GameProcess> start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-server", "-profile", scratch.file("P")});
        return std::make_unique<GameProcess>(
            program(), arguments, scratch.file("output" + std::to_string(++runs) + ".txt"));
    }

    // Runs to the end; the exit code, with the output in output.
    int run(const std::vector<std::string>& arguments, std::string& output) {
        auto process = start(arguments);
        const int code = process->wait();
        output = process->output();
        return code;
    }

    ScratchFolder scratch;
    int runs = 0;
};

} // namespace

TEST_F(HarrowgameTest, ScriptRunsInitUpdateDrawInOrderAndEndsItself) {
    std::string output;
    ASSERT_EQ(0, run({"-exitAfterFrames", "3", "-traceFrames"}, output)) << output;
    const char* expected[] = {"Sample game: init",    "Sample game: update 1",
                              "Sample game: draw 1",  "Sample game: update 2",
                              "Sample game: draw 2",  "Sample game: update 3",
                              "Sample game: 3 frames"};
    std::size_t at = 0;
    for (const char* line : expected) {
        const std::size_t found = output.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << output;
        at = found + 1;
    }
    EXPECT_EQ(std::string::npos, output.find("draw 3")) << "the loop ends right after update";
}

TEST_F(HarrowgameTest, TheShaderBuilderStartsWithTheGameAndAMissingSourceEndsIt) {
    std::string output;
    ASSERT_EQ(0, run({"-exitAfterFrames", "1"}, output)) << output;
    EXPECT_TRUE(fs::is_directory(profile("shader_cache")));

    for (const char* missing : {"shared/shader/shared.cg", "shared/shader/shader_fs.cg"}) {
        SCOPED_TRACE(missing);
        fs::rename(game(missing), game("moved.cg"));
        regenerateChecksums();
        EXPECT_EQ(1, run({"-exitAfterFrames", "1"}, output)) << output;
        const std::string message =
            std::string("Error: Could not find shaderbuilder data file '") + missing + "'\n";
        EXPECT_NE(std::string::npos, output.find(message)) << output;
        EXPECT_NE(std::string::npos, readTextFile(profile("log.txt")).find(message));
        fs::rename(game("moved.cg"), game(missing));
    }
}

TEST_F(HarrowgameTest, ConfigFileIsCopiedIntoTheProfileAndTheLogWritten) {
    std::string output;
    ASSERT_EQ(0, run({"-exitAfterFrames", "1"}, output)) << output;
    EXPECT_EQ(readTextFile(game("game.xml")), readTextFile(profile("game.xml")));
    const std::string log = readTextFile(profile("log.txt"));
    EXPECT_NE(std::string::npos, log.find("Sample game: 1 frames")) << log;
    EXPECT_NE(std::string::npos, log.find("Input System\n"))
        << "log lines before the console device";
    // The four physics start-up lines name what carries physics.
    const std::size_t physics = log.find("Physics System\n  Driver: Bullet");
    ASSERT_NE(std::string::npos, physics) << log;
    std::istringstream lines(log.substr(physics));
    std::string line;
    const char* const heads[] = {"Physics System", "  Driver: ", "  Version: ", "  Thread(s): "};
    for (const char* head : heads) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(0u, line.find(head)) << line;
    }

    // Switched off in the profile's copy: no log file.
    fs::remove(profile("log.txt"));
    replaceInFile(profile("game.xml"), "<file enable=\"true\"", "<file enable=\"false\"");
    ASSERT_EQ(0, run({"-exitAfterFrames", "1"}, output)) << output;
    EXPECT_FALSE(fs::exists(profile("log.txt")));
}

TEST_F(HarrowgameTest, RestartOptionKeepsTheLog) {
    std::string output;
    ASSERT_EQ(0, run({"-exitAfterFrames", "1"}, output)) << output;
    writeText(profile("log.txt"), "earlier run\n");
    ASSERT_EQ(0, run({"-exitAfterFrames", "1", "-restart"}, output)) << output;
    const std::string restarted = readTextFile(profile("log.txt"));
    EXPECT_EQ(0u, restarted.find("earlier run\n"));
    EXPECT_EQ(std::string::npos, restarted.find("Brennick Engine runtime\n")) << "no banner";
    ASSERT_EQ(0, run({"-exitAfterFrames", "1"}, output)) << output;
    const std::string fresh = readTextFile(profile("log.txt"));
    EXPECT_EQ(std::string::npos, fresh.find("earlier run"));
    EXPECT_EQ(0u, fresh.find("Brennick Engine runtime\n")) << fresh;
}

TEST_F(HarrowgameTest, RestartApplicationStartsTheProgramAgain) {
    std::string output;
    ASSERT_EQ(0, run({"-restartAfterFrames", "2"}, output)) << output;
    EXPECT_NE(std::string::npos, output.find("Sample game: restarting after 2 frames")) << output;
    // The second process writes to the same log (kept, not truncated) and ends by itself.
    ASSERT_TRUE(waitForText(profile("log.txt"), "Sample game: 2 frames after the restart"));
    const std::string log = readTextFile(profile("log.txt"));
    EXPECT_NE(std::string::npos, log.find("restarting after 2 frames"));
    EXPECT_NE(std::string::npos,
              log.find("restarted as " + program() + " -server -profile " + scratch.file("P") +
                       " -restartAfterFrames 2 -restart -fromSample"))
        << log;
}

// A program about 190 characters deep with a profile deep down too: the restarted program
// gets every argument whole, the profile path and "-restart" included. (Cut to a command
// line of 259 characters, the profile path would end early and the rest be lost; the first
// arguments then still end such a successor by themselves.)
TEST_F(HarrowgameTest, RestartFromADeepFolderKeepsEveryArgument) {
    std::string deep = scratch.file("deep");
    while (deep.size() < 170)
        deep += "/" + std::string(std::min<std::size_t>(40, 170 - deep.size()), 'd');
    fs::create_directories(deep);
    const std::string deepProgram = copyGameFolder(deep + "/game");
    const std::string deepProfile = deep + "/Profile";
    const std::vector<std::string> arguments = {
        "-server", "-exitAfterFrames", "300", "-profile", deepProfile, "-restartAfterFrames", "2"};
    GameProcess first(deepProgram, arguments, scratch.file("deep-output.txt"));
    ASSERT_EQ(0, first.wait()) << first.output();
    EXPECT_NE(std::string::npos, first.output().find("Sample game: restarting after 2 frames"));
    ASSERT_TRUE(waitForText(deepProfile + "/log.txt", "Sample game: 2 frames after the restart"))
        << deepProgram.size() << " characters: " << deepProgram;
    std::string expected = "restarted as " + deepProgram;
    for (const std::string& argument : arguments)
        expected += " " + argument;
    EXPECT_NE(std::string::npos,
              readTextFile(deepProfile + "/log.txt").find(expected + " -restart -fromSample"));
}

TEST_F(HarrowgameTest, MissingChecksumListEndsTheServer) {
    fs::remove(game("crc_files.xml"));
    std::string output;
    EXPECT_EQ(1, run({"-exitAfterFrames", "1"}, output));
    // The check's own line, the folder that lacks the list and how its maker writes it again
    // go to the log and the terminal; the question follows.
    const std::string lines = "Error: CRC64 files check xml file not found.\nThe game folder '" +
                              game("") +
                              "' (the program's folder, or the one above its x86 folder) holds "
                              "no crc_files.xml.\nA game's maker writes crc_files.xml again "
                              "with the engine's script: python3 scripts/make-crc-files.py '" +
                              game("") + "'\n";
    EXPECT_NE(std::string::npos, readTextFile(profile("log.txt")).find(lines));
    EXPECT_NE(std::string::npos, output.find(lines)) << output;
    EXPECT_NE(std::string::npos,
              output.find("Error: CRC64 files check failed. Data files are changed.\n"
                          "Please reinstall application. Continue anyway?\n"));
}

// The program alone in an x86 folder, without the game's files around it: each failure names
// the folder and what is missing there.
TEST_F(HarrowgameTest, AProgramWithoutItsGameFolderNamesTheFolder) {
    const std::string alone = scratch.file("alone/");
    fs::create_directories(alone + "x86");
    fs::copy_file(HARROWGAME_PATH, alone + "x86/harrowgame");
    const auto runAlone = [&](const std::string& name) {
        GameProcess process(alone + "x86/harrowgame",
                            {"-server", "-profile", profile(), "-exitAfterFrames", "1"},
                            scratch.file(name));
        EXPECT_EQ(1, process.wait());
        return process.output();
    };
    const std::string missing = "The game folder '" + alone +
                                "' (the program's folder, or the one above its x86 folder) holds "
                                "no ";
    std::string output = runAlone("alone1.txt");
    EXPECT_NE(std::string::npos, output.find(missing + "game.xml.\n")) << output;

    // With a settings file in the profile already, the data-file check finds no list.
    fs::create_directories(profile());
    fs::copy_file(game("game.xml"), profile("game.xml"));
    output = runAlone("alone2.txt");
    EXPECT_NE(std::string::npos, output.find(missing + "crc_files.xml.\n")) << output;
}

TEST_F(HarrowgameTest, ChangedDataFileEndsTheServer) {
    std::ofstream(game("scripts/startup.lua"), std::ios::app) << "-- changed\n";
    std::string output;
    EXPECT_EQ(1, run({"-exitAfterFrames", "1"}, output));
    const std::string failure = "Error: CRC64 files check failed 'scripts/startup.lua'.\n";
    EXPECT_NE(std::string::npos, readTextFile(profile("log.txt")).find(failure));
    // The terminal names the file before the question.
    const std::size_t named = output.find(failure);
    ASSERT_NE(std::string::npos, named) << output;
    EXPECT_NE(std::string::npos, output.find("Continue anyway?", named)) << output;
}

TEST_F(HarrowgameTest, MissingFontEndsTheProgram) {
    fs::remove(game("shared/font/defaultFont.xml"));
    regenerateChecksums();
    std::string output;
    EXPECT_EQ(1, run({"-exitAfterFrames", "1"}, output));
    EXPECT_NE(std::string::npos,
              output.find("Error: Texture font loading failed. File shared/font/defaultFont.xml\n"))
        << output;
}

// A server whose start-up script cannot be loaded or fails has no game to serve: it says
// why on its terminal and in its log, with the file and line, and ends with exit code 1.
TEST_F(HarrowgameTest, AStartupScriptThatFailsEndsTheServer) {
    const struct {
        const char* what;
        const char* script; // null: no start-up script at all
        const char* error;
    } cases[] = {
        {"syntax error", "local frames = 0\nfunction init()\nthis is not lua\n",
         "Error: The start-up script failed: scripts/startup.lua(3) : '=' expected near 'is'\n"},
        {"run-time error in the chunk", "local frames = 0\nlocal t = nil\nt.x = 1\n",
         "Error: The start-up script failed: scripts/startup.lua(3) : attempt to index local "
         "'t' (a nil value)\n"},
        {"run-time error in init",
         "function init()\n  local frames = nil\n  frames.count = 1\nend\n"
         "function update()\n  print('update ran')\nend\n",
         "Error: The start-up script's function 'init' failed: scripts/startup.lua(3) : attempt "
         "to index local 'frames' (a nil value)\n"},
        {"missing script", nullptr,
         "Error: Can't load the start-up script 'scripts/startup.lua'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.script != nullptr)
            writeText(game("scripts/startup.lua"), c.script);
        else
            fs::remove(game("scripts/startup.lua"));
        regenerateChecksums();
        std::string output;
        EXPECT_EQ(1, run({}, output)) << output;
        EXPECT_NE(std::string::npos, output.find(c.error)) << output;
        EXPECT_NE(std::string::npos, readTextFile(profile("log.txt")).find(c.error));
        EXPECT_EQ(std::string::npos, output.find("update ran")) << output;
    }
}

// A script function that fails in every frame is written once, then counted.
TEST_F(HarrowgameTest, AnErrorInEveryFrameIsLoggedOnceWithItsCount) {
    writeText(game("scripts/startup.lua"), "local frames = 0\n"
                                           "function update()\n  frames = frames + 1\n"
                                           "  if frames > 50 then requestExit() return end\n"
                                           "  error('broken update')\nend\n");
    regenerateChecksums();
    std::string output;
    ASSERT_EQ(0, run({}, output)) << output;
    const std::string error = "Error: LUA running function 'update'\n"
                              "scripts/startup.lua(5) : broken update\n"
                              "Error: LUA running function 'update' failed 49 more times with "
                              "the same error\n";
    EXPECT_NE(std::string::npos, output.find(error)) << output;
    const std::string log = readTextFile(profile("log.txt"));
    EXPECT_NE(std::string::npos, log.find(error)) << log;
    EXPECT_EQ(log.find("broken update"), log.rfind("broken update")) << log;
}

TEST_F(HarrowgameTest, TheSampleLoadsItsFarmAndStreamsThePaddock) {
    auto process = start({});
    ASSERT_TRUE(waitForText(scratch.file("output1.txt"), "Sample game: streamed scene"))
        << process->output();
    process->signal(SIGTERM);
    EXPECT_EQ(0, process->wait());
    const std::string output = process->output();
    EXPECT_EQ("", missingSampleSceneLines(output)) << output;
    EXPECT_EQ(std::string::npos, output.find("Error: ")) << output;
}

// The whole sample game runs without one error line until its last scenario, the physics
// yard's run, has ended: the car held on the ramp, after every part that counts frames. The
// limiter keeps each frame at least 16.7 ms of game time however fast the server runs, so
// the yard's seconds fit in the frames; the frame limit only ends a run whose yard never
// finishes.
TEST_F(HarrowgameTest, TheSampleRunsThroughItsYardWithoutAnError) {
    std::string output;
    ASSERT_EQ(0, run({"-yardRun", "-exitAfterFrames", "3000"}, output)) << output;
    EXPECT_NE(std::string::npos, output.find("Sample game: yard run: done")) << output;
    EXPECT_EQ(std::string::npos, output.find("Sample game: 3000 frames")) << output;
    EXPECT_EQ(std::string::npos, output.find("Error: ")) << output;
    const std::string log = readTextFile(profile("log.txt"));
    EXPECT_EQ(std::string::npos, log.find("Error: ")) << log;
}

// Ctrl+C, a kill and a closed terminal or ssh session all end the server at a frame's end.
TEST_F(HarrowgameTest, InterruptTerminateAndHangUpEndTheServerCleanly) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        auto process = start({"-traceFrames"});
        const std::string output = scratch.file("output" + std::to_string(runs) + ".txt");
        ASSERT_TRUE(waitForText(output, "Sample game: draw 2"));
        process->signal(signal);
        EXPECT_EQ(0, process->wait());
        // The script host ends on the way out.
        EXPECT_NE(std::string::npos, readTextFile(output).find("Lua GC thread end\n"));
        EXPECT_NE(std::string::npos, readTextFile(profile("log.txt")).find("Sample game: update"));
    }
}

// The server's terminal shows every line of the log, from the banner on, and only the
// script host's collector thread adds its own two lines.
TEST_F(HarrowgameTest, TheServerTerminalShowsTheLogLines) {
    std::string output;
    ASSERT_EQ(0, run({"-exitAfterFrames", "3"}, output)) << output;
    for (const char* own : {"Lua GC thread start\n", "Lua GC thread end\n"}) {
        const std::size_t at = output.find(own);
        ASSERT_NE(std::string::npos, at) << output;
        output.erase(at, std::string(own).size());
    }
    EXPECT_EQ(readTextFile(profile("log.txt")), output);
    EXPECT_EQ(0u, output.find("Brennick Engine runtime\n  Application: P\nPhysics System\n"));
}

// A second server on the same profile folder warns, logs to a file of its own and leaves
// the first one's log alone; the folder is not deleted under the running server.
TEST_F(HarrowgameTest, ASecondServerOnTheSameProfileKeepsToItsOwnLog) {
    auto first = start({"-traceFrames"});
    ASSERT_TRUE(waitForText(scratch.file("output1.txt"), "Sample game: draw 2"));
    std::string output;
    ASSERT_EQ(0, run({"-exitAfterFrames", "2"}, output)) << output;
    const std::size_t warning =
        output.find("Warning: Another instance of the program is using the profile folder '" +
                    profile() + "'. This instance logs to '" + profile("log-"));
    ASSERT_NE(std::string::npos, warning) << output;
    EXPECT_NE(std::string::npos, output.find("with -profile <folder> or -name <name>.\n", warning));
    const std::size_t nameStart = output.find(profile("log-"), warning);
    const std::string ownLog = output.substr(nameStart, output.find('\'', nameStart) - nameStart);
    EXPECT_NE(std::string::npos, readTextFile(ownLog).find("Sample game: 2 frames")) << ownLog;

    EXPECT_EQ(1, run({"-uninstall"}, output));
    EXPECT_NE(std::string::npos, output.find("Error: Refusing to delete the profile folder '" +
                                             profile() + "': another instance is using it"));
    EXPECT_TRUE(fs::exists(profile("game.xml")));

    first->signal(SIGTERM);
    EXPECT_EQ(0, first->wait());
    const std::string log = readTextFile(profile("log.txt"));
    EXPECT_EQ(0u, log.find("Brennick Engine runtime\n")) << "not truncated by the second";
    EXPECT_EQ(std::string::npos, log.find("Sample game: 2 frames"));
    EXPECT_EQ(std::string::npos, log.find("Warning: Another instance"));

    // Once the first has ended, the folder is free again.
    ASSERT_EQ(0, run({"-exitAfterFrames", "1"}, output)) << output;
    EXPECT_EQ(std::string::npos, output.find("Warning: Another instance")) << output;
    EXPECT_NE(std::string::npos, readTextFile(profile("log.txt")).find("Sample game: 1 frames"));
}

// A log file that cannot be written is said once on the terminal; the game runs on.
TEST_F(HarrowgameTest, AnUnwritableLogFileIsReportedOnce) {
    fs::create_directories(profile("log.txt")); // a folder where the file would be
    std::string output;
    ASSERT_EQ(0, run({"-exitAfterFrames", "1"}, output)) << output;
    const std::string report =
        "Error: Can't write the log file '" + profile("log.txt") +
        "': Is a directory; the log goes to standard output\n";
    const std::size_t at = output.find(report);
    ASSERT_NE(std::string::npos, at) << output;
    EXPECT_EQ(std::string::npos, output.find(report, at + 1));
    EXPECT_NE(std::string::npos, output.find("Sample game: 1 frames"));
}

TEST_F(HarrowgameTest, AProfileFolderThatCannotBeMadeIsNamedWithTheReason) {
    GameProcess process(program(), {"-server"}, scratch.file("output.txt"),
                        {{"XDG_DOCUMENTS_DIR", scratch.file("missing/docs")}});
    EXPECT_EQ(1, process.wait());
    EXPECT_NE(std::string::npos,
              process.output().find("Error: Can't read profile path: can't create the folder '" +
                                    scratch.file("missing/docs/My Games/") +
                                    "': No such file or directory\n"))
        << process.output();
}

// A relative "-profile" starts in the current folder, as any path does, and is never left
// for the default profile; every folder on the way is made, and one that cannot be is named
// with the system's reason.
TEST_F(HarrowgameTest, RelativeAndNestedProfilePathsAreTakenFromTheCurrentFolder) {
    const std::string folder = scratch.file("work");
    fs::create_directories(folder + "/inside");
    writeText(folder + "/file", "not a folder");
    // The default profile, were it used, lies in the scratch folder too.
    const std::string documents = scratch.file("documents");
    const auto runIn = [&](const std::string& where, const std::string& profilePath) {
        return runCommand("cd '" + where + "' && XDG_DOCUMENTS_DIR='" + documents + "' timeout " +
                          std::to_string(RunTimeout.count()) + " '" + program() +
                          "' -server -exitAfterFrames 1 -profile '" + profilePath + "' 2>&1");
    };
    const struct {
        const char* given;
        const char* made; // below folder
    } cases[] = {
        {"a", "inside/a"},
        {"b", "inside/b"},
        {"./dotted", "inside/dotted"},
        {"nested/one/two", "inside/nested/one/two"},
        {"../up", "up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const CommandResult result = runIn(folder + "/inside", c.given);
        EXPECT_EQ(0, result.exitCode) << result.text();
        const std::string made = folder + "/" + c.made;
        EXPECT_EQ(readTextFile(game("game.xml")), readTextFile(made + "/game.xml"));
        EXPECT_NE(std::string::npos, readTextFile(made + "/log.txt").find("1 frames"));
    }
    EXPECT_FALSE(fs::exists(documents));

    const CommandResult blocked = runIn(folder, "file/x/y");
    EXPECT_EQ(1, blocked.exitCode);
    EXPECT_NE(std::string::npos,
              blocked.text().find("Error: Can't create the profile folder '" + folder +
                                  "/file/x/y/': '" + folder + "/file': Not a directory\n"))
        << blocked.text();
}

TEST_F(HarrowgameTest, ProfileCopyAndLoadFailuresEndTheProgram) {
    std::string output;
    fs::remove(game("game.xml"));
    EXPECT_EQ(1, run({}, output));
    // The caption (the profile folder's name) stands beside the text; the next line names
    // the folder where game.xml is missing.
    EXPECT_NE(std::string::npos,
              output.find("P: Error: Can't copy xml config file from '" + game("") +
                          "game.xml' to '" + profile("game.xml") + "'\nThe game folder '" +
                          game("") +
                          "' (the program's folder, or the one above its x86 folder) holds no "
                          "game.xml.\n"))
        << output;

    // The reason stands once, in one line with its row and column; a file cut short is
    // read to its end.
    fs::create_directories(profile());
    const struct {
        const char* text;
        const char* place;
        const char* reason;
    } broken[] = {
        {"<game>\n  <broken>\n</game>", "row 3, column 1: ", "Error reading end tag."},
        {"<game>\n  <broken>", "row 2, column 11: ", "Error reading Element value."},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.text);
        writeText(profile("game.xml"), c.text);
        EXPECT_EQ(1, run({}, output));
        const std::size_t at = output.find("Error: Can't load xml config file '" +
                                           profile("game.xml") + "': " + c.place + c.reason +
                                           "\n");
        EXPECT_NE(std::string::npos, at) << output;
        EXPECT_EQ(output.rfind(c.reason), output.find(c.reason)) << output;
    }
}

TEST_F(HarrowgameTest, UninstallDeletesTheProfileOnlyWhenAskedAndNeverARoot) {
    std::string output;
    ASSERT_EQ(0, run({"-exitAfterFrames", "1"}, output)) << output;
    // The dedicated server answers every question no.
    EXPECT_EQ(0, run({"-uninstall"}, output));
    EXPECT_TRUE(fs::exists(profile("game.xml")));

    const std::string home = getenv("HOME") ? getenv("HOME") : "/root";
    for (const std::string& folder : {std::string("/"), home + "/", home + "/../"}) {
        GameProcess process(program(), {"-server", "-uninstall", "-profile", folder},
                            scratch.file("uninstall.txt"));
        EXPECT_EQ(1, process.wait()) << folder;
        EXPECT_NE(std::string::npos,
                  process.output().find("Error: Refusing to delete the profile folder"))
            << process.output();
    }
    EXPECT_TRUE(fs::exists(home));
}

TEST_F(HarrowgameTest, DisabledFramerateLimiterRunsManyFrames) {
    // 300 frames at 60 per second would take 5 s; unthrottled they take a fraction. The
    // frame count is what the script sees; the bound is the run's time-out, not a timing.
    std::string output;
    ASSERT_EQ(0, run({"-exitAfterFrames", "300", "-disableFramerateLimiter"}, output)) << output;
    EXPECT_NE(std::string::npos, output.find("Sample game: 300 frames"));
}

// Hybrid-graphics drivers find NvOptimusEnablement, a 32-bit 1, among the program's exported
// symbols: binutils' nm lists the dynamic symbol table and objdump shows the value's bytes.
TEST(HarrowgameSymbolTest, ExportsNvOptimusEnablementWithTheValueOne) {
    const std::string program = HARROWGAME_PATH;
    const CommandResult symbols = runCommand("nm -D -S --defined-only '" + program + "'");
    ASSERT_EQ(0, symbols.exitCode);
    std::istringstream lines(symbols.text());
    std::string address, size, type, name;
    while (lines >> address >> size >> type >> name && name != "NvOptimusEnablement") {}
    ASSERT_EQ("NvOptimusEnablement", name) << symbols.text().substr(0, 2000);
    EXPECT_EQ(4u, std::stoul(size, nullptr, 16));
    EXPECT_EQ("R", type); // global read-only data
    const unsigned long start = std::stoul(address, nullptr, 16);
    const CommandResult bytes =
        runCommand("objdump -s --start-address=" + std::to_string(start) +
                   " --stop-address=" + std::to_string(start + 4) + " '" + program + "'");
    ASSERT_EQ(0, bytes.exitCode);
    // " <address> 01000000  ....": the value in the machine's little-endian order.
    std::ostringstream row;
    row << ' ' << std::hex << start << " 01000000 ";
    EXPECT_NE(std::string::npos, bytes.text().find(row.str())) << bytes.text();
}
