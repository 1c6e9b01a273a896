#pragma once

// Runs a program on a pseudo-terminal, as a user at a terminal starts it, and collects all it
// writes to the terminal; bounded in time (the program is killed when it outlives it).

#include "support/ProcessTimeout.h"
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TerminalRun {
    // The exit code, or -1 when the program was killed or did not end in time (the output
    // then ends with a line that says so).
    int exitCode = -1;
    std::string output;
};

// environment: variables set (or, for nullopt, removed) in the program only.
inline TerminalRun
runOnTerminal(const std::vector<std::string>& arguments,
              const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
              std::chrono::seconds timeout = ProcessTimeout) {
    TerminalRun run;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        for (const auto& [name, value] : environment) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Reading ends (EIO) once the program and its children closed the terminal.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd waiting{terminal, POLLIN, 0};
    char buffer[4096];
    bool timedOut = false;
    while (!(timedOut = std::chrono::steady_clock::now() > deadline)) {
        if (poll(&waiting, 1, 100) <= 0) continue;
        const ssize_t length = read(terminal, buffer, sizeof(buffer));
        if (length <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(length));
    }
    if (timedOut) {
        kill(pid, SIGKILL);
        run.output += "\n[test] killed: the program did not end within " +
                      std::to_string(timeout.count()) + " s\n";
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    if (!timedOut && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}
