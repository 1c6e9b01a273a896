#pragma once

// A private X display for one test process: Xvfb on a free display number with a 24-bit
// screen, and Mesa pinned to llvmpipe so that pictures do not depend on the machine. It keeps
// running as it is when its last client leaves, unless asked to reset then as a plain
// xvfb-run's server does (the display is then not made the process's DISPLAY).

#include "support/ExternalTool.h"
#include "support/ProcessTimeout.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class XvfbDisplay {
public:
    explicit XvfbDisplay(bool resets = false) {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            // The server ends with the process, even one that crashed, and holds none of
            // its other files (such as a lock it should not outlive).
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            closeInheritedFiles(fds[1]);
            const std::string fd = std::to_string(fds[1]);
            const char* argv[] = {"Xvfb",      "-displayfd", fd.c_str(),
                                  "-screen",   "0",          "1280x1024x24",
                                  "-nolisten", "tcp",        resets ? nullptr : "-noreset",
                                  nullptr};
            execv("/usr/bin/Xvfb", const_cast<char* const*>(argv));
            _exit(127);
        }
        close(fds[1]);
        display = readDisplay(fds[0]);
        close(fds[0]);
        if (display.empty()) return;
        if (!resets) setenv("DISPLAY", display.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        setenv("LP_NATIVE_VECTOR_WIDTH", "128", 1);
    }
    ~XvfbDisplay() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool running() const { return !display.empty(); }
    const std::string& name() const { return display; }

private:
    // All but the standard streams and kept.
    static void closeInheritedFiles(int kept) {
        if (kept > STDERR_FILENO + 1) close_range(STDERR_FILENO + 1, kept - 1, 0);
        close_range(kept + 1, ~0u, 0);
    }

    // Xvfb writes its display number and a line end once it accepts clients; a busy
    // machine may keep it long from that.
    static std::string readDisplay(int fd) {
        std::string number;
        pollfd waiting{fd, POLLIN, 0};
        const int milliseconds = static_cast<int>(ProcessTimeout.count() * 1000);
        char c = 0;
        while (poll(&waiting, 1, milliseconds) == 1 && read(fd, &c, 1) == 1 && c != '\n')
            number += c;
        return c == '\n' && !number.empty() ? ":" + number : "";
    }

    pid_t pid = -1;
    std::string display;
};

// Libraries that SDL and Mesa load for OpenGL stay loaded to the end of the test process,
// so that LeakSanitizer can name them when it applies its suppressions. Weak, so that every
// test file of a program may include this header.
extern "C" __attribute__((weak)) int dlclose(void*) {
    return 0;
}

// A command line of an X client tool (xdotool, setxkbmap, xkill) bounded as the test's
// programs are: a busy server answers late, and only a tool that hangs reaches the bound.
inline std::string boundedXTool(const std::string& command) {
    return "timeout " + std::to_string(ProcessTimeout.count()) + " " + command;
}

// The id of the first visible top-level window with a name on the display (the process's
// DISPLAY when none is named) once one shows; "" when none did within the time-out.
inline std::string firstVisibleWindow(const std::string& display = "") {
    std::string window =
        runCommand((display.empty() ? "" : "DISPLAY=" + display + " ") +
                   boundedXTool("xdotool search --sync --onlyvisible --name . 2>/dev/null") +
                   " | head -n 1")
            .text();
    if (!window.empty()) window.pop_back(); // the line end
    return window;
}

// The one display of the test process, started on first use.
inline XvfbDisplay& testDisplay() {
    static XvfbDisplay display;
    return display;
}
