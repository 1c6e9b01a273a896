#pragma once

// Ends the process after a failure it cannot go on from: the message goes to the log and
// to standard error, then the process exits with exitCode. Tests replace the handler to
// observe the path; a replaced handler returns, and the caller then gives up its work.
using FatalExitHandler = void (*)(const char* message, int exitCode);

void fatalExit(const char* message, int exitCode);
// Reports a failure the caller hands on: the message goes to the log and to standard error.
void reportFailure(const char* message);
// Null restores the handler that ends the process.
void setFatalExitHandler(FatalExitHandler handler);
