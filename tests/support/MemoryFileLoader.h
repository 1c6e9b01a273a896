#pragma once

#include "base/io/IFileLoader.h"

#include <map>
#include <string>

// A file loader over files held in memory, for tests of code that reads and writes through
// the file system. It serves only paths that begin with its prefix, so it can sit in the
// process-wide loader list beside other loaders. A written file replaces the stored one
// at close, and only when every write succeeded, as the native files do.
class MemoryFileLoader : public IFileLoader {
public:
    explicit MemoryFileLoader(std::string prefix, u32 loaderPriority = 0);

    // The loader registered once in FileSystem::getInstance(), serving "memory/...".
    static MemoryFileLoader& global();

    File* openFile(const char* path, FileMode mode, bool isAbsolute) override;
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char* path, bool isAbsolute) override;
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }

    std::map<std::string, std::string> files;
    // Files written from now on accept this many bytes in all; later writes come up short.
    std::size_t writeLimit = std::string::npos;
    // Files written from now on report failure at close (and store nothing).
    bool failClose = false;

private:
    bool serves(const char* path) const;

    std::string prefix;
};
