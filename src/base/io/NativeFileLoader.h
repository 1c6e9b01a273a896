#pragma once

#include "base/io/IFileLoader.h"

#include <string>

// Serves files from one folder on disk. Paths may use '\\' or '/' separators. A path that
// does not exist as written is looked up again without regard to case (see
// CaseInsensitivePath.h), as game data made on Windows expects.
//
// Writing and appending stay inside the program's folders: a relative path that climbs out
// of the base folder through "..", or an absolute path outside both the base folder and the
// owned folders (OwnedFolders.h), is refused with an error line in the log. A loader
// confined to the owned folders (FileConfinement) also refuses a write whose folder really
// lies outside them, and reads only what findReadablePlaceNoCase admits, from the place it
// found.
class NativeFileLoader : public IFileLoader {
public:
    // baseDirectory ends in '/'; relative paths are appended to it as they stand.
    explicit NativeFileLoader(const std::string& baseDirectory,
                              FileConfinement confinement = FileConfinement::Anywhere);

    File* openFile(const char* path, FileMode mode, bool isAbsolute) override;
    void releaseFile(const char* path, bool isAbsolute) override;
    // True only for a regular file.
    bool fileExists(const char* path, bool isAbsolute) override;
    bool getArchiveInfo(const char* path, bool isAbsolute, u32& first, u32& kind,
                        u64& value) override;
    bool refusesToRead(const char* path, bool isAbsolute) override;

    const std::string& getBaseDirectory() const { return baseDirectory; }

private:
    bool isConfined() const { return confinement == FileConfinement::OwnedFolders; }
    std::string fullPath(const char* path, bool isAbsolute) const;

    bool mayWrite(const char* path, bool isAbsolute, const std::string& full) const;
    File* openForReading(const std::string& full) const;
    // Whether a confined loader may write at target, the place findWriteTarget found.
    bool staysWhereItWrites(const std::string& target) const;
    static std::string findWriteTarget(const std::string& full);

    std::string baseDirectory;
    FileConfinement confinement;
};
