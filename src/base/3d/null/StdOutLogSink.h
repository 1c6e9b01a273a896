#pragma once

#include "base/core/ILogSink.h"

// Puts every log piece on standard output unchanged. Each piece is flushed at once, so a
// dedicated server's console (or whatever reads its output) sees every line as it is
// written, also when the process ends abruptly.
class StdOutLogSink : public ILogSink {
public:
    void write(const char* text) override;
};
