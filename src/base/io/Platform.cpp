/*
 * Answers questions about the user, the machine and the program's folders, and starts other
 * programs. The folder and clock lookups try their sources in order and fall back to a default or
 * report failure. runProcess splits a command line, spawns the child with only its standard
 * streams, and then either collects its exit within the time given or leaves that to a detached
 * thread. The shared state is the My Games override, kept under a lock, and the child that quit
 * signals are forwarded to.
 */
#include "base/io/Platform.h"

#include "base/io/FileUtil.h"
#include "base/io/PathUtil.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr u64 DefaultProcessorClock = 2000000000ULL;
constexpr std::size_t MaxCommandLine = 259;

// Guards the flag and the path together, so that a reader never sees one without the other.
std::mutex overrideLock;
// Separate from the path, so that even an empty override counts as one.
bool myGamesOverridden = false;
std::string myGamesOverride;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is unset and one that is empty look the same to callers.
    return value != nullptr ? value : "";
}

bool readTextFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    // An empty file sets the fail bit of all here, yet text becomes empty and the result is still
    // true.
    all << in.rdbuf();
    text = all.str();
    return true;
}

// The name and home folder of the real user from the user database.
bool readUserEntry(std::string& name, std::string& home) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // For an unknown user the call returns 0 with found null, so both are tested. The strings it
    // finds point into buffer and must be copied before returning.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr)
        return false;
    name = found->pw_name;
    home = found->pw_dir;
    return true;
}

// The XDG_DOCUMENTS_DIR entry of a user-dirs.dirs file: "$HOME/..." or an absolute path.
std::string documentsFromUserDirs(const std::string& file, const std::string& home) {
    std::string text;
    if (!readTextFile(file, text)) return {};
    std::istringstream lines(text);
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    for (std::string line; std::getline(lines, line);) {
        // The key must start the line, so commented-out entries are passed over. The first match
        // decides, even when its value turns out unusable.
        if (line.compare(0, key.size(), key) != 0) continue;
        const std::size_t close = line.find('"', key.size());
        if (close == std::string::npos) return {};
        std::string value = line.substr(key.size(), close - key.size());
        // With home "/home/u", "$HOME/Docs" gives "/home/u/Docs". A relative value yields an empty
        // string, which makes documentsFolder use its default.
        if (value.compare(0, 5, "$HOME") == 0) return home + value.substr(5);
        return !value.empty() && value[0] == '/' ? value : std::string();
    }
    return {};
}

std::string documentsFolder() {
    std::string documents = environment("XDG_DOCUMENTS_DIR");
    const std::string home = getHomeFolder();
    if (documents.empty() && !home.empty()) {
        std::string config = environment("XDG_CONFIG_HOME");
        // The XDG rules have a relative XDG_CONFIG_HOME ignored, so it counts as unset.
        if (config.empty() || config[0] != '/') config = home + "/.config";
        documents = documentsFromUserDirs(config + "/user-dirs.dirs", home);
        if (documents.empty()) documents = home + "/Documents";
    }
    return documents;
}

bool isMachine64Bit(const std::string& machine) {
    // "x86_64" and "aarch64" carry the 64 in their names; s390x is a 64-bit machine whose name
    // does not show it.
    return machine.find("64") != std::string::npos || machine == "s390x";
}

std::string machineName() {
    struct utsname names;
    return uname(&names) == 0 ? names.machine : "";
}

// Waits up to the given time for the child to end; true with its status when it did.
bool waitForExit(pid_t child, u32 waitMilliseconds, int& status) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // A result of 0 means that the child still runs. Asking before looking at the deadline
        // notices a child that ended during the last sleep.
        const pid_t result = waitpid(child, &status, WNOHANG);
        if (result == child) return true;
        if (result < 0 && errno != EINTR) return false;
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // The pauses run 1, 2, 4, 8 and then 10 ms, each cut to the time left so that the wait
        // does not sleep past its deadline on purpose.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

// Passes SIGINT, SIGTERM and SIGHUP on to one started program while it lives; the handlers
// that were there before come back with its end.
class QuitSignalForwarding {
public:
    explicit QuitSignalForwarding(pid_t child) {
        // Set before the handlers go in; a signal arriving in between would otherwise find no
        // target and be lost.
        target = child;
        struct sigaction forward {};
        forward.sa_handler = [](int signal) {
            // Never 0, which would signal the whole process group.
            if (target > 0) kill(target, signal);
        };
        sigemptyset(&forward.sa_mask);
        // Lets restartable system calls of this program continue after a forwarded signal instead
        // of failing with EINTR.
        forward.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &forward, &previous[i]);
    }
    ~QuitSignalForwarding() {
        // The old handlers return before target is cleared, so that no signal meets the forwarding
        // handler without a target.
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &previous[i], nullptr);
        target = 0;
    }
    QuitSignalForwarding(const QuitSignalForwarding&) = delete;
    QuitSignalForwarding& operator=(const QuitSignalForwarding&) = delete;

private:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
    // Read by the handler: one forwarding at a time, as the program waits for one child.
    static inline volatile pid_t target = 0;
    struct sigaction previous[std::size(Signals)] {};
};

u32 exitCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<u32>(WEXITSTATUS(status));
    // The convention of Unix shells: a child ended by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(status)) return 128u + static_cast<u32>(WTERMSIG(status));
    return ProcessStillActive;
}

} // namespace

std::string applicationFolderOf(const std::string& programFile) {
    std::string folder;
    getDirectoryPart(normalizePath(programFile), folder);
    // An empty folder or "/" has no last name to look at.
    if (folder.size() < 2) return folder;
    // For "/opt/game/x64/" the search starts before the final '/', parentEnd is 9 and name is
    // "x64", so "/opt/game/" remains. For a bare "x64/" parentEnd is npos, and the test below
    // keeps the folder as it is.
    const std::size_t parentEnd = folder.rfind('/', folder.size() - 2);
    const std::string name = folder.substr(parentEnd + 1, folder.size() - parentEnd - 2);
    if (parentEnd != std::string::npos && (name == "x64" || name == "x86"))
        folder.resize(parentEnd + 1);
    return folder;
}

bool getApplicationBasePath(std::string& out) {
    std::string program(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
    // readlink cuts a long path without an error and adds no terminator, so a completely filled
    // buffer is treated as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= program.size()) return false;
    program.resize(static_cast<std::size_t>(length));
    out = applicationFolderOf(program);
    return true;
}

void setMyGamesPathOverride(const std::string& path) {
    std::lock_guard<std::mutex> guard(overrideLock);
    myGamesOverride = path;
    myGamesOverridden = true;
}

void clearMyGamesPathOverride() {
    std::lock_guard<std::mutex> guard(overrideLock);
    myGamesOverride.clear();
    myGamesOverridden = false;
}

bool getMyGamesPath(std::string& out, std::string* problem) {
    {
        // The inner block releases the lock before the slower folder work below.
        std::lock_guard<std::mutex> guard(overrideLock);
        if (myGamesOverridden) {
            out = myGamesOverride;
            return true;
        }
    }
    std::string documents = documentsFolder();
    if (documents.empty()) {
        if (problem != nullptr) *problem = "no documents folder: HOME is not set";
        return false;
    }
    normalizePathInPlace(documents);
    // Leaves exactly one '/' before "My Games"; the root keeps its only one.
    while (documents.size() > 1 && documents.back() == '/')
        documents.pop_back();
    // The result is not needed: if the folder cannot be made, creating My Games inside it fails
    // too and is reported.
    createDirectory(documents);
    const std::string myGames = documents + "/My Games/";
    if (!createDirectory(myGames)) {
        if (problem != nullptr)
            *problem = "can't create the folder '" + myGames + "': " + std::strerror(errno);
        return false;
    }
    out = myGames;
    return true;
}

bool getProfilePath(const std::string& name, std::string& out, std::string* problem) {
    std::string myGames;
    if (!getMyGamesPath(myGames, problem)) return false;
    // Only text is joined and the profile folder is not created here. An override is taken as it
    // stands, so it has to end in '/' for name to become a folder below it.
    out = myGames + name + "/";
    return true;
}

std::string getHomeFolder() {
    std::string home = environment("HOME");
    std::string name;
    // If the user database fails as well, home stays empty, which callers have to expect.
    if (home.empty()) readUserEntry(name, home);
    return home;
}

bool queryUserName(std::string& out) {
    std::string name, home;
    // The user database comes before the environment here, the reverse of getHomeFolder. When no
    // source has a name, out is left untouched.
    if (!readUserEntry(name, home) || name.empty()) name = environment("USER");
    if (name.empty()) name = environment("LOGNAME");
    if (name.empty()) return false;
    out = name;
    return true;
}

void getOperatingSystemDescription(std::string& out) {
    struct utsname names;
    if (uname(&names) != 0) {
        out = "Linux";
        return;
    }
    char* rest = nullptr;
    // strtoul stops at the first character that is not a digit, so a release "6.8.0-45-generic"
    // gives 6 and, after the '.', 8.
    const unsigned long major = std::strtoul(names.release, &rest, 10);
    const unsigned long minor = *rest == '.' ? std::strtoul(rest + 1, nullptr, 10) : 0;
    out = std::string(names.sysname) + " " + std::to_string(major) + "." + std::to_string(minor) +
          (isMachine64Bit(names.machine) ? " 64-bit" : " 32-bit");
}

u64 parseCpuInfoClock(const std::string& cpuInfo) {
    std::istringstream lines(cpuInfo);
    for (std::string line; std::getline(lines, line);) {
        // Only the first such line counts, that is, one processor's current clock: "cpu MHz :
        // 2400.000" gives 2400000000.
        if (line.compare(0, 7, "cpu MHz") != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) return 0;
        const double mhz = std::strtod(line.c_str() + colon + 1, nullptr);
        // The bounds also turn away NaN and infinity, and keep the product well within 64 bits.
        return mhz > 0 && mhz < 1e7 ? static_cast<u64>(std::llround(mhz)) * 1000000ULL : 0;
    }
    return 0;
}

u64 queryProcessorClock() {
    std::string text;
    if (readTextFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", text)) {
        // The system gives this value in kilohertz, so 3600000 becomes 3600000000. Text without a
        // number parses as 0 and leads on to the next source.
        const u64 kilohertz = std::strtoull(text.c_str(), nullptr, 10);
        if (kilohertz > 0) return kilohertz * 1000ULL;
    }
    if (readTextFile("/proc/cpuinfo", text)) {
        const u64 hertz = parseCpuInfoClock(text);
        if (hertz > 0) return hertz;
    }
    // The last resort keeps the result from ever being 0.
    return DefaultProcessorClock;
}

bool is64BitWindows() {
    // Goes by the hardware name that uname reports; if uname fails, the name is empty and the
    // answer is false.
    return isMachine64Bit(machineName());
}

bool isWindowsBeforeVista() {
    return false;
}

std::string buildCommandLine(const std::string& program, const std::string& arguments) {
    // The quotes keep a program path with spaces in one piece when splitCommandLine takes the line
    // apart.
    std::string line = "\"" + program + "\" " + arguments;
    // The cut may fall inside an argument. The runProcess that takes a vector does not pass
    // through here and has no such limit.
    if (line.size() > MaxCommandLine) line.resize(MaxCommandLine);
    return line;
}

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (const char c : commandLine) {
        if (c == '"') {
            // Quotes are dropped and only switch whether blanks separate; there is no escape for
            // them. The text "a b" c""d gives the two arguments a b and cd, and a lone "" gives an
            // empty argument because inArgument is set.
            quoted = !quoted;
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}

bool runProcess(const std::string& program, const std::string& arguments, u32 waitMilliseconds,
                u32& exitCode, const ProcessStartOptions& options) {
    return runProcess(splitCommandLine(buildCommandLine(program, arguments)), waitMilliseconds,
                      exitCode, options);
}

bool runProcess(const std::vector<std::string>& argumentVector, u32 waitMilliseconds,
                u32& exitCode, const ProcessStartOptions& options) {
    if (argumentVector.empty() || argumentVector[0].empty()) {
        // Callers find the reason for a failed start in errno, so it is set even where no system
        // call was made.
        errno = ENOENT;
        return false;
    }
    std::vector<char*> argv; // posix_spawn takes them as char* but leaves them unchanged
    for (const std::string& argument : argumentVector)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps standard input, output and error; files this program has open do not leak
    // into it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.processGroup != ProcessStartOptions::KeepProcessGroup) {
        // Without this flag the group set on the next line would be ignored.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, options.processGroup);
    }
    pid_t child = 0;
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns its error instead
    // of setting errno, which is why failed is copied there below.
    const int failed = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        errno = failed;
        return false;
    }

    int status = 0;
    std::optional<QuitSignalForwarding> forwarding;
    // Quit signals are forwarded only while this call waits; with no waiting time the child is on
    // its own from the start.
    if (options.forwardQuitSignals && waitMilliseconds > 0) forwarding.emplace(child);
    if (waitMilliseconds > 0 && waitForExit(child, waitMilliseconds, status)) {
        exitCode = exitCodeOf(status);
        return true;
    }
    // Forwarding ends before the child can be reaped by the thread, since its process id may then
    // be given to another process.
    forwarding.reset();
    // Reap the child whenever it ends, so that it never lingers as a zombie.
    std::thread([child] {
        int ignored;
        while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // A child still running is no failure: the result is true and this exit code tells the caller
    // that no final status was collected.
    exitCode = ProcessStillActive;
    return true;
}
