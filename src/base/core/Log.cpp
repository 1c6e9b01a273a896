/*
 * Turns values into text and hands each piece to the registered sinks through deliver, which holds
 * the lock for the length of one piece. The write methods return the log so that calls can be
 * chained.
 */
#include "base/core/Log.h"

#include "base/core/ILogSink.h"
#include "base/util/ErrorReport.h"

#include <cstdio>

Log& Log::getInstance() {
    static Log* const instance = new Log(); // never destroyed: used until the very end
    return *instance;
}

// The floor below the log reports its errors through ErrorReport.
Log::Log() {
    // The lambda looks the instance up when an error is reported, not here, where the static in
    // getInstance is still being initialised.
    ErrorReport::setWriter([](const char* text) { getInstance().writeText(text); });
}

bool Log::addSink(ILogSink* sink) {
    std::lock_guard guard(lock);
    if (count == MaxSinks) return false;
    sinks[count++] = sink;
    return true;
}

void Log::removeSink(ILogSink* sink) {
    std::lock_guard guard(lock);
    for (u32 i = 0; i < count; ++i) {
        if (sinks[i] != sink) continue;
        // Closing the gap keeps the remaining sinks in registration order.
        for (u32 j = i + 1; j < count; ++j) sinks[j - 1] = sinks[j];
        sinks[--count] = nullptr;
        return;
    }
}

u32 Log::getNumSinks() const {
    std::lock_guard guard(lock);
    return count;
}

void Log::deliver(const char* text) {
    // The mutex is recursive, so a sink that logs from its own write enters again instead of
    // deadlocking.
    std::lock_guard guard(lock);
    for (u32 i = 0; i < count; ++i) sinks[i]->write(text);
}

Log& Log::writeText(const char* text) {
    deliver(text);
    return *this;
}

Log& Log::writeChar(char c) {
    const char text[2] = {c, '\0'};
    deliver(text);
    return *this;
}

Log& Log::writeInt(i32 value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d", value);
    deliver(text);
    return *this;
}

Log& Log::writeUInt(u32 value) {
    char text[32];
    std::snprintf(text, sizeof text, "%u", value);
    deliver(text);
    return *this;
}

Log& Log::writeFloat(f32 value) {
    // The largest f32 prints 39 digits, a point and 6 decimals, which fits with its sign.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<f64>(value));
    deliver(text);
    return *this;
}

Log& Log::writeBool(bool value) {
    deliver(value ? "true" : "false");
    return *this;
}

void logErrorAt(const char* message, const char* file, i32 line) {
    Log& log = Log::getInstance();
    log.writeText("Error").writeText(": ").writeText(message).writeText("\n");
    if (file == nullptr) return;
    log.writeText("  ").writeText(file).writeText("(").writeInt(line).writeText(")");
}
