#pragma once

#include "base/io/File.h"

// One opened archive: a ZIP file or an encrypted data archive. Names inside an archive are
// relative paths with '/' separators and no leading '/'.
class FileArchive {
public:
    virtual ~FileArchive() = default;

    FileArchive(const FileArchive&) = delete;
    FileArchive& operator=(const FileArchive&) = delete;

    virtual bool isOpen() const = 0;
    // A new open file that the caller owns, or null.
    virtual File* openFile(const char* name) = 0;
    virtual bool fileExists(const char* name) const = 0;
    // The archive information record; false (outputs untouched) when there is none.
    virtual bool getInfo(u32& first, u32& kind, u64& value) const = 0;

protected:
    FileArchive() = default;
};
