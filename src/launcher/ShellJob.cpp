#include "launcher/ShellJob.h"

#include "base/io/Platform.h"

#include <unistd.h>

namespace {

// The foreground group of the launcher's terminal, or -1 without one.
pid_t terminalForegroundGroup() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (isatty(fd)) return tcgetpgrp(fd);
    return -1;
}

} // namespace

int findShellProcessGroup() {
    const pid_t own = getpgrp();
    const pid_t parent = getppid();
    const pid_t shellGroup = getpgid(parent);
    // A group may only be joined within the same session.
    if (terminalForegroundGroup() != own || shellGroup < 0 || shellGroup == own ||
        getsid(parent) != getsid(0))
        return ProcessStartOptions::KeepProcessGroup;
    return shellGroup;
}
