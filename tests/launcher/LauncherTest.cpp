/*
 * Checks how the launcher turns its configured command line and its own arguments into a started
 * game, first through its functions inside the test process, then by running the built program.
 * The program tests share a fixture that lays out a game folder with a shell script as the game.
 * Control goes from the test to a child launcher and on to the script, and the results come back
 * as an exit code, a captured error text and a record file. A missing record file shows that the
 * game was not started, so tests that run the launcher repeatedly remove it between runs.
 */
#include "base/3d/SdlVideo.h"
#include "base/app/Language.h"
#include "base/io/Platform.h"
#include "launcher/CharrowstartApp.h"
#include "launcher/LauncherConfig.h"
#include "support/RecordingLogSink.h"
#include "support/TempDir.h"
#include "support/TerminalRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

// The argument vector the game gets: what runProcess makes of program and arguments.
Arguments gameArgumentVector(const std::string& configured, const Arguments& launcherArguments) {
    std::string program;
    std::string arguments;
    buildGameCommand(configured, launcherArguments, program, arguments);
    // Joining and splitting again makes the cases compare whole arguments, whatever quoting
    // buildGameCommand chose on the way.
    return splitCommandLine(buildCommandLine(program, arguments));
}

TEST(LauncherCommandTest, TheConfiguredCommandLineIsFollowedByEachLauncherArgumentIntact) {
    // The configured arguments come before the launcher's, and "x86/" goes in front of the
    // program. An argument with a space or an empty one survives as one element, but quotation
    // marks inside an argument are lost: say "hi" arrives as say hi.
    const struct {
        const char* configured;
        Arguments launcherArguments;
        Arguments expected;
    } cases[] = {
        {"harrowgame -x", {"-windowed"}, {"x86/harrowgame", "-x", "-windowed"}},
        {"harrowgame", {}, {"x86/harrowgame"}},
        {"harrowgame", {"-uninstall"}, {"x86/harrowgame", "-uninstall"}},
        // Arguments are never glued together ("-ab-c").
        {"harrowgame -x", {"-a", "b", "/c"}, {"x86/harrowgame", "-x", "-a", "b", "/c"}},
        {"bin/game \"two words\" -y",
         {"-profile", "My Games/P", ""},
         {"x86/bin/game", "two words", "-y", "-profile", "My Games/P", ""}},
        {"harrowgame", {"say \"hi\""}, {"x86/harrowgame", "say hi"}},
        // A quote the configured line leaves open ends with it, and the program path, which
        // goes between quotes of its own, keeps none: neither swallows what follows.
        {"harrowgame \"unclosed -x",
         {"-uninstall"},
         {"x86/harrowgame", "unclosed -x", "-uninstall"}},
        {"har\"row game", {"-uninstall"}, {"x86/harrow", "game", "-uninstall"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        EXPECT_EQ(gameArgumentVector(c.configured, c.launcherArguments), c.expected);
    }
    // Looks at the two strings directly, because splitting would hide a stray trailing space when
    // there are no arguments at all.
    std::string program;
    std::string arguments;
    buildGameCommand("harrowgame", {}, program, arguments);
    EXPECT_EQ(program, "x86/harrowgame");
    EXPECT_EQ(arguments, "");
}

TEST(LauncherCommandTest, OnlyTheSingleArgumentUninstallWaitsForTheGame) {
    // The match is exact: one argument, in this letter case. A second argument on either side or
    // an empty list makes it an ordinary start.
    EXPECT_TRUE(isUninstallRequest({"-uninstall"}));
    EXPECT_FALSE(isUninstallRequest({"-uninstall", "-x"}));
    EXPECT_FALSE(isUninstallRequest({"-x", "-uninstall"}));
    EXPECT_FALSE(isUninstallRequest({"-Uninstall"}));
    EXPECT_FALSE(isUninstallRequest({}));
}

TEST(LauncherCommandTest, TheConfigurationIsNamedAfterTheLauncher) {
    EXPECT_EQ(getLauncherConfigName("/games/farm/harrowstart"), "harrowstart");
    // A dot in a folder name must not be taken for the start of an extension, and a name that
    // begins with its only dot, as in the last case, is kept whole.
    EXPECT_EQ(getLauncherConfigName("/games/farm.v2/harrowstart"), "harrowstart");
    EXPECT_EQ(getLauncherConfigName("C:\\Games\\harrowstart.exe"), "harrowstart");
    EXPECT_EQ(getLauncherConfigName("/games/.launcher"), ".launcher");
}

TEST(LauncherProcessorTest, AnOutdatedProcessorEndsTheLauncherWithAnError) {
    // The check is passed in, so the failure can be tested on a machine whose processor is good
    // enough.
    const CharrowstartApp::ProcessorCheck outdated = [] { return false; };
    const struct {
        const char* language;
        const char* message;
    } cases[] = {
        {"en", "Main CPU is outdated.\nSSE2 extensions are required.\n"},
        {"de", "Hauptprozessor ist veraltet.\nSSE2 Erweiterungen werden benötigt.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(forceLanguage(c.language));
        RecordingLogSink log;
        CharrowstartApp app(outdated);
        EXPECT_EQ(app.InitInstance({"-windowed"}), 1);
        EXPECT_NE(log.joined().find(c.message), std::string::npos) << log.joined();
    }
    // The forced language outlives this test, so English is put back for the tests that follow in
    // the same process.
    forceLanguage("en");
}

// A game folder in a temporary folder: the built launcher (in the folder itself or in a
// subfolder), its configuration, and a stand-in game in "x86/" that records its argument
// vector, each argument followed by a zero byte, and ends with the exit code it was given in
// "-exitCode".
class LauncherProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        std::filesystem::create_directory(dir.path("x86"));
        // The shell repeats the printf format for each argument, which gives one zero-terminated
        // entry apiece. For a script, $0 is the path it was executed by, so the record also shows
        // how the launcher addressed the game. The record is written before the exit code is
        // chosen, so a game that fails still leaves one.
        TempDir::write(dir.path("x86/stand-in"),
                       "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + recordPath() +
                           "'\n[ \"$1\" = -exitCode ] && exit \"$2\"\nexit 0\n");
        std::filesystem::permissions(dir.path("x86/stand-in"), std::filesystem::perms::owner_all);
    }

    std::string recordPath() const { return dir.path("arguments.bin"); }

    void configure(const std::string& commandLine) {
        // The command line goes into the XML as it is: quotes are fine in element text, but a
        // character such as & or < would have to be escaped by the caller.
        TempDir::write(dir.path("harrowstart.xml"), "<?xml version=\"1.0\"?>\n<startup><cmdline>" +
                                                        commandLine + "</cmdline></startup>\n");
    }

    // Installs the launcher as folder/harrowstart; its path.
    std::string installLauncher(const std::string& folder) {
        // The folder is joined without a separator, so it must be empty or end in a slash: "x64/"
        // gives "x64/harrowstart".
        const std::string launcher = dir.path(folder + "harrowstart");
        std::filesystem::create_directories(dir.path(folder));
        std::filesystem::copy_file(HARROWSTART_PATH, launcher,
                                   std::filesystem::copy_options::overwrite_existing);
        return launcher;
    }

    // Installs the launcher and runs it from the root folder, so that nothing depends on the
    // current folder, with a display to start the game on; returns its exit code.
    int runLauncher(const std::string& folder, const Arguments& arguments) {
        const std::string launcher = installLauncher(folder);
        Arguments all{launcher};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers refer to the strings in all, which must therefore stay unchanged until
        // execv; the null pointer ends the list.
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string errors = dir.path("stderr.txt");
        const pid_t child = fork();
        if (child == 0) {
            // Truncating means that the file holds the messages of the latest run only.
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Exit code 127 marks a failed set-up or execv in the child, apart from the 0 and 1
            // that the tests expect of the launcher.
            if (fd < 0 || dup2(fd, 2) < 0 || chdir("/") != 0) _exit(127);
            setenv("DISPLAY", ":0", 1);
            execv(launcher.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        // A failed fork or wait gives -1, and so does a launcher ended by a signal, so neither can
        // pass for an exit code.
        if (child < 0 || waitpid(child, &status, 0) != child) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Arguments recordedArguments() const {
        const std::string record = TempDir::read(recordPath());
        Arguments arguments;
        std::size_t start = 0;
        // Each zero byte closes one argument: "a", zero, zero gives "a" and an empty argument. The
        // final zero adds nothing after it, and a missing record is told apart by the tests that
        // check whether the file exists.
        for (std::size_t end; (end = record.find('\0', start)) != std::string::npos;
             start = end + 1)
            arguments.push_back(record.substr(start, end - start));
        return arguments;
    }

    TempDir dir;
};

TEST_F(LauncherProgramTest, StartsTheConfiguredGameWithItsArgumentsIntact) {
    configure("stand-in -x \"two words\"");
    EXPECT_EQ(runLauncher("", {"-windowed", "-a", "b c", "/c"}), 0);
    EXPECT_EQ(recordedArguments(),
              (Arguments{"x86/stand-in", "-x", "two words", "-windowed", "-a", "b c", "/c"}));
}

// The launcher enters its own folder before it starts the game: a relative profile path is
// taken from where the launcher was started (the root folder here).
TEST_F(LauncherProgramTest, ARelativeProfilePathStaysWhereTheLauncherStarted) {
    configure("stand-in");
    // Started from "/", "saves/../P" becomes "/P", while the absolute path is left alone. The last
    // -profile has no value after it and is passed on unchanged.
    EXPECT_EQ(runLauncher("", {"-profile", "saves/../P", "-x", "-profile", "/abs/Q", "-profile"}),
              0);
    EXPECT_EQ(recordedArguments(), (Arguments{"x86/stand-in", "-profile", "/P", "-x", "-profile",
                                              "/abs/Q", "-profile"}));
}

TEST_F(LauncherProgramTest, ALauncherInX86OrX64ReadsTheParentFolder) {
    configure("stand-in");
    for (const char* folder : {"x64/", "x86/"}) {
        SCOPED_TRACE(folder);
        // Without this, the record of the x64 round could satisfy the x86 round even if no game
        // had started.
        std::filesystem::remove(recordPath());
        EXPECT_EQ(runLauncher(folder, {"-uninstall"}), 0);
        EXPECT_EQ(recordedArguments(), (Arguments{"x86/stand-in", "-uninstall"}));
    }
}

TEST_F(LauncherProgramTest, AMissingConfigurationEndsWithAnError) {
    EXPECT_EQ(runLauncher("", {}), 1);
    const std::string errors = TempDir::read(dir.path("stderr.txt"));
    // The whole error output is compared, so an extra line would fail the test as well.
    EXPECT_EQ(errors, "harrowstart: Error: Can't load xml file: " + dir.path("harrowstart.xml") +
                          ": the file cannot be opened\n");
    EXPECT_FALSE(std::filesystem::exists(recordPath()));
}

TEST_F(LauncherProgramTest, AGameThatCannotStartOrFailsIsAnErrorThatSaysWhy) {
    TempDir::write(dir.path("x86/not-a-program"), "plain text\n");
    // The temporary folder is known only at run time, so {dir} holds its place; each message needs
    // exactly one, since only the first is replaced.
    const struct {
        const char* commandLine; // null: none configured
        const char* message;
        bool started;
    } cases[] = {
        {nullptr, "Error: No game to start: {dir}harrowstart.xml has no startup.cmdline\n", false},
        {"missing-game -x",
         "Error: The game '{dir}x86/missing-game' can't be started: No such file or directory\n",
         false},
        {"not-a-program",
         "Error: The game '{dir}x86/not-a-program' can't be started: Permission denied\n", false},
        {"stand-in -exitCode 3", "Error: The game '{dir}x86/stand-in' ended with exit code 3\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine != nullptr ? c.commandLine : "none");
        std::filesystem::remove(recordPath());
        if (c.commandLine != nullptr) {
            configure(c.commandLine);
        } else {
            // The file is readable XML without the command line entry, which sets this case apart
            // from a missing configuration.
            TempDir::write(dir.path("harrowstart.xml"), "<startup><other>x</other></startup>\n");
        }
        // The launcher reports 1 for every case, also when the game itself ended with 3; the
        // game's own code appears only in the message.
        EXPECT_EQ(runLauncher("", {}), 1);
        std::string message = c.message;
        message.replace(message.find("{dir}"), 5, dir.path(""));
        EXPECT_EQ(TempDir::read(dir.path("stderr.txt")), message);
        EXPECT_EQ(std::filesystem::exists(recordPath()), c.started);
    }
}

TEST_F(LauncherProgramTest, WithoutADisplayOnlyAServerIsStarted) {
    const std::string launcher = installLauncher("");
    // SDL_VIDEODRIVER is listed too because SDL can be told through it to use a driver that needs
    // no X display. runLauncher does not fit here, as it sets DISPLAY.
    const std::vector<std::pair<std::string, std::optional<std::string>>> noDisplay = {
        {"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}};
    configure("stand-in");
    TerminalRun run = runOnTerminal({launcher}, noDisplay);
    EXPECT_EQ(run.exitCode, 1);
    std::string expected = NoVideoDisplayMessage;
    // A terminal turns a newline into carriage return and newline on output, so the message's last
    // character is swapped for that pair before comparing.
    expected.replace(expected.size() - 1, 1, "\r\n");
    EXPECT_EQ(run.output, expected);
    EXPECT_FALSE(std::filesystem::exists(recordPath()));

    // The environment is the same and only -server is added. The record was absent just before, so
    // it can only come from this run.
    run = runOnTerminal({launcher, "-server"}, noDisplay);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(recordedArguments(), (Arguments{"x86/stand-in", "-server"}));
}

} // namespace
