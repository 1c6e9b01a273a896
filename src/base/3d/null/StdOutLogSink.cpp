/*
 * Writes each piece without adding a line end, and ignores null.
 */
#include "base/3d/null/StdOutLogSink.h"

#include <cstdio>

void StdOutLogSink::write(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
}
