#pragma once

// Writes encrypted data archives (".bka") for tests, with either cipher scheme and with the
// current archive keys. Fields can be forced to hostile values before encryption.

#include "base/util/Types.h"

#include <optional>
#include <string>
#include <vector>

constexpr u32 kBkaAesVersion = 0x50001;
constexpr u32 kBkaDesVersion = 0x50002;

struct BkaEntry {
    std::string name;
    std::string content;
    u32 kind = 1;
    // Forced values of the directory fields; by default they describe the content.
    std::optional<u32> storedSize;
    std::optional<u32> size;
    std::optional<u32> dataOffset;
    bool unterminatedName = false; // fill the whole name field without a zero byte
};

inline BkaEntry bkaEntry(std::string name, std::string content, u32 kind = 1) {
    BkaEntry entry;
    entry.name = std::move(name);
    entry.content = std::move(content);
    entry.kind = kind;
    return entry;
}

struct BkaArchive {
    u32 version = kBkaAesVersion;
    std::vector<BkaEntry> entries;
    std::optional<u32> count; // forced entry count in the header
};

// The archive's bytes: a 512-byte header, the directory, then every entry's data in order.
std::vector<u8> packBka(const BkaArchive& archive);
bool writeBka(const std::string& path, const BkaArchive& archive);
