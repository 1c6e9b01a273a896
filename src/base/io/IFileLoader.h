#pragma once

#include "base/io/File.h"

// Where a loader that reaches the disk may read and write. Anywhere: reads go wherever a
// path leads, and writes stay inside the program's folders by the path's text.
// OwnedFolders, as the game program's loaders are made: reads and writes stay inside the
// owned folders (OwnedFolders.h) by the path's text and by the place the system resolves it
// to, and the loader opens that place.
enum class FileConfinement : u32 { Anywhere, OwnedFolders };

// One source of files in the file system's loader list: a folder or a set of archives.
class IFileLoader {
public:
    static constexpr u32 DefaultPriority = 10;

    virtual ~IFileLoader() = default;

    // A new open file that the caller owns, or null.
    virtual File* openFile(const char* path, FileMode mode, bool isAbsolute) = 0;
    // Drops whatever the loader keeps open on the file (before it is deleted or replaced).
    virtual void releaseFile(const char* path, bool isAbsolute) = 0;
    virtual bool fileExists(const char* path, bool isAbsolute) = 0;
    // Fills the outputs with the archive record of the archive holding the path; false
    // (outputs untouched) when the loader has no such record.
    virtual bool getArchiveInfo(const char* path, bool isAbsolute, u32& first, u32& kind,
                                u64& value) = 0;
    // Whether the loader does not read the path because it lies outside the folders the
    // loader may read (FileConfinement::OwnedFolders); most loaders refuse nothing.
    virtual bool refusesToRead(const char*, bool) { return false; }

    u32 getPriority() const { return priority; }

protected:
    u32 priority = DefaultPriority; // lower values are asked first
};
