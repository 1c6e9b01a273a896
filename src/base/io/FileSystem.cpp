/*
 * Passes each request to the loaders in ascending priority; for opening and lookups the first one
 * that succeeds ends the search. When none serves a read, a second pass asks whether a loader
 * refused the path, and only then is it logged. The text functions are built on openFile and own
 * the file it returns. The loader list is not locked, so loaders have to be added before other
 * threads use it.
 */
#include "base/io/FileSystem.h"

#include "base/io/File.h"
#include "base/io/OwnedFolders.h"

#include <algorithm>
#include <climits>

bool isAbsolutePath(const char* path) {
    if (path[0] == '\0') return false;
    // For a one-character path, path[1] is the terminator, so these tests stay inside the string.
    return path[0] == '/' || path[1] == ':' || (path[0] == '\\' && path[1] == '\\');
}

FileSystem& FileSystem::getInstance() {
    static FileSystem instance;
    // The comma expression lets a static initialiser make the call, so the registration runs once,
    // after instance is constructed, even when several threads arrive together.
    [[maybe_unused]] static const bool registered = (ITextFileStore::setCurrent(&instance), true);
    return instance;
}

FileSystem::~FileSystem() {
    // A vector promises no order for destroying its elements, so they are released one by one
    // here, lowest priority value first.
    for (auto& loader : loaders) loader.reset();
}

void FileSystem::addFileLoader(std::unique_ptr<IFileLoader> loader) {
    loaders.push_back(std::move(loader));
    // Sorting on every addition keeps the list ready for use. Adding a loader of priority 10 to a
    // list of 10 and 20 puts it between them.
    std::stable_sort(loaders.begin(), loaders.end(), [](const auto& a, const auto& b) {
        return a->getPriority() < b->getPriority();
    });
}

File* FileSystem::openFile(const char* path, FileMode mode, ReadRefusal refusal) {
    const bool absolute = isAbsolutePath(path);
    for (const auto& loader : loaders) {
        if (File* const file = loader->openFile(path, mode, absolute)) return file;
    }
    // Unknown modes open for reading, so the test excludes the two writing modes instead of naming
    // FileModeRead.
    if (mode != FileModeWrite && mode != FileModeAppend) reportRefusal(path, absolute, refusal);
    return nullptr;
}

bool FileSystem::fileExists(const char* path, ReadRefusal refusal) {
    const bool absolute = isAbsolutePath(path);
    if (std::any_of(loaders.begin(), loaders.end(),
                    [&](const auto& loader) { return loader->fileExists(path, absolute); }))
        return true;
    reportRefusal(path, absolute, refusal);
    return false;
}

void FileSystem::reportRefusal(const char* path, bool isAbsolute, ReadRefusal refusal) const {
    if (refusal == ReadRefusal::Logged &&
        std::any_of(loaders.begin(), loaders.end(),
                    [&](const auto& loader) { return loader->refusesToRead(path, isAbsolute); }))
        logOutsideRead(path);
}

void FileSystem::releaseFile(const char* path) {
    const bool absolute = isAbsolutePath(path);
    // Unlike the lookups, this does not stop early: every loader is told to release the path.
    for (const auto& loader : loaders) loader->releaseFile(path, absolute);
}

bool FileSystem::getArchiveInfo(const char* path, u32& first, u32& kind, u64& value) {
    const bool absolute = isAbsolutePath(path);
    if (std::any_of(loaders.begin(), loaders.end(), [&](const auto& loader) {
            return loader->getArchiveInfo(path, absolute, first, kind, value);
        }))
        return true;
    reportRefusal(path, absolute, ReadRefusal::Logged);
    return false;
}

bool FileSystem::readText(const char* path, std::string& text) {
    const std::unique_ptr<File> file(openFile(path, FileModeRead));
    if (!file || !file->isOpen()) return false;
    // The size can be -1, which as an unsigned length would be enormous; the clamp makes it an
    // empty text.
    text.assign(static_cast<std::size_t>(std::max(file->getSize(), 0)), '\0');
    const i32 got = text.empty() ? 0 : file->read(text.data(), static_cast<i32>(text.size()));
    // A short or failed read keeps what arrived.
    text.resize(static_cast<std::size_t>(std::clamp<i32>(got, 0, static_cast<i32>(text.size()))));
    return true;
}

// The file replaces the previous one only at close, and only when every byte arrived.
bool FileSystem::writeText(const char* path, std::string_view text) {
    const std::unique_ptr<File> file(openFile(path, FileModeWrite));
    bool written = file && file->isOpen();
    // A write takes an i32 count, so long texts go in pieces: 3,000,000,000 bytes become
    // 2,147,483,647 and then 852,516,353. An empty text skips the loop and still makes an empty
    // file.
    while (written && !text.empty()) {
        const i32 count = static_cast<i32>(std::min<std::size_t>(text.size(), INT_MAX));
        written = file->write(text.data(), count) == count;
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    // close() stands first so that it runs after a failed write too; the other order would skip
    // it.
    if (file) written = file->close() && written;
    return written;
}
