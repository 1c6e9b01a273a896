#include "base/io/FileSystem.h"

#include <algorithm>

bool isAbsolutePath(const char* path) {
    if (path[0] == '\0') return false;
    return path[0] == '/' || path[1] == ':' || (path[0] == '\\' && path[1] == '\\');
}

FileSystem& FileSystem::getInstance() {
    static FileSystem instance;
    return instance;
}

FileSystem::~FileSystem() {
    for (auto& loader : loaders) loader.reset();
}

void FileSystem::addFileLoader(std::unique_ptr<IFileLoader> loader) {
    loaders.push_back(std::move(loader));
    std::stable_sort(loaders.begin(), loaders.end(), [](const auto& a, const auto& b) {
        return a->getPriority() < b->getPriority();
    });
}

File* FileSystem::openFile(const char* path, FileMode mode) {
    const bool absolute = isAbsolutePath(path);
    for (const auto& loader : loaders) {
        if (File* const file = loader->openFile(path, mode, absolute)) return file;
    }
    return nullptr;
}

bool FileSystem::fileExists(const char* path) {
    const bool absolute = isAbsolutePath(path);
    return std::any_of(loaders.begin(), loaders.end(),
                       [&](const auto& loader) { return loader->fileExists(path, absolute); });
}

void FileSystem::releaseFile(const char* path) {
    const bool absolute = isAbsolutePath(path);
    for (const auto& loader : loaders) loader->releaseFile(path, absolute);
}

bool FileSystem::getArchiveInfo(const char* path, u32& first, u32& kind, u64& value) {
    const bool absolute = isAbsolutePath(path);
    return std::any_of(loaders.begin(), loaders.end(), [&](const auto& loader) {
        return loader->getArchiveInfo(path, absolute, first, kind, value);
    });
}
