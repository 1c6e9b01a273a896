#pragma once

#include "base/core/ILogSink.h"

#include <string>

// Writes the log to a file. Every piece is written with its own open, write and close, so
// it is on disk when write returns and the file is never held open. Relies on the log's
// lock to serialise writes from several threads. The first piece that cannot be written
// later on (a full disk) is reported on standard error with the system's reason; later
// failures are dropped silently.
class FileLogSink : public ILogSink {
public:
    // Opens nothing yet; with truncateOnFirstWrite the first write replaces the file's
    // contents, every other write appends.
    FileLogSink(const char* fileName, bool truncateOnFirstWrite);

    // Creates the file (empties it with truncateOnFirstWrite) so that a file that cannot be
    // written is known before the log needs it; false, with errno telling why, when it fails.
    bool create();

    void write(const char* text) override;
    const std::string& getFileName() const { return fileName; }

private:
    void reportFailure(int error);

    bool truncateOnFirstWrite;
    bool failureReported = false;
    std::string fileName;
};
