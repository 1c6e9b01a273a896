#pragma once

// One run of a program (harrowgame in the end-to-end tests) with standard output and error
// in a file and no input; killed when it hangs or outlives its test.

#include "support/ProcessTimeout.h"
#include "support/SpawnPiped.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

inline std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes profile/game.xml: the game folder's settings with a window of width x height and
// no sound unless asked for. False when the settings do not hold the values replaced.
inline bool writeProfileSettings(const std::string& gameFolder, const std::string& profile,
                                 unsigned width, unsigned height, bool sound = false) {
    std::string settings = readTextFile(gameFolder + "/game.xml");
    const std::pair<std::string, std::string> changes[] = {
        {"<width>1024</width>", "<width>" + std::to_string(width) + "</width>"},
        {"<height>768</height>", "<height>" + std::to_string(height) + "</height>"},
        {"<audio enable=\"true\"", sound ? "<audio enable=\"true\"" : "<audio enable=\"false\""}};
    for (const auto& [from, to] : changes) {
        const std::size_t at = settings.find(from);
        if (at == std::string::npos) return false;
        settings.replace(at, from.size(), to);
    }
    std::ofstream out(profile + "/game.xml", std::ios::binary);
    out << settings;
    return static_cast<bool>(out);
}

#if defined(GAME_DIR) && defined(HARROWGAME_PATH)

// A copy of the built game folder at folder with the built harrowgame in its x86/ subfolder
// (the end-to-end test programs know both); the program's path.
inline std::string copyGameFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::copy(GAME_DIR, folder, fs::copy_options::recursive);
    fs::create_directories(folder + "/x86");
    fs::copy_file(HARROWGAME_PATH, folder + "/x86/harrowgame",
                  fs::copy_options::overwrite_existing);
    return folder + "/x86/harrowgame";
}
#endif

// Signs of life of a running process: the size of its output file and the processor time
// (in clock ticks) of the process and its descendants (the shader compiler's, for one),
// with the ended children each has waited for.
struct ProcessProgress {
    long long outputBytes = -1;
    long long cpuTicks = 0;
    bool operator==(const ProcessProgress&) const = default;
};

inline ProcessProgress readProcessProgress(pid_t root, const std::string& outputPath) {
    ProcessProgress progress;
    struct stat status {};
    if (stat(outputPath.c_str(), &status) == 0) progress.outputBytes = status.st_size;
    // /proc/<pid>/stat: after the command in parentheses come the fields from 3 on; the
    // parent is field 4, utime, stime, cutime and cstime are fields 14 to 17.
    std::map<pid_t, std::pair<pid_t, long long>> processes; // pid: parent, ticks
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = readTextFile(entry.path().string() + "/stat");
        const std::size_t nameEnd = text.rfind(')');
        if (nameEnd == std::string::npos) continue;
        std::istringstream fields(text.substr(nameEnd + 1));
        std::string skipped;
        pid_t parent = 0;
        fields >> skipped >> parent;
        for (int field = 5; field < 14; ++field)
            fields >> skipped;
        long long ticks[4] = {};
        if (fields >> ticks[0] >> ticks[1] >> ticks[2] >> ticks[3])
            processes[std::stoi(name)] = {parent, ticks[0] + ticks[1] + ticks[2] + ticks[3]};
    }
    for (const auto& [pid, process] : processes) {
        pid_t ancestor = pid;
        while (ancestor != root && processes.count(ancestor) != 0 && ancestor > 1)
            ancestor = processes.at(ancestor).first;
        if (ancestor == root) progress.cpuTicks += process.second;
    }
    return progress;
}

class GameProcess {
public:
    // How long a test waits for something the program shows while it runs.
    static constexpr auto RunTimeout = ProcessTimeout;

