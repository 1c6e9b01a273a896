/*
 * Builds an archive in memory from a plain header, one directory of fixed-size records and the
 * contents, each encrypted on its own, and can write the result to disk. The directory is filled
 * in the clear while the contents are encrypted, because a record holds its content's encrypted
 * size and position; it is then encrypted as a whole. Values forced by the caller change only the
 * written fields, not where the bytes are placed.
 */
#include "support/BkaPacker.h"

#include "support/ArchiveCipherWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kRecordSize = 512;
constexpr std::size_t kNameOffset = 40;
constexpr std::size_t kNameSize = 472;

// The lowest byte goes first: 0x50001 is stored as 01 00 05 00.
void putLittleEndian32(std::vector<u8>& bytes, std::size_t at, u32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<u8>(value >> (8 * i));
}

} // namespace

std::vector<u8> packBka(const BkaArchive& archive) {
    const std::size_t count = archive.entries.size();
    std::vector<u8> header(kHeaderSize, 0);
    putLittleEndian32(header, 96, 0x424b4131); // unexamined
    putLittleEndian32(header, 100, archive.version);
    putLittleEndian32(header, 104, archive.count.value_or(static_cast<u32>(count)));

    std::vector<u8> directory(count * kRecordSize, 0);
    std::vector<u8> data;
    // Offsets count from the start of the archive: two entries take a 1024-byte directory, so the
    // first content lies at 1536. This relies on encryption keeping the directory's length.
    std::size_t offset = kHeaderSize + directory.size();
    for (std::size_t i = 0; i < count; ++i) {
        const BkaEntry& entry = archive.entries[i];
        const std::vector<u8> stored =
            encryptForVersion(archive.version, {entry.content.begin(), entry.content.end()}, true);
        const std::size_t record = i * kRecordSize;
        putLittleEndian32(directory, record, entry.kind);
        putLittleEndian32(directory, record + 8,
                          entry.storedSize.value_or(static_cast<u32>(stored.size())));
        putLittleEndian32(directory, record + 16,
                          entry.size.value_or(static_cast<u32>(entry.content.size())));
        putLittleEndian32(directory, record + 24,
                          entry.dataOffset.value_or(static_cast<u32>(offset)));
        u8* const name = directory.data() + record + kNameOffset;
        if (entry.unterminatedName) {
            std::memset(name, 'n', kNameSize);
        } else {
            // At most 471 bytes are copied, so the zero-filled record still ends a longer name
            // with a zero byte.
            std::memcpy(name, entry.name.data(), std::min(entry.name.size(), kNameSize - 1));
        }
        data.insert(data.end(), stored.begin(), stored.end());
        offset += stored.size();
    }

    std::vector<u8> bytes = header;
    const std::vector<u8> storedDirectory = encryptForVersion(archive.version, directory, false);
    bytes.insert(bytes.end(), storedDirectory.begin(), storedDirectory.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

bool writeBka(const std::string& path, const BkaArchive& archive) {
    const std::vector<u8> bytes = packBka(archive);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
