#pragma once

#include "base/io/FileArchive.h"
#include "base/io/IFileLoader.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

// Serves files from archives that stand for folders: "data/maps/x.y3d" may come from
// "data.bka", "data.zip", "data/maps.bka" and so on (the shallowest archive holding the
// entry wins; an encrypted archive wins over a ZIP archive of the same name). Files
// directly in the base folder are never served from an archive, and only reading is served.
// A loader confined to the owned folders (FileConfinement) opens only archives that lie
// inside them (findReadablePlace), from the place it found.
class ArchiveFileLoader : public IFileLoader {
public:
    // baseDirectory ends in '/'; relative paths are joined to it.
    ArchiveFileLoader(const char* baseDirectory, u32 priority,
                      FileConfinement confinement = FileConfinement::Anywhere);

    File* openFile(const char* path, FileMode mode, bool isAbsolute) override;
    // Forgets (and closes, once no request still uses it) the cached archive that the path
    // names: "data.bka", "data.zip" or any other three-letter extension all name "data".
    void releaseFile(const char* path, bool isAbsolute) override;
    bool fileExists(const char* path, bool isAbsolute) override;
    bool getArchiveInfo(const char* path, bool isAbsolute, u32& first, u32& kind,
                        u64& value) override;
    // True when an archive that could hold the path lies outside the owned folders.
    bool refusesToRead(const char* path, bool isAbsolute) override;

    // The archive that serves the path; with a file output, the opened entry is stored
    // there. Null when no archive holds it.
    std::shared_ptr<FileArchive> findArchive(const char* path, FileMode mode, bool isAbsolute,
                                             File** file);

private:
    // The cached archive for a prefix; the prefix is probed on first use, and a prefix
    // without archive is remembered as null.
    std::shared_ptr<FileArchive> lookupArchive(const std::string& prefix);
    std::unique_ptr<FileArchive> probeArchive(const std::string& prefix) const;
    // The place to open the archive file at, or empty when there is no file to open there.
    std::string archivePlace(const std::string& file) const;

    std::string baseDirectory;
    FileConfinement confinement;
    // Byte-wise ordered, so prefixes differing in case are different archives. Archives are
    // shared with the requests that use them, so that a release while another thread reads
    // from the archive only drops the cache's hold.
    std::map<std::string, std::shared_ptr<FileArchive>> archiveCache;
    std::mutex cacheLock;
};