    // environment: variables set in the child only; workingFolder: the child's current
    // folder (the test's own when empty); standardInput: a descriptor the child reads as
    // its standard input (/dev/null when negative).
    GameProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& outputPath,
                const std::vector<std::pair<std::string, std::string>>& environment = {},
                const std::string& workingFolder = "", int standardInput = -1)
        : outputPath(outputPath) {
        // Emptied before the constructor returns: a wait never reads what an earlier run
        // left in the same file.
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Everything the child needs is made here: between a fork and the exec, the child of
        // a test whose other threads allocate may wait forever on a lock of the allocator
        // that one of them held at the fork. posix_spawn's child only runs the file actions.
        std::vector<std::string> argumentTexts{program};
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environmentTexts = childEnvironment(environment);
        std::vector<char*> argv = execArguments(argumentTexts);
        std::vector<char*> envp = execArguments(environmentTexts);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
        if (standardInput >= 0)
            posix_spawn_file_actions_adddup2(&actions, standardInput, STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (!workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        if (out < 0 ||
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid = -1;
            std::ofstream(outputPath, std::ios::app) << "[test] the program could not start\n";
        }
        posix_spawn_file_actions_destroy(&actions);
        if (out >= 0) close(out);
    }
    ~GameProcess() {
        if (pid > 0 && !finished) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    // The exit code, or -1 when the process was killed by a signal or had to be stopped: it
    // hung (no output and no processor time for ProcessStallTimeout) or ran past
    // ProcessCeiling. Its output then ends with a line that says so.
    int wait() {
        if (pid < 0) return -1;
        const auto start = std::chrono::steady_clock::now();
        auto lastProgress = start;
        ProcessProgress seen = readProcessProgress(pid, outputPath);
        for (int polls = 0; !hasEnded(); ++polls) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (polls % 200 != 0) continue; // once a second
            const auto now = std::chrono::steady_clock::now();
            const ProcessProgress progress = readProcessProgress(pid, outputPath);
            if (!(progress == seen)) {
                seen = progress;
                lastProgress = now;
            }
            if (now - lastProgress > ProcessStallTimeout)
                return stop("showed no sign of life for " +
                            std::to_string(ProcessStallTimeout.count()) + " s");
            if (now - start > ProcessCeiling)
                return stop("did not end within " + std::to_string(ProcessCeiling.count()) + " s");
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Collects the process's status once it has ended, so that its number, which the
    // system may then give to another process, is never signalled again.
    bool hasEnded() const {
        if (pid < 0 || finished) return true;
        finished = waitpid(pid, &status, WNOHANG) != 0;
        return finished;
    }
    pid_t processId() const { return pid; }
    void signal(int number) const {
        if (!hasEnded()) kill(pid, number);
    }
    std::string output() const { return readTextFile(outputPath); }

private:
    // This process's environment with the given variables set.
    static std::vector<std::string>
    childEnvironment(const std::vector<std::pair<std::string, std::string>>& changes) {
        std::vector<std::string> texts;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            const bool changed =
                std::any_of(changes.begin(), changes.end(),
                            [&](const auto& change) { return change.first == name; });
            if (!changed) texts.push_back(text);
        }
        for (const auto& [name, value] : changes)
            texts.push_back(name + "=" + value);
        return texts;
    }

    int stop(const std::string& why) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        finished = true;
        std::ofstream(outputPath, std::ios::app) << "\n[test] killed: the program " << why << "\n";
        return -1;
    }

    std::string outputPath;
    pid_t pid = -1;
    // Of the ended process, once collected (a GameProcess is used from one thread).
    mutable bool finished = false;
    mutable int status = 0;
};

// How often part occurs in text.
inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Whether the process printed text (count times) before it ended or the time ran out.
inline bool waitForOutput(const GameProcess& process, const std::string& text,
                          std::size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + GameProcess::RunTimeout;
    while (countOf(process.output(), text) < count) {
        if (std::chrono::steady_clock::now() > deadline || process.hasEnded())
            return countOf(process.output(), text) >= count;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
