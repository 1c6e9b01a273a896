#pragma once

// A loopback HTTP server run as a child process for the news-feed tests. The server prints
// its port in its first line of output; the child is killed and reaped on destruction.

#include "support/SpawnPiped.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

class NewsServerProcess {
public:
    explicit NewsServerProcess(std::vector<std::string> arguments) {
        const int descriptor = spawnPiped(std::move(arguments), pid);
        if (descriptor < 0) return;
        port = readPort(descriptor);
        close(descriptor);
    }
    ~NewsServerProcess() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    NewsServerProcess(const NewsServerProcess&) = delete;
    NewsServerProcess& operator=(const NewsServerProcess&) = delete;

    int getPort() const { return port; }
    std::string address(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

private:
    // The last number of the first line: "43211" or "Serving HTTP on 127.0.0.1 port 43211 ...".
    static int readPort(int descriptor) {
        std::string line;
        char c;
        while (read(descriptor, &c, 1) == 1 && c != '\n')
            line += c;
        const std::size_t marker = line.find("port ");
        const std::size_t digits = marker == std::string::npos ? 0 : marker + 5;
        return digits < line.size() ? std::atoi(line.c_str() + digits) : 0;
    }

    pid_t pid = -1;
    int port = 0;
};
