#pragma once

// Runs test code inside a network namespace (made with ip netns): in a child process that
// enters it, bounded in time.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs body in a child process inside the network namespace; its text result, or
// "failed" when the child did not report within the time-out.
inline std::string inNamespace(const std::string& name, const std::function<std::string()>& body,
                               std::chrono::seconds timeout = std::chrono::seconds(30)) {
    int channel[2];
    if (pipe(channel) != 0) return "failed";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const int ns = open(("/var/run/netns/" + name).c_str(), O_RDONLY);
        std::string result = ns >= 0 && setns(ns, CLONE_NEWNET) == 0 ? body() : "no namespace";
        result += "\n";
        if (write(channel[1], result.data(), result.size()) < 0) _exit(1);
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char buffer[256];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd entry{channel[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            text = "failed";
            break;
        }
        if (poll(&entry, 1, 100) <= 0) continue;
        const ssize_t got = read(channel[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    waitpid(child, nullptr, 0);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}
