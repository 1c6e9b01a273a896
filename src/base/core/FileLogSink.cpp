/*
 * Appends log text to a file opened anew for each piece; create and write share the truncate flag,
 * so whichever opens the file first spends it.
 */
#include "base/core/FileLogSink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

FileLogSink::FileLogSink(const char* fileName, bool truncateOnFirstWrite)
    : truncateOnFirstWrite(truncateOnFirstWrite), fileName(fileName) {}

bool FileLogSink::create() {
    FILE* const file = std::fopen(fileName.c_str(), truncateOnFirstWrite ? "w" : "a");
    if (file == nullptr) return false;
    truncateOnFirstWrite = false;
    return std::fclose(file) == 0;
}

void FileLogSink::write(const char* text) {
    const char* const mode = truncateOnFirstWrite ? "w" : "a";
    // Cleared before the open: if this open fails, a later write appends instead of emptying the
    // file.
    truncateOnFirstWrite = false;
    FILE* const file = std::fopen(fileName.c_str(), mode);
    if (file == nullptr) {
        reportFailure(errno);
        return;
    }
    const bool written = std::fputs(text, file) >= 0;
    // fclose may overwrite errno, so the reason of a failed fputs is saved before it.
    const int writeError = errno;
    if (std::fclose(file) != 0 || !written) reportFailure(written ? errno : writeError);
}

// Straight to standard error, once: through the log the report would come back here.
void FileLogSink::reportFailure(int error) {
    if (failureReported) return;
    failureReported = true;
    std::fprintf(stderr, "Error: Can't write the log file '%s': %s\n", fileName.c_str(),
                 std::strerror(error));
    std::fflush(stderr);
}
