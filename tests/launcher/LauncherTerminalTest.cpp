// The built launcher started from a terminal by a shell with job control, starting the built
// game as a dedicated server: once the launcher has ended, the server it left running still
// ends at the terminal's Ctrl+C.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int JobSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

int exitCodeOfStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs in the child on the pseudo-terminal: a job-control shell in miniature, as bash runs a
// command at its prompt. The command gets a process group of its own and the terminal;
// when it ends, the shell takes the terminal back and ignores Ctrl+C itself. A process the
// command left running becomes the shell's, so that its end is seen too.
[[noreturn]] void runAsShell(const std::vector<std::string>& command) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (const int signal : JobSignals)
        std::signal(signal, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        for (const int signal : JobSignals)
            std::signal(signal, SIG_DFL);
        std::vector<char*> argv;
        for (const std::string& argument : command)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    std::printf("[shell] job %d\n", job);
    std::fflush(stdout);
    int status = 0;
    waitpid(job, &status, 0);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    std::printf("[shell] launcher ended %d\n", exitCodeOfStatus(status));
    std::fflush(stdout);
    while (waitpid(-1, &status, 0) > 0) {
        std::printf("[shell] game ended %d\n", exitCodeOfStatus(status));
        std::fflush(stdout);
    }
    _exit(0);
}

// The shell on a pseudo-terminal and what it shows; the shell's and its job's process
// groups are killed when the test ends, whatever they still hold.
class ShellTerminal {
public:
    explicit ShellTerminal(const std::vector<std::string>& command) {
        shell = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (shell == 0) runAsShell(command);
    }
    ~ShellTerminal() {
        if (shell <= 0) return;
        if (job > 0) kill(-job, SIGKILL);
        kill(-shell, SIGKILL);
        waitpid(shell, nullptr, 0);
        close(terminal);
    }
    ShellTerminal(const ShellTerminal&) = delete;
    ShellTerminal& operator=(const ShellTerminal&) = delete;

    bool started() const { return shell > 0; }

    // Reads until the terminal shows text; false when the time ran out first.
    bool waitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        pollfd waiting{terminal, POLLIN, 0};
        char buffer[4096];
        while (shown.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (poll(&waiting, 1, 100) <= 0) continue;
            const ssize_t length = read(terminal, buffer, sizeof(buffer));
            if (length <= 0) return false;
            shown.append(buffer, static_cast<std::size_t>(length));
            const std::size_t at = shown.find("[shell] job ");
            if (job <= 0 && at != std::string::npos) job = std::atoi(shown.c_str() + at + 12);
        }
        return true;
    }

    void type(const std::string& keys) const {
        [[maybe_unused]] const ssize_t written = write(terminal, keys.data(), keys.size());
    }

    const std::string& output() const { return shown; }

private:
    int terminal = -1;
    pid_t shell = -1;
    pid_t job = -1;
    std::string shown;
};

TEST(LauncherTerminalTest, TheServerALauncherLeftRunningStillEndsAtCtrlC) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string game = scratch.file("game");
    copyGameFolder(game);
    std::filesystem::copy_file(HARROWSTART_PATH, game + "/harrowstart",
                               std::filesystem::copy_options::overwrite_existing);
    ShellTerminal terminal({game + "/harrowstart", "-server", "-profile", scratch.file("P")});
    ASSERT_TRUE(terminal.started());
    // The launcher ends after its wait, the server going on.
    ASSERT_TRUE(terminal.waitFor("[shell] launcher ended 0")) << terminal.output();
    ASSERT_EQ(std::string::npos, terminal.output().find("[shell] game ended")) << terminal.output();
    terminal.type("\x03");
    EXPECT_TRUE(terminal.waitFor("[shell] game ended 0")) << terminal.output();
}

} // namespace
