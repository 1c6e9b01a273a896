#pragma once

// The fuzzers hand the file readers a path: each input is written to one scratch file, or
// served from memory through the file system.

#include "base/io/FileSystem.h"
#include "base/io/MemoryBufferedFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The folder for scratch files: $TMPDIR (which the replay of the test build sets to a folder
// of each run's own) or /tmp.
inline std::string fuzzScratchFolder() {
    const char* const folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

inline const std::string& fuzzFilePath(const char* suffix) {
    static const std::string path = [suffix] {
        std::string pattern = fuzzScratchFolder() + "/brennick-fuzz-XXXXXX";
        pattern += suffix;
        const int descriptor =
            mkstemps(pattern.data(), static_cast<int>(std::string(suffix).size()));
        if (descriptor >= 0) close(descriptor);
        return pattern;
    }();
    return path;
}

inline void writeFuzzFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
}

// Serves the current input under one file name through the file system.
class FuzzInputLoader : public IFileLoader {
public:
    explicit FuzzInputLoader(const char* name) : name(name) {}

    File* openFile(const char* path, FileMode mode, bool) override {
        if (mode != FileModeRead || std::strcmp(path, name) != 0) return nullptr;
        auto copy = std::make_unique<u8[]>(input.size() + 1);
        if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
        return new MemoryBufferedFile(std::move(copy), static_cast<u32>(input.size()));
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char* path, bool) override { return std::strcmp(path, name) == 0; }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }

    std::vector<u8> input;

private:
    const char* name;
};

// The loader of this fuzzer, added to the file system on first use.
inline FuzzInputLoader& fuzzInputLoader(const char* name) {
    static FuzzInputLoader* const instance = [name] {
        auto owned = std::make_unique<FuzzInputLoader>(name);
        FuzzInputLoader* const raw = owned.get();
        FileSystem::getInstance().addFileLoader(std::move(owned));
        return raw;
    }();
    return *instance;
}
