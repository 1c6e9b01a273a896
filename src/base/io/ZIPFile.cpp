#include "base/io/ZIPFile.h"

#include "base/core/Log.h"

#include <limits>

namespace {

// Deflate cannot expand its input more than 1032:1; the allowance covers tiny streams.
constexpr u64 kDeflateMaxRatio = 1032;
constexpr u64 kDeflateAllowance = 4096;

// Refuses a header whose uncompressed size the stored bytes cannot produce or that the
// i32 sizes of a file cannot express, before a block of that size is allocated.
bool isPlausibleSize(const unz_file_info64& info) {
    if (info.uncompressed_size > static_cast<u64>(std::numeric_limits<i32>::max())) return false;
    if (info.compression_method == 0) return info.uncompressed_size == info.compressed_size;
    return info.uncompressed_size <= info.compressed_size * kDeflateMaxRatio + kDeflateAllowance;
}

void logDamagedEntry(const char* name, const char* what) {
    Log::getInstance()
        .writeText("Error: ZIP entry '")
        .writeText(name)
        .writeText("' ")
        .writeText(what)
        .writeText("\n");
}

} // namespace

ZIPFile::ZIPFile(unzFile reader) : ZIPFile(readCurrentEntry(reader)) {}

ZIPFile::ZIPFile(Content content) : MemoryBufferedFile(std::move(content.data), content.size) {}

ZIPFile::Content ZIPFile::readCurrentEntry(unzFile reader) {
    unz_file_info64 info;
    char name[ZIPFile::NameLimit];
    if (unzGetCurrentFileInfo64(reader, &info, name, sizeof(name), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return {};
    name[ZIPFile::NameLimit - 1] = '\0'; // a longer name is cut short, only for the log
    if ((info.flag & 1) != 0) return {}; // encrypted: there is no password
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) return {};
    if (!isPlausibleSize(info)) {
        logDamagedEntry(name, "has an impossible size");
        return {};
    }
    if (unzOpenCurrentFile(reader) != UNZ_OK) return {};

    const auto size = static_cast<u32>(info.uncompressed_size);
    auto data = std::make_unique_for_overwrite<u8[]>(size);
    const int got = size > 0 ? unzReadCurrentFile(reader, data.get(), size) : 0;
    const int closed = unzCloseCurrentFile(reader);
    if (got != static_cast<int>(size)) return {};
    if (closed == UNZ_CRCERROR) {
        logDamagedEntry(name, "fails its CRC check");
        return {};
    }
    return {std::move(data), size};
}
