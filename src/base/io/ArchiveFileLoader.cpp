/*
 * Serves a path from an archive that stands for one of its leading folders, with the rest of the
 * path as the entry name. Opening, existence and info requests go through findArchive, which walks
 * the prefixes and asks lookupArchive about each. lookupArchive answers from the cache and fills
 * it through probeArchive, remembering misses as null. Threads share the cache under cacheLock.
 * refusesToRead walks the same prefixes but judges only where the archive files lie, without
 * opening them.
 */
#include "base/io/ArchiveFileLoader.h"

#include "base/io/ArchiveKeys.h"
#include "base/io/CryptoFileArchive.h"
#include "base/io/FileUtil.h"
#include "base/io/OwnedFolders.h"
#include "base/io/PathUtil.h"
#include "base/io/ZIPFileArchive.h"

#include <cstring>
#include <vector>

namespace {

// An archive object that did not open is destroyed here, so the callers deal with null or an open
// archive.
std::unique_ptr<FileArchive> keepIfOpen(std::unique_ptr<FileArchive> archive) {
    return archive->isOpen() ? std::move(archive) : nullptr;
}

// Calls visit with every prefix of path that an archive may stand for (joined to base when
// the path is relative) and the entry name behind it, shallowest first, until visit answers
// true; whether one did.
template <typename Visit>
bool visitArchivePrefixes(const std::string& base, const char* path, bool isAbsolute,
                          const Visit& visit) {
    const std::string normalized = normalizePath(path);

    // Start of every piece between '/' separators; empty pieces count.
    std::vector<std::size_t> starts{0};
    // For "data/maps/x.y3d" the starts become 0, 5 and 10.
    for (std::size_t i = 0; i < normalized.size(); ++i) {
        if (normalized[i] == '/') starts.push_back(i + 1);
    }
    std::string prefix = isAbsolute ? std::string() : base;
    // The last piece is the entry's own name and does not become a prefix: starts 0, 5 and 10 give
    // "data" with "maps/x.y3d", then "data/maps" with "x.y3d". A path without '/' has one start,
    // so nothing is visited.
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        // The first piece gets no separator because base already ends in '/'.
        if (i > 0) prefix += '/';
        prefix.append(normalized, starts[i], starts[i + 1] - 1 - starts[i]);
        if (visit(prefix, normalized.c_str() + starts[i + 1])) return true;
    }
    return false;
}

// An archive file is there, and it lies outside the owned folders.
bool liesOutside(const std::string& file) {
    return getPathType(file) == PathTypeFile &&
           findReadablePlace(file).kind == FilePlaceKind::Outside;
}

} // namespace

ArchiveFileLoader::ArchiveFileLoader(const char* directory, u32 loaderPriority,
                                     FileConfinement confinement)
    : baseDirectory(directory), confinement(confinement) {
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
    // Holding the shared pointer keeps the archive alive through getInfo even if another thread
    // releases it meanwhile.
    const auto archive = findArchive(path, FileModeRead, isAbsolute, nullptr);
    return archive != nullptr && archive->getInfo(first, kind, value);
}

void ArchiveFileLoader::releaseFile(const char* path, bool isAbsolute) {
    const std::size_t length = std::strlen(path);
    // Needs a dot, three characters after it and something in front: "data.bka" has length 8 and
    // its dot at 4, which leaves "data".
    if (length <= 4 || path[length - 4] != '.') return;
    std::string key = normalizePath(std::string(path, length - 4));
    // The key must be built as visitArchivePrefixes builds its prefixes, or the lookup below
    // misses.
    if (!isAbsolute) key.insert(0, baseDirectory);

    std::shared_ptr<FileArchive> released;
    {
        const std::lock_guard<std::mutex> guard(cacheLock);
        const auto found = archiveCache.find(key);
        if (found == archiveCache.end()) return;
        released = std::move(found->second);
        // Erasing a remembered null matters too: the next request probes the disk again and can
        // find an archive added since.
        archiveCache.erase(found);
    }
    // Closed here, outside the lock, unless a request still holds it.
}

std::shared_ptr<FileArchive> ArchiveFileLoader::findArchive(const char* path, FileMode mode,
                                                            bool isAbsolute, File** file) {
    if (mode != FileModeRead) return nullptr;
    std::shared_ptr<FileArchive> found;
    visitArchivePrefixes(baseDirectory, path, isAbsolute,
                         [&](const std::string& prefix, const char* entry) {
                             auto archive = lookupArchive(prefix);
                             // A missing archive or entry does not end the walk; the deeper
                             // prefixes are still tried.
                             if (archive == nullptr) return false;
                             if (file != nullptr) {
                                 *file = archive->openFile(entry);
                                 if (*file == nullptr) return false;
                             } else if (!archive->fileExists(entry)) {
                                 return false;
                             }
                             found = std::move(archive);
                             return true;
                         });
    return found;
}

bool ArchiveFileLoader::refusesToRead(const char* path, bool isAbsolute) {
    if (confinement == FileConfinement::Anywhere) return false;
    return visitArchivePrefixes(
        baseDirectory, path, isAbsolute, [](const std::string& prefix, const char*) {
            // Either file lying outside is enough, even when the other one lies inside.
            return liesOutside(prefix + ".bka") || liesOutside(prefix + ".zip");
        });
}

std::shared_ptr<FileArchive> ArchiveFileLoader::lookupArchive(const std::string& prefix) {
    // The lock is held while probing, so two threads asking for the same new prefix cannot both
    // open its archive.
    const std::lock_guard<std::mutex> guard(cacheLock);
    const auto found = archiveCache.find(prefix);
    if (found != archiveCache.end()) return found->second;
    return archiveCache.emplace(prefix, probeArchive(prefix)).first->second;
}

std::string ArchiveFileLoader::archivePlace(const std::string& file) const {
    if (confinement == FileConfinement::Anywhere)
        return getPathType(file) == PathTypeFile ? file : std::string();
    FilePlace place = findReadablePlace(file);
    // The type is tested on the resolved place, the one that gets opened, so a folder named like
    // an archive is turned down.
    const bool openable =
        place.kind == FilePlaceKind::Inside && getPathType(place.real) == PathTypeFile;
    return openable ? std::move(place.real) : std::string();
}

std::unique_ptr<FileArchive> ArchiveFileLoader::probeArchive(const std::string& prefix) const {
    const std::string bka = archivePlace(prefix + ".bka");
    if (!bka.empty()) {
        // The keys are fetched at probe time. Changing them later does not affect a prefix already
        // cached, found or null, until it is released.
        const ArchiveKeys keys = getArchiveKeys();
        auto archive = keepIfOpen(std::make_unique<CryptoFileArchive>(
            keys.keyString.c_str(), bka.c_str(), keys.keyWords[0], keys.keyWords[1]));
        // An encrypted archive that does not open falls through to the ZIP archive of the same
        // name.
        if (archive != nullptr) return archive;
    }
    const std::string zip = archivePlace(prefix + ".zip");
    if (!zip.empty()) return keepIfOpen(std::make_unique<ZIPFileArchive>(zip.c_str()));
    return nullptr;
}
