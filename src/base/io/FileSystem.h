#pragma once

#include "base/core/ITextFileStore.h"
#include "base/io/IFileLoader.h"

#include <memory>
#include <vector>

// True for a path with a drive letter ("C:..."), a network path ("\\\\server...") or, on
// this platform, a path from the root ("/...").
bool isAbsolutePath(const char* path);

// Whether a read that a loader refuses (IFileLoader::refusesToRead) is logged: Quiet for
// the variants of a name that a load tries before the name itself.
enum class ReadRefusal : u32 { Logged, Quiet };

// The process-wide list of file loaders, asked in ascending priority. Loaders are added
// during start-up, before other threads open files; afterwards the list is only read. A read
// that no loader serves and some loader refuses is logged once (logOutsideRead).
class FileSystem : public ITextFileStore {
public:
    // Made on first use, and then the current text file store.
    static FileSystem& getInstance();

    FileSystem() = default;
    ~FileSystem() override; // deletes the loaders in list order
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // Takes ownership; loaders of equal priority keep the order in which they were added.
    void addFileLoader(std::unique_ptr<IFileLoader> loader);

    File* openFile(const char* path, FileMode mode, ReadRefusal refusal = ReadRefusal::Logged);
    bool fileExists(const char* path, ReadRefusal refusal = ReadRefusal::Logged);
    void releaseFile(const char* path);
    bool getArchiveInfo(const char* path, u32& first, u32& kind, u64& value);

    bool readText(const char* path, std::string& text) override;
    bool writeText(const char* path, std::string_view text) override;

private:
    void reportRefusal(const char* path, bool isAbsolute, ReadRefusal refusal) const;

    std::vector<std::unique_ptr<IFileLoader>> loaders;
};
