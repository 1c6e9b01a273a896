#pragma once

// Signal handling of the program, installed once at start-up: writes to closed sockets
// and pipes report an error instead of ending the process (SIGPIPE is ignored), and
// SIGINT, SIGTERM and SIGHUP ask the main loop to end cleanly.
void installProcessSignalHandlers();

// Whether SIGINT, SIGTERM or SIGHUP arrived since the handlers were installed (or the flag was
// cleared). Polled by the main loop.
bool isQuitSignalPending();
void clearQuitSignal();
