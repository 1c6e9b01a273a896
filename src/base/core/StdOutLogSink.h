#pragma once

#include "base/core/ILogSink.h"

// Puts every log piece on standard output unchanged. Each piece is flushed at once, so a
// dedicated server's console (or whatever reads its output) sees every line as it is
// written, also when the process ends abruptly.
class StdOutLogSink : public ILogSink {
public:
    void write(const char* text) override;

    // The process's one echo of the log on standard output, shared by whoever needs it
    // (the dedicated server from its start, the console device while it lives): registered
    // with the log from the first hold until the matching last release.
    static void hold();
    static void release();
    // Whether the log reaches standard output through it now.
    static bool isHeld();
};
