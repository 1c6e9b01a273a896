#include "base/core/FileLogSink.h"

#include <cstdio>

FileLogSink::FileLogSink(const char* fileName, bool truncateOnFirstWrite)
    : truncateOnFirstWrite(truncateOnFirstWrite), fileName(fileName) {}

void FileLogSink::write(const char* text) {
    const char* const mode = truncateOnFirstWrite ? "w" : "a";
    truncateOnFirstWrite = false;
    FILE* const file = std::fopen(fileName.c_str(), mode);
    // Failures are dropped silently: a report would come straight back to this sink.
    if (file == nullptr) return;
    std::fputs(text, file);
    std::fclose(file);
}
