#pragma once

#include "base/util/Types.h"

#include <string>
#include <vector>

// What the engine asks of the operating system outside the file layer. Folder paths end in
// '/'. Failures are reported through the results; nothing is logged.

// The folder of the running program; a folder named "x64" or "x86" (case matters) stands
// for its parent.
bool getApplicationBasePath(std::string& out);
// The same rule applied to the path of a program file.
std::string applicationFolderOf(const std::string& programFile);

// Replaces the "My Games/" folder (the "-profile" option); set at start-up.
void setMyGamesPathOverride(const std::string& path);
void clearMyGamesPathOverride();

// The override when set; otherwise "My Games/" in the user's documents folder (the XDG
// documents folder, else $HOME/Documents), created if missing. False when the documents
// folder is unknown or a folder cannot be created (out is then untouched, and problem, when
// given, says why: the folder and the system's reason).
bool getMyGamesPath(std::string& out, std::string* problem = nullptr);
// getMyGamesPath, then the name and '/'; the profile folder is not created.
bool getProfilePath(const std::string& name, std::string& out, std::string* problem = nullptr);

// $HOME, else the home folder of the user database; empty when neither is known.
std::string getHomeFolder();

// The login name of the user running the program; false (out untouched) when unknown.
bool queryUserName(std::string& out);

// System name, release "major.minor" and word size, e.g. "Linux 6.1 64-bit".
void getOperatingSystemDescription(std::string& out);

// The maximum clock of the first processor in Hz; 2000000000 when it cannot be read.
u64 queryProcessorClock();
// The clock in Hz from the first "cpu MHz" line of /proc/cpuinfo text; 0 when none.
u64 parseCpuInfoClock(const std::string& cpuInfo);

// Whether the machine is 64-bit (the name is kept for its callers).
bool is64BitWindows();
// Always false on this platform.
bool isWindowsBeforeVista();

// Exit code reported for a process that has not ended yet.
constexpr u32 ProcessStillActive = 259;

// The command line of a program start: the program in double quotes, a blank and the
// arguments, cut to its first 259 characters.
std::string buildCommandLine(const std::string& program, const std::string& arguments);
// Splits a command line into arguments at blanks (spaces and tabs). A double quote starts or
// ends a quoted stretch in which blanks are kept; the quotes themselves are dropped, so `""`
// is an empty argument. There are no escape characters.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// How runProcess starts a program besides its arguments.
struct ProcessStartOptions {
    // The process group the program joins; KeepProcessGroup leaves it in the caller's.
    static constexpr int KeepProcessGroup = -1;
    int processGroup = KeepProcessGroup;
    // While the caller waits, SIGINT, SIGTERM and SIGHUP sent to it are passed on to the
    // program; the caller's own handling of them is restored when the wait ends.
    bool forwardQuitSignals = false;
};

// Starts program (no shell: the split command line is its argument vector, and it inherits
// no descriptors but the standard three) and waits up to waitMilliseconds (0: not at all)
// for it to end. exitCode is the exit status (128 + signal number when killed by a signal),
// or ProcessStillActive. A process not waited for is reaped in the background when it ends.
// False when the program cannot be started, errno then telling why.
bool runProcess(const std::string& program, const std::string& arguments, u32 waitMilliseconds,
                u32& exitCode, const ProcessStartOptions& options = {});
// The same with the argument vector itself, the program first: nothing is cut, split or
// unquoted, so every argument arrives as given, whatever its length.
bool runProcess(const std::vector<std::string>& argumentVector, u32 waitMilliseconds,
                u32& exitCode, const ProcessStartOptions& options = {});
