/*
 * Serves files out of the loader's map from path to content. Opening for reading hands out a
 * MemoryBufferedFile over a copy of the entry, while opening for writing hands out a
 * CollectingFile that touches the map only when it closes. Keys hold the whole path, prefix
 * included, so a test looks up "memory/a.xml" and not "a.xml".
 */
#include "support/MemoryFileLoader.h"

#include "base/io/FileSystem.h"
#include "base/io/MemoryBufferedFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Collects what is written and hands it to the loader's map at close.
class CollectingFile : public File {
public:
    // The limit and the close failure are copied here, so changing them on the loader leaves open
    // files alone. The loader itself is kept by reference and must outlive the file.
    CollectingFile(MemoryFileLoader& loader, std::string path)
        : loader(loader), path(std::move(path)), limit(loader.writeLimit),
          failClose(loader.failClose) {
        mode = FileModeWrite;
        open = true;
    }
    ~CollectingFile() override { close(); }

    i32 read(void*, i32) override { return -1; }
    i32 write(const void* buffer, i32 count) override {
        if (!open || count < 0) return -1;
        // With a limit of 10 and 8 bytes held, a write of 5 stores 2, returns 2 and marks the file
        // failed for good.
        const std::size_t room = limit - std::min(limit, bytes.size());
        const std::size_t n = std::min(room, static_cast<std::size_t>(count));
        bytes.append(static_cast<const char*>(buffer), n);
        failed = failed || n != static_cast<std::size_t>(count);
        return static_cast<i32>(n);
    }
    i32 seek(i32) override { return -1; }
    i32 getSize() override { return static_cast<i32>(bytes.size()); }
    bool isEof() override { return true; }
    u64 getModificationTime() override { return 0; }
    bool hasError() override { return failed; }
    bool close() override {
        if (!open) return false;
        // Cleared first, so the destructor's close after an explicit one stores nothing again.
        open = false;
        if (failed || failClose) return false;
        loader.files[path] = std::move(bytes);
        return true;
    }

private:
    MemoryFileLoader& loader;
    std::string path;
    std::string bytes;
    std::size_t limit;
    bool failClose;
    bool failed = false;
};

} // namespace

MemoryFileLoader::MemoryFileLoader(std::string prefix, u32 loaderPriority)
    : prefix(std::move(prefix)) {
    priority = loaderPriority;
}

MemoryFileLoader& MemoryFileLoader::global() {
    static MemoryFileLoader* const loader = [] {
        auto owned = std::make_unique<MemoryFileLoader>("memory/");
        MemoryFileLoader* const raw = owned.get();
        FileSystem::getInstance().addFileLoader(std::move(owned));
        return raw;
    }();
    return *loader;
}

bool MemoryFileLoader::serves(const char* path) const {
    return std::strncmp(path, prefix.c_str(), prefix.size()) == 0;
}

File* MemoryFileLoader::openFile(const char* path, FileMode mode, bool) {
    if (!serves(path)) return nullptr;
    if (mode == FileModeWrite) return new CollectingFile(*this, path);
    if (mode == FileModeAppend) return nullptr;
    const auto found = files.find(path);
    if (found == files.end()) return nullptr;
    const std::string& content = found->second;
    // The reader gets its own copy, so a later write to the same path does not disturb it.
    auto block = std::make_unique<u8[]>(content.size());
    std::memcpy(block.get(), content.data(), content.size());
    return new MemoryBufferedFile(std::move(block), static_cast<u32>(content.size()));
}

bool MemoryFileLoader::fileExists(const char* path, bool) {
    return serves(path) && files.count(path) != 0;
}
