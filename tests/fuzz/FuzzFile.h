#pragma once

// The fuzzers hand the archive readers a path: each input is written to one scratch file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline const std::string& fuzzFilePath(const char* suffix) {
    static const std::string path = [suffix] {
        std::string pattern = "/tmp/brennick-fuzz-XXXXXX";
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
