/*
 * Checks the platform layer against the running Linux system: folders, user and system queries,
 * command lines and child processes. Expected values come from tables where the function works on
 * text, and from standard tools such as id, uname and python3 where the answer depends on the
 * machine. Environment variables and the My Games override are state of the whole process, so the
 * tests put them back when done. The process tests start real programs and judge them by exit code
 * or by the files they leave behind.
 */
#include "base/io/Platform.h"

#include "support/ExternalTool.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets (or with nullopt removes) an environment variable for its lifetime.
class ScopedEnvironment {
public:
    // Keeps the pointer to the variable's name, not a copy, so the name must outlive the object;
    // string literals do. The old value is copied before the change, because setenv and unsetenv
    // may invalidate what getenv returned.
    ScopedEnvironment(const char* variable, std::optional<std::string> value) : name(variable) {
        if (const char* old = std::getenv(name)) previous = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    // Empty when the variable was not set at all, which differs from being set to an empty text:
    // the destructor then removes it again.
    std::optional<std::string> previous;
};

// Command line tools end their output with a newline, which would spoil a comparison with a plain
// value.
std::string trimmedOutput(const std::string& command) {
    std::string text = runCommand(command).text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Only a last folder named exactly "x64" or "x86" is dropped. "X64" and "x64farm" stay, and a
// network prefix survives the step up.
TEST(Platform, ProgramFolderSkipsAnX64OrX86Folder) {
    const struct {
        const char* program;
        const char* folder;
    } cases[] = {
        {"/games/farm/x64/harrowgame", "/games/farm/"},
        {"/games/farm/x86/harrowgame", "/games/farm/"},
        {"/games/farm/X64/harrowgame", "/games/farm/X64/"},
        {"/games/farm/harrowgame", "/games/farm/"},
        {"/games/x64farm/harrowgame", "/games/x64farm/"},
        {"/x64/harrowgame", "/"},
        {"\\\\server\\share\\x64\\harrowgame.exe", "\\\\server/share/"},
        {"\\\\server\\share\\farm\\harrowgame.exe", "\\\\server/share/farm/"},
        {"C:\\Games\\Farm\\x64\\h.exe", "C:/Games/Farm/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applicationFolderOf(c.program), c.folder) << c.program;

    std::string base;
    ASSERT_TRUE(getApplicationBasePath(base));
    // /proc/self/exe is a link to the running program, so this compares with the folder of the
    // test program itself.
    EXPECT_EQ(base, fs::canonical("/proc/self/exe").parent_path().string() + "/");
}

TEST(Platform, MyGamesFolderComesFromTheDocumentsFolderOrTheOverride) {
    TempDir home;
    ASSERT_TRUE(home.ok());
    // The path of the empty name ends in a slash; HOME is given without it, as it usually is.
    const std::string homePath = home.path("").substr(0, home.path("").size() - 1);
    fs::create_directories(home.path("config"));
    TempDir::write(home.path("config/user-dirs.dirs"),
                   "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    ScopedEnvironment homeVariable("HOME", homePath);
    // An override still set from elsewhere would win over the environment that this test prepares.
    clearMyGamesPathOverride();

    // The rows go down the order of sources: the variable XDG_DOCUMENTS_DIR, then user-dirs.dirs
    // in the configuration folder, then "Documents" under HOME. A relative XDG_CONFIG_HOME is
    // passed over like one without the file.
    const struct {
        std::optional<std::string> documentsVariable;
        std::optional<std::string> configVariable;
        std::string expected;
    } cases[] = {
        {home.path("docs\\"), std::nullopt, home.path("docs/My Games/")},
        {std::nullopt, home.path("config"), home.path("Dokumente/My Games/")},
        {std::nullopt, home.path("noconfig"), home.path("Documents/My Games/")},
        {std::nullopt, std::string("relative"), home.path("Documents/My Games/")},
    };
    for (const auto& c : cases) {
        ScopedEnvironment documents("XDG_DOCUMENTS_DIR", c.documentsVariable);
        ScopedEnvironment config("XDG_CONFIG_HOME", c.configVariable);
        std::string myGames;
        ASSERT_TRUE(getMyGamesPath(myGames)) << c.expected;
        EXPECT_EQ(myGames, c.expected);
        // The test itself makes none of these documents folders, so getMyGamesPath has to create
        // them together with "My Games". The profile folder below is only named.
        EXPECT_TRUE(fs::is_directory(myGames));
        std::string profile;
        ASSERT_TRUE(getProfilePath("Harrowfield", profile));
        EXPECT_EQ(profile, c.expected + "Harrowfield/");
        EXPECT_FALSE(fs::exists(profile)); // not created
    }

    {
        // Two levels above the documents folder are absent here, which is more than gets created.
        // On failure the output text must keep its value, and the reason goes to the optional last
        // argument.
        ScopedEnvironment documents("XDG_DOCUMENTS_DIR", home.path("missing/deeper/docs"));
        std::string untouched = "untouched";
        EXPECT_FALSE(getMyGamesPath(untouched));
        std::string problem;
        EXPECT_FALSE(getProfilePath("x", untouched, &problem));
        EXPECT_EQ(untouched, "untouched");
        EXPECT_EQ(problem, "can't create the folder '" +
                               home.path("missing/deeper/docs/My Games/") +
                               "': No such file or directory");
    }

    // The override is taken as it stands, without "My Games" added. It is cleared before the
    // results are compared, so that it does not reach later tests.
    setMyGamesPathOverride("/elsewhere/profiles/");
    std::string overridden, profile;
    EXPECT_TRUE(getMyGamesPath(overridden));
    EXPECT_TRUE(getProfilePath("p1", profile));
    clearMyGamesPathOverride();
    EXPECT_EQ(overridden, "/elsewhere/profiles/");
    EXPECT_EQ(profile, "/elsewhere/profiles/p1/");
}

TEST(Platform, SystemQueriesAgreeWithTheStandardTools) {
    std::string user = "untouched";
    ASSERT_TRUE(queryUserName(user));
    EXPECT_EQ(user, trimmedOutput("id -un"));

    std::string description;
    getOperatingSystemDescription(description);
    const std::string release = trimmedOutput("uname -r");
    // Cuts at the second dot: "6.8.0-45-generic" becomes "6.8". With fewer dots the search finds
    // nothing and substr keeps the whole text.
    const std::string majorMinor = release.substr(0, release.find('.', release.find('.') + 1));
    const bool wide = trimmedOutput("getconf LONG_BIT") == "64";
    EXPECT_EQ(description,
              trimmedOutput("uname -s") + " " + majorMinor + (wide ? " 64-bit" : " 32-bit"));
    // Despite its name the function tells the word width on this platform too, so it has to agree
    // with getconf.
    EXPECT_EQ(is64BitWindows(), wide);
    EXPECT_FALSE(isWindowsBeforeVista());

    // Works out the clock independently, in the order the function must follow: the maximum
    // frequency from sysfs, given in kilohertz, then the first "cpu MHz" line rounded to whole
    // megahertz, then 2 GHz when neither is there.
    const std::string python =
        "python3 -c \"import re,pathlib\n"
        "p=pathlib.Path('/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq')\n"
        "m=re.search(r'^cpu MHz\\s*:\\s*([0-9.]+)', open('/proc/cpuinfo').read(), re.M)\n"
        "print(int(p.read_text())*1000 if p.exists() else "
        "round(float(m.group(1)))*1000000 if m else 2000000000)\"";
    EXPECT_EQ(std::to_string(queryProcessorClock()), trimmedOutput(python));
}

// Rounding comes before scaling: 2096.037 becomes 2096 and then 2096000000, and 2999.5 becomes
// 3000. Zero stands for a text without a readable clock.
TEST(Platform, CpuInfoClockIsTheFirstCpuMhzLineInWholeMegahertz) {
    const struct {
        const char* text;
        u64 hertz;
    } cases[] = {
        {"processor\t: 0\ncpu MHz\t\t: 2096.037\ncpu MHz\t\t: 3000.000\n", 2096000000ULL},
        {"cpu MHz : 2999.5\n", 3000000000ULL},
        {"cpu MHz\n", 0},
        {"cpu MHz\t: garbage\n", 0},
        {"model name : x\n", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseCpuInfoClock(c.text), c.hertz) << c.text;
}

TEST(Platform, CommandLinesAreCutThenSplitAtBlanksOutsideQuotes) {
    EXPECT_EQ(buildCommandLine("/bin/game", "-restart"), "\"/bin/game\" -restart");
    // The quoted program and the blank take 5 characters, so 254 of the 400 letters remain.
    EXPECT_EQ(buildCommandLine("/p", std::string(400, 'a')).size(), 259u);

    using Words = std::vector<std::string>;
    // Quotes switch blank splitting off and on inside a word and do not end it, hence "abc de" as
    // one word. An empty pair still makes a word, and a quote left open runs to the end of the
    // line.
    const struct {
        const char* line;
        Words words;
    } cases[] = {
        {"\"/bin/my game\" -restart", {"/bin/my game", "-restart"}},
        {"a  b\tc", {"a", "b", "c"}},
        {"\"\" x", {"", "x"}},
        {"-name \"Farmer Joe\" end", {"-name", "Farmer Joe", "end"}},
        {"ab\"c d\"e", {"abc de"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"  ", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
}

// A child ended by a signal is reported the way shells do it, as 128 plus the signal number, so
// signal 9 gives 137.
TEST(Platform, RunProcessReportsExitCodesWithoutAShell) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const struct {
        const char* program;
        std::string arguments;
        u32 exitCode;
    } cases[] = {
        {"/bin/true", "", 0},
        {"/bin/false", "", 1},
        {"/bin/sh", "-c \"exit 7\"", 7},
        {"/bin/sh", "-c \"kill -9 $$\"", 128 + 9},
        {"/bin/sh", "-c \"test -e /proc/$$/fd/57 && exit 3; exit 0\"", 0}, // nothing inherited
    };
    // F_DUPFD returns the lowest free descriptor from 57 up. It must be exactly 57, because the
    // last row has the child look for that number among its own descriptors and exit with 3 if it
    // finds it.
    const int stray = fcntl(2, F_DUPFD, 57); // a descriptor without close-on-exec
    ASSERT_EQ(stray, 57);
    for (const auto& c : cases) {
        // Differs from every expected code, so a code that was never written shows up.
        u32 exitCode = 12345;
        ASSERT_TRUE(runProcess(c.program, c.arguments, 60000, exitCode)) << c.arguments;
        EXPECT_EQ(exitCode, c.exitCode) << c.program << " " << c.arguments;
    }
    close(stray);

    const std::string out = dir.path("args.txt");
    u32 exitCode = 0;
    // The sh here is the started program itself, and it prints each argument it received followed
    // by a bar. "zero" becomes its $0 and is not printed. Double quotes round $@ would be taken as
    // grouping by the command line split, so set -f and an empty IFS keep sh from expanding or
    // splitting the arguments instead.
    ASSERT_TRUE(runProcess(
        "/bin/sh", "-c \"set -f; IFS=; printf '%s|' $@ > " + out + "\" zero \"a b\" ; '*' $HOME",
        60000, exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(TempDir::read(out), "a b|;|'*'|$HOME|"); // no shell saw the arguments
}

TEST(Platform, RunProcessWithoutWaitingReportsStillActive) {
    // Zero is what a finished /bin/true would give, so the code must be overwritten for the check
    // to pass.
    u32 exitCode = 0;
    ASSERT_TRUE(runProcess("/bin/true", "", 0, exitCode));
    EXPECT_EQ(exitCode, ProcessStillActive);

    exitCode = 0;
    // The wait is in milliseconds; running out of it is still a success of the call, and the child
    // is left running.
    ASSERT_TRUE(runProcess("/bin/sleep", "5", 1, exitCode)); // ends long after the wait
    EXPECT_EQ(exitCode, ProcessStillActive);

    EXPECT_FALSE(runProcess("/no/such/program", "", 1000, exitCode));
    EXPECT_FALSE(runProcess("", "", 1000, exitCode));
}

TEST(Platform, RunProcessCutsTheCommandLineTo259Characters) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // "/usr/bin/touch" in quotes, a blank, the folder and a name that runs past the cut.
    const std::string program = "/usr/bin/touch";
    const std::string folder = dir.path("");
    // Longer than the 255 bytes Linux allows for a file name, so touch could not create it uncut.
    const std::string name(300, 'n');
    u32 exitCode = 1;
    ASSERT_TRUE(runProcess(program, folder + name, 60000, exitCode));
    EXPECT_EQ(exitCode, 0u);
    // The two quotes and the blank make the 3. "/usr/bin/touch" has 14 characters, so 242 are left
    // for the folder and the name together.
    const std::size_t kept = 259 - (program.size() + 3) - folder.size();
    EXPECT_TRUE(fs::exists(folder + name.substr(0, kept)));
    // Exactly one entry: the part past the cut must not turn up as a second file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A program deep in the folder tree, given arguments far past 259 characters with blanks
// and double quotes: each arrives as it was given.
TEST(Platform, RunProcessFromAnArgumentVectorCutsNothing) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string folder = dir.path("deep");
    // Each round adds 41 characters until there are at least 180; "/echo-arguments" adds 15, which
    // gives the 195 asserted below.
    while (folder.size() < 180)
        folder += "/" + std::string(40, 'd');
    fs::create_directories(folder);
    const std::string program = folder + "/echo-arguments";
    // The script names its output after its own path, $0, so the arguments can be checked without
    // passing an output file among them.
    TempDir::write(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.txt\"\n");
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_GE(program.size(), 195u);

    // The first element is the program and does not appear in the output. The empty element must
    // arrive as an argument of its own, seen as the two bars after "-name".
    const std::vector<std::string> argumentVector = {
        program, "-profile", folder + "/My Profile", "-name", "", "-restart", "say \"hi\""};
    u32 exitCode = 1;
    ASSERT_TRUE(runProcess(argumentVector, 60000, exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(TempDir::read(program + ".txt"),
              "-profile|" + folder + "/My Profile|-name||-restart|say \"hi\"|");

    EXPECT_FALSE(runProcess(std::vector<std::string>{}, 1000, exitCode));
    EXPECT_FALSE(runProcess(std::vector<std::string>{""}, 1000, exitCode));
}

} // namespace
