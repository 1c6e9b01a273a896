#include "base/3d/FatalExit.h"

#include "base/core/Log.h"

#include <cstdio>
#include <cstdlib>

namespace {

void exitProcess(const char* message, int exitCode) {
    reportFailure(message);
    // exit runs the static destructors, which close and flush the log files.
    std::exit(exitCode);
}

FatalExitHandler currentHandler = exitProcess;

} // namespace

void fatalExit(const char* message, int exitCode) {
    currentHandler(message, exitCode);
}

void reportFailure(const char* message) {
    Log::getInstance().writeText(message);
    std::fputs(message, stderr);
    std::fflush(stderr);
}

void setFatalExitHandler(FatalExitHandler handler) {
    currentHandler = handler != nullptr ? handler : exitProcess;
}
