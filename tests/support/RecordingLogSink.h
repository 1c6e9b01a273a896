#pragma once

#include "base/core/ILogSink.h"
#include "base/core/Log.h"

#include <string>
#include <vector>

// Records every piece of text the log delivers; registered for its lifetime.
class RecordingLogSink : public ILogSink {
public:
    RecordingLogSink() { Log::getInstance().addSink(this); }
    ~RecordingLogSink() override { Log::getInstance().removeSink(this); }

    void write(const char* text) override { pieces.emplace_back(text); }

    std::string joined() const {
        std::string all;
        for (const auto& p : pieces) all += p;
        return all;
    }

    std::vector<std::string> pieces;
};
