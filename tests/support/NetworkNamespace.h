#pragma once

// Runs test code inside a network namespace (made with ip netns): in a child process that
// enters it, bounded in time.

#include "support/ProcessTimeout.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A child process running test code inside a network namespace. Several children of one
// test are started one after another from the same thread and then waited for: a fork
// while another thread of the test holds a lock (the dynamic linker's, say) leaves the
// child stuck on it.
class NamespaceChild {
public:
    NamespaceChild(const std::string& name, const std::function<std::string()>& body,
                   std::chrono::seconds timeout)
        : deadline(std::chrono::steady_clock::now() + timeout) {
        int channel[2];
        if (pipe(channel) != 0) return;
        child = fork();
        if (child == 0) {
            close(channel[0]);
            const int ns = open(("/var/run/netns/" + name).c_str(), O_RDONLY);
            std::string result = ns >= 0 && setns(ns, CLONE_NEWNET) == 0 ? body() : "no namespace";
            result += "\n";
            if (write(channel[1], result.data(), result.size()) < 0) _exit(1);
            _exit(0);
        }
        close(channel[1]);
        reader = channel[0];
    }
    NamespaceChild(const NamespaceChild&) = delete;
    NamespaceChild& operator=(const NamespaceChild&) = delete;
    ~NamespaceChild() { result(); }

    // The child's text result, or "failed" when it did not report within its time-out.
    std::string result() {
        if (reader < 0) return text.empty() ? "failed" : text;
        for (;;) {
            pollfd entry{reader, POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                text = "failed";
                break;
            }
            if (poll(&entry, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t got = read(reader, buffer, sizeof(buffer));
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        close(reader);
        reader = -1;
        waitpid(child, nullptr, 0);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.empty()) text = "failed";
        return text;
    }

private:
    std::chrono::steady_clock::time_point deadline;
    pid_t child = -1;
    int reader = -1;
    std::string text;
};

// Runs body in a child process inside the network namespace; its text result, or
// "failed" when the child did not report within the time-out (by default one that only a
// child that hangs reaches).
inline std::string inNamespace(const std::string& name, const std::function<std::string()>& body,
                               std::chrono::seconds timeout = ProcessTimeout) {
    return NamespaceChild(name, body, timeout).result();
}
