#pragma once

#include "base/io/File.h"

#include <cstdio>
#include <string>

// A file on disk over a C stdio stream. Reading and appending work on the file itself; a
// file opened with FileModeWrite is written to a hidden temporary file beside it, which
// replaces the file at close only when every write succeeded.
class NativeFile : public File {
public:
    NativeFile(const char* path, FileMode mode);
    ~NativeFile() override;

    i32 read(void* buffer, i32 count) override;
    // Flushes after every write; a failed flush counts as a failed write (-1).
    i32 write(const void* buffer, i32 count) override;
    // 0 on success, non-zero on failure.
    i32 seek(i32 position) override;
    // The size without moving the position; -1 for a size beyond the i32 range.
    i32 getSize() override;
    i64 getSize64() override;
    bool isEof() override;
    // Of the file at the path (for a file being written: the one it will replace).
    u64 getModificationTime() override;
    bool hasError() override;
    bool close() override;

    const std::string& getPath() const { return path; }

private:
    bool usable() const { return open && stream != nullptr; }
    void openInPlace(int flags, const char* streamMode);
    void openForReplacing();
    bool finishReplacing(bool written);

    FILE* stream = nullptr;
    std::string path;
    std::string replacedPath;  // FileModeWrite: the file that close replaces
    std::string temporaryPath; // only while a FileModeWrite file is open
    bool writeFailed = false;
};
