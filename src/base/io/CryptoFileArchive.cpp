/*
 * Opens an encrypted data archive, indexes its directory by name and builds a decrypted in-memory
 * file for each entry asked for. The version in the header selects AES or the DES variant, and
 * that one context then decrypts both the directory and the entries. Opening runs in the
 * constructor: a failure closes the file again, and a null file marks the archive as closed for
 * the other methods. Reading entries shares the file position and the cipher context, so it
 * happens under the lock.
 */
#include "base/io/CryptoFileArchive.h"

#include "base/core/Log.h"
#include "base/io/CryptoAesContext.h"
#include "base/io/CryptoDesContext.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace {

constexpr long kHeaderOffset = 96;
constexpr u32 kHeaderSize = 12; // unexamined word, version, entry count
constexpr u64 kDirectoryOffset = 512;
// Entry data is positioned with a signed 32-bit offset, and buffers are decrypted with a
// signed 32-bit length.
constexpr u64 kOffsetLimit = u64{1} << 31;
constexpr u64 kLengthLimit = static_cast<u64>(std::numeric_limits<i32>::max());

// Built byte by byte, so neither the host's byte order nor the alignment of the bytes matters.
u32 readLittleEndian32(const u8* bytes) {
    return u32{bytes[0]} | u32{bytes[1]} << 8 | u32{bytes[2]} << 16 | u32{bytes[3]} << 24;
}

void logArchiveError(const char* what, const char* path) {
    Log::getInstance()
        .writeText("Error: data archive '")
        .writeText(path)
        .writeText("' ")
        .writeText(what)
        .writeText("\n");
}

} // namespace

CryptoFileArchive::CryptoFileArchive(const char* key, const char* path, u32 firstKeyWord,
                                     u32 secondKeyWord) {
    if (!open(key, path, firstKeyWord, secondKeyWord)) close();
}

CryptoFileArchive::~CryptoFileArchive() {
    close();
}

// May be called repeatedly: the pointer is set to null after closing, so the destructor does
// nothing more to an archive that failed to open.
void CryptoFileArchive::close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    index.clear();
}

bool CryptoFileArchive::open(const char* key, const char* path, u32 firstKeyWord,
                             u32 secondKeyWord) {
    file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    // Kept as the bound for the directory and, later, for each entry's data.
    fileSize = static_cast<u64>(ftello(file));

    u8 header[kHeaderSize];
    if (fseeko(file, kHeaderOffset, SEEK_SET) != 0 ||
        std::fread(header, 1, kHeaderSize, file) != kHeaderSize) {
        logArchiveError("is too short for its header", path);
        return false;
    }
    const u32 version = readLittleEndian32(header + 4);
    if (version < FirstDesVersion) {
        // The AES key is the first 16 characters; the check keeps the key setup from reading past
        // a shorter string, and further characters are ignored.
        if (std::strlen(key) < 16) {
            logArchiveError("cannot be read with a key shorter than 16 characters", path);
            return false;
        }
        aes = std::make_unique<CryptoAesContext>();
        aesSetContextKey(*aes, reinterpret_cast<const u8*>(key));
    } else {
        des = std::make_unique<CryptoDesContext>();
        if (!desVariantSetKey(*des, firstKeyWord, secondKeyWord)) {
            logArchiveError("cannot be read with the current archive keys", path);
            return false;
        }
    }
    return readDirectory(path, readLittleEndian32(header + 8));
}

bool CryptoFileArchive::readDirectory(const char* path, u32 count) {
    // In 32 bits, 8388608 entries of 512 bytes would wrap to a length of 0 and pass the check
    // below.
    const u64 length = u64{count} * CryptoFileEntry::RecordSize; // no 32-bit wrap
    if (length > kLengthLimit || kDirectoryOffset + length > fileSize) {
        logArchiveError("has a directory larger than the file", path);
        return false;
    }
    std::vector<u8> stored(length);
    if (fseeko(file, kDirectoryOffset, SEEK_SET) != 0 ||
        std::fread(stored.data(), 1, length, file) != length) {
        logArchiveError("cannot be read", path);
        return false;
    }
    // Zeroed: the AES scheme drops a final block without valid padding, which leaves the
    // end of the last name field as zeros.
    std::vector<u8> directory(length, 0);
    decryptArchiveBuffer(aes.get(), des.get(), stored.data(), static_cast<u32>(length),
                         directory.data());

    // Records of another kind are skipped, and a damaged one is logged and left out without
    // failing the whole archive.
    for (u64 at = 0; at < length; at += CryptoFileEntry::RecordSize) {
        const u8* const record = directory.data() + at;
        if (readLittleEndian32(record) != CryptoFileEntry::KindFile) continue;
        // The order follows the fields of CryptoFileEntry: stored size, decrypted size, data
        // offset.
        const CryptoFileEntry entry{readLittleEndian32(record + 8), readLittleEndian32(record + 16),
                                    readLittleEndian32(record + 24)};
        const char* const name =
            reinterpret_cast<const char*>(record + CryptoFileEntry::NameOffset);
        // The name field runs to the end of the record (40 + 472 = 512), so without a zero in it
        // the name would run on into the next record.
        const bool terminated = std::memchr(name, 0, CryptoFileEntry::NameSize) != nullptr;
        // A size above the stored size would present bytes beyond the decrypted buffer, which is
        // allocated with the stored size.
        if (!terminated || entry.size > entry.storedSize || entry.storedSize > kLengthLimit ||
            entry.dataOffset >= kOffsetLimit) {
            logArchiveError("has a damaged directory entry", path);
            continue;
        }
        index.try_emplace(name, entry); // the earlier of two equal names stays
    }
    return true;
}

const CryptoFileEntry* CryptoFileArchive::findEntry(const char* name) const {
    const auto found = index.find(std::string_view(name));
    return found != index.end() ? &found->second : nullptr;
}

bool CryptoFileArchive::isOpen() const {
    return file != nullptr;
}

// Gives a new file that the archive keeps no pointer to, or null when the archive is closed, the
// name is unknown or the data cannot be read whole.
File* CryptoFileArchive::openFile(const char* name) {
    if (file == nullptr) return nullptr;
    // The sum below is taken in 64 bits so that offset plus stored size cannot wrap past the
    // comparison with the file size.
    const CryptoFileEntry* const entry = findEntry(name);
    // Data past the end of the file cannot be read whole; no block is allocated for it.
    if (entry == nullptr || u64{entry->dataOffset} + entry->storedSize > fileSize) return nullptr;

    CryptoFile* opened;
    {
        // Seek and read must not be interleaved with another thread's, and the DES context's
        // keystream changes during decryption. The lock is released before the result is checked.
        const std::lock_guard<std::mutex> guard(lock);
        opened = new CryptoFile(file, *entry, aes.get(), des.get());
    }
    if (opened->isOpen()) return opened;
    delete opened;
    return nullptr;
}

bool CryptoFileArchive::fileExists(const char* name) const {
    return file != nullptr && findEntry(name) != nullptr;
}

// Reports no information for this kind of archive and leaves the three outputs untouched.
bool CryptoFileArchive::getInfo(u32&, u32&, u64&) const {
    return false;
}
