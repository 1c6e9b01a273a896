#pragma once

#include "base/core/ILogSink.h"

#include <string>

// Writes the log to a file. Every piece is written with its own open, write and close, so
// it is on disk when write returns and the file is never held open. Relies on the log's
// lock to serialise writes from several threads.
class FileLogSink : public ILogSink {
public:
    // Opens nothing yet; with truncateOnFirstWrite the first write replaces the file's
    // contents, every other write appends.
    FileLogSink(const char* fileName, bool truncateOnFirstWrite);

    void write(const char* text) override;

private:
    bool truncateOnFirstWrite;
    std::string fileName;
};
