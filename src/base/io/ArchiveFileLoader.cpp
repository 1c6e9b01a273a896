#include "base/io/ArchiveFileLoader.h"

#include "base/io/ArchiveKeys.h"
#include "base/io/CryptoFileArchive.h"
#include "base/io/FileUtil.h"
#include "base/io/PathUtil.h"
#include "base/io/ZIPFileArchive.h"

#include <cstring>
#include <vector>

namespace {

std::unique_ptr<FileArchive> keepIfOpen(std::unique_ptr<FileArchive> archive) {
    return archive->isOpen() ? std::move(archive) : nullptr;
}

} // namespace

ArchiveFileLoader::ArchiveFileLoader(const char* directory, u32 loaderPriority)
    : baseDirectory(directory) {
    priority = loaderPriority;
}

File* ArchiveFileLoader::openFile(const char* path, FileMode mode, bool isAbsolute) {
    if (mode != FileModeRead) return nullptr;
    File* file = nullptr;
    findArchive(path, mode, isAbsolute, &file);
    return file;
}

bool ArchiveFileLoader::fileExists(const char* path, bool isAbsolute) {
    return findArchive(path, FileModeRead, isAbsolute, nullptr) != nullptr;
}

bool ArchiveFileLoader::getArchiveInfo(const char* path, bool isAbsolute, u32& first, u32& kind,
                                       u64& value) {
    const auto archive = findArchive(path, FileModeRead, isAbsolute, nullptr);
    return archive != nullptr && archive->getInfo(first, kind, value);
}

void ArchiveFileLoader::releaseFile(const char* path, bool isAbsolute) {
    const std::size_t length = std::strlen(path);
    if (length <= 4 || path[length - 4] != '.') return;
    std::string key = normalizePath(std::string(path, length - 4));
    if (!isAbsolute) key.insert(0, baseDirectory);

    std::shared_ptr<FileArchive> released;
    {
        const std::lock_guard<std::mutex> guard(cacheLock);
        const auto found = archiveCache.find(key);
        if (found == archiveCache.end()) return;
        released = std::move(found->second);
        archiveCache.erase(found);
    }
    // Closed here, outside the lock, unless a request still holds it.
}

std::shared_ptr<FileArchive> ArchiveFileLoader::findArchive(const char* path, FileMode mode,
                                                            bool isAbsolute, File** file) {
    if (mode != FileModeRead) return nullptr;
    const std::string normalized = normalizePath(path);

    // Start of every piece between '/' separators; empty pieces count.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < normalized.size(); ++i) {
        if (normalized[i] == '/') starts.push_back(i + 1);
    }
    if (starts.size() < 2) return nullptr;

    std::string prefix = isAbsolute ? std::string() : baseDirectory;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        if (i > 0) prefix += '/';
        prefix.append(normalized, starts[i], starts[i + 1] - 1 - starts[i]);
        auto archive = lookupArchive(prefix);
        if (archive == nullptr) continue;

        const char* const entry = normalized.c_str() + starts[i + 1];
        if (file != nullptr) {
            *file = archive->openFile(entry);
            if (*file != nullptr) return archive;
        } else if (archive->fileExists(entry)) {
            return archive;
        }
    }
    return nullptr;
}

std::shared_ptr<FileArchive> ArchiveFileLoader::lookupArchive(const std::string& prefix) {
    const std::lock_guard<std::mutex> guard(cacheLock);
    const auto found = archiveCache.find(prefix);
    if (found != archiveCache.end()) return found->second;
    return archiveCache.emplace(prefix, probeArchive(prefix)).first->second;
}

std::unique_ptr<FileArchive> ArchiveFileLoader::probeArchive(const std::string& prefix) {
    const std::string bka = prefix + ".bka";
    if (getPathType(bka) == PathTypeFile) {
        const ArchiveKeys keys = getArchiveKeys();
        auto archive = keepIfOpen(std::make_unique<CryptoFileArchive>(
            keys.keyString.c_str(), bka.c_str(), keys.keyWords[0], keys.keyWords[1]));
        if (archive != nullptr) return archive;
    }
    const std::string zip = prefix + ".zip";
    if (getPathType(zip) == PathTypeFile)
        return keepIfOpen(std::make_unique<ZIPFileArchive>(zip.c_str()));
    return nullptr;
}
