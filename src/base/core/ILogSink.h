#pragma once

// Receives every piece of text written to the log. The text is not owned by the sink;
// it must copy what it keeps.
class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void write(const char* text) = 0;
};
