#include "base/app/ProcessSignals.h"

#include <csignal>
#include <initializer_list>

// Only a flag is written in the handler: nothing else is async-signal-safe here.
static volatile std::sig_atomic_t quitSignalPending = 0;

static void onQuitSignal(int) {
    quitSignalPending = 1;
}

void installProcessSignalHandlers() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction quit {};
    quit.sa_handler = onQuitSignal;
    sigemptyset(&quit.sa_mask);
    // Interrupted system calls resume; the loop sees the flag at its next frame.
    quit.sa_flags = SA_RESTART;
    // A closed terminal or ssh session (SIGHUP) ends the program as Ctrl+C does.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &quit, nullptr);
}

bool isQuitSignalPending() {
    return quitSignalPending != 0;
}

void clearQuitSignal() {
    quitSignalPending = 0;
}
