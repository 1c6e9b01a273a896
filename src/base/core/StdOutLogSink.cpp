/*
 * Echoes the log on standard output through one shared sink, registered while the holder count,
 * guarded by holdLock, is above zero.
 */
#include "base/core/StdOutLogSink.h"

#include "base/core/Log.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex holdLock;
unsigned holders = 0;

// Never destroyed: the log may write during the program's exit.
StdOutLogSink& sharedSink() {
    static StdOutLogSink* const sink = new StdOutLogSink;
    return *sink;
}

} // namespace

void StdOutLogSink::write(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void StdOutLogSink::hold() {
    const std::lock_guard guard(holdLock);
    // Only the first hold registers the sink: after two holds, one release leaves the count at 1
    // and the echo on.
    if (holders++ == 0) Log::getInstance().addSink(&sharedSink());
}

void StdOutLogSink::release() {
    const std::lock_guard guard(holdLock);
    // An extra release is ignored; the unsigned count would otherwise wrap below 0.
    if (holders == 0) return;
    if (--holders == 0) Log::getInstance().removeSink(&sharedSink());
}

bool StdOutLogSink::isHeld() {
    const std::lock_guard guard(holdLock);
    return holders > 0;
}
