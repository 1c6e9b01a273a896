#pragma once

#include "base/util/Types.h"

#include <mutex>

class ILogSink;

// The process-wide log: every piece of text is handed at once to every registered sink,
// in registration order. Nothing is added: callers compose a message from pieces,
// severity first ("Error: ") and "\n" last.
//
// Sinks may be added and removed from any thread. Delivery runs under the log's lock,
// so pieces from different threads never interleave inside a sink, and a sink removed
// by removeSink receives nothing once the call returns.
class Log {
public:
    static constexpr u32 MaxSinks = 6;

    static Log& getInstance();

    // False when all slots are in use (the sink is then not registered).
    bool addSink(ILogSink* sink);
    void removeSink(ILogSink* sink);
    u32 getNumSinks() const;

    Log& writeText(const char* text);
    Log& writeChar(char c);
    Log& writeInt(i32 value);
    Log& writeUInt(u32 value);
    Log& writeFloat(f32 value);
    Log& writeBool(bool value);

private:
    Log();
    void deliver(const char* text);

    mutable std::recursive_mutex lock;
    u32 count = 0;
    ILogSink* sinks[MaxSinks] = {};
};

// Reports an internal error with its place in the source: "Error", ": ", the message,
// "\n", then "  file(line)" when a file is given (no line end after it).
void logErrorAt(const char* message, const char* file, i32 line);
