#pragma once

// One run of a program (harrowgame in the end-to-end tests) with standard output and error
// in a file and no input; bounded in time and killed when it outlives its test.

#include "support/ProcessTimeout.h"
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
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
#include <filesystem>

// A copy of the built game folder at folder with the built harrowgame in its x86/ subfolder
// (the end-to-end test programs know both); the program's path.
inline std::string copyGameFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::copy(GAME_DIR, folder, fs::copy_options::recursive);
    fs::create_directories(folder + "/x86");
    fs::copy_file(HARROWGAME_PATH, folder + "/x86/harrowgame", fs::copy_options::overwrite_existing);
    return folder + "/x86/harrowgame";
}
#endif

class GameProcess {
public:
    static constexpr auto RunTimeout = ProcessTimeout;

    // environment: variables set in the child only.
    GameProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& outputPath,
                const std::vector<std::pair<std::string, std::string>>& environment = {})
        : outputPath(outputPath) {
        pid = fork();
        if (pid != 0) return;
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ~GameProcess() {
        if (pid > 0 && !finished) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    // The exit code, or -1 when the process did not end in time (it is then killed, and
    // its output ends with a line that says so) or was killed by a signal.
    int wait() {
        const auto deadline = std::chrono::steady_clock::now() + RunTimeout;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                finished = true;
                std::ofstream(outputPath, std::ios::app)
                    << "\n[test] killed: the program did not end within " << RunTimeout.count()
                    << " s\n";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        finished = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool hasEnded() const { return waitpid(pid, nullptr, WNOHANG) != 0; }
    void signal(int number) const { kill(pid, number); }
    std::string output() const { return readTextFile(outputPath); }

private:
    std::string outputPath;
    pid_t pid = -1;
    bool finished = false;
};
