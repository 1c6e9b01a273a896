/*
 * Mutates encrypted archives in their plain form: the input is split into header or scheme byte,
 * entries and stored data, changed in up to three steps, and joined again. The archive mutator
 * decrypts the directory on reading and encrypts it on writing, while the directory mutator's
 * input is plain already. Both share mutateDirectory for changes to entries, and take their
 * choices from one generator seeded by the caller. When no step changes anything, mutation falls
 * back to libFuzzer's bytes; a cross-over without a usable entry gives 0.
 */
#include "BkaMutator.h"

#include "RecordMutator.h"

#include "base/io/ArchiveKeys.h"
#include "base/io/CryptoAesContext.h"
#include "base/io/CryptoDesContext.h"
#include "base/io/CryptoFileArchive.h"

#include "support/ArchiveCipherWriter.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t HeaderBytes = 512;
constexpr size_t EntryBytes = CryptoFileEntry::RecordSize;
constexpr size_t VersionAt = 100;
constexpr size_t CountAt = 104;
// The fields of an entry.
constexpr size_t StoredSizeAt = 8;
constexpr size_t SizeAt = 16;
constexpr size_t DataOffsetAt = 24;
// The name is not among them, as renameEntry changes it.
constexpr size_t FieldsAt[] = {0, StoredSizeAt, SizeAt, DataOffsetAt}; // the kind first
// fuzz_bka_directory's archives hold at most this many entries.
constexpr size_t DirectoryHarnessEntries = 8;

// Every version falls to one of the two schemes, so a boundary value in the header still leaves a
// directory that can be encrypted.
bool usesDes(uint32_t version) {
    return version >= CryptoFileArchive::FirstDesVersion;
}

size_t blockBytes(bool des) {
    return des ? 8 : 16;
}

// The directory decrypted whole: a spare block behind it takes the padding that both ciphers
// strip from the last block, so that every byte of the directory comes out.
std::vector<uint8_t> decryptDirectory(uint32_t version, const uint8_t* stored, size_t length) {
    const ArchiveKeys keys = getArchiveKeys();
    std::vector<uint8_t> source(stored, stored + length);
    // 16 bytes are one AES block or two DES blocks, so the length stays whole blocks for either
    // cipher: three entries, 1536 bytes, become 1552.
    source.resize(length + 16);
    std::vector<uint8_t> plain(source.size());
    if (usesDes(version)) {
        CryptoDesContext des;
        desVariantSetKey(des, keys.keyWords[0], keys.keyWords[1]);
        desVariantDecryptBuffer(des, plain.data(), source.data(), static_cast<u32>(source.size()));
    } else {
        CryptoAesContext aes;
        aesSetContextKey(aes, reinterpret_cast<const u8*>(keys.keyString.data()));
        aesDecryptBuffer(aes, source.data(), static_cast<i32>(source.size()), plain.data());
    }
    // Drops what the spare block decrypted to, leaving exactly the directory's length.
    plain.resize(length);
    return plain;
}

void setName(BkaEntryBytes& entry, const char* name) {
    // The whole name area is cleared first, so nothing of a longer old name stays behind the new
    // one. The name has to be shorter than that area to keep its terminator.
    std::fill(entry.begin() + CryptoFileEntry::NameOffset, entry.end(), 0);
    std::memcpy(entry.data() + CryptoFileEntry::NameOffset, name, std::strlen(name));
}

bool renameEntry(std::vector<BkaEntryBytes>& entries, FuzzRandom& random) {
    // The list must not be empty, since pickBelow divides by the count; mutateDirectory sees to
    // that for both this method and pointEntry.
    BkaEntryBytes& entry = entries[pickBelow(random, entries.size())];
    switch (pickBelow(random, 3)) {
    case 0: {
        const BkaEntryBytes& other = entries[pickBelow(random, entries.size())];
        std::copy(other.begin() + CryptoFileEntry::NameOffset, other.end(),
                  entry.begin() + CryptoFileEntry::NameOffset);
        break;
    }
    case 1:
        setName(entry, "a");
        break;
    default:
        // Fills the area to the entry's last byte, leaving no room for a terminator.
        std::fill(entry.begin() + CryptoFileEntry::NameOffset, entry.end(), 'n');
    }
    return true;
}

// The entry's stored bytes to whole blocks of the data behind the directory, and its size to
// at most them (by up to a block less) or one more.
bool pointEntry(std::vector<BkaEntryBytes>& entries, size_t dataBytes, size_t block,
                FuzzRandom& random) {
    BkaEntryBytes& entry = entries[pickBelow(random, entries.size())];
    const size_t blocks = dataBytes / block;
    // With 40 bytes of data and blocks of 8, blocks is 5 and stored is 8 to 48, so it can pass the
    // end of the data by one block. With no data it is still one block, which keeps the
    // subtraction below from wrapping.
    const auto stored = static_cast<uint32_t>(block * (1 + pickBelow(random, blocks + 1)));
    const auto size = pickBelow(random, 4) == 0
                          ? stored + 1
                          : stored - static_cast<uint32_t>(pickBelow(random, block + 1));
    writeField(entry, StoredSizeAt, 4, false, stored);
    writeField(entry, SizeAt, 4, false, size);
    // Counted from the entries really present, not from the header's count, because the data is
    // written right behind them. For two entries and the 40 bytes above this gives 1536 to 1576,
    // the last being the end of the data. A later step that adds or drops an entry moves the data
    // but not this offset.
    writeField(entry, DataOffsetAt, 4, false,
               static_cast<uint32_t>(HeaderBytes + EntryBytes * entries.size() +
                                     block * pickBelow(random, blocks + 1)));
    return true;
}

// One change to a plain directory with dataBytes of stored data behind it.
bool mutateDirectory(std::vector<BkaEntryBytes>& entries, size_t dataBytes, size_t block,
                     FuzzRandom& random) {
    // Without entries there is nothing to pick from, and a remainder by zero would follow.
    if (entries.empty()) return false;
    switch (pickBelow(random, 4)) {
    case 0:
        return reorderItems(entries, random);
    case 1:
        return setBoundaryField(entries[pickBelow(random, entries.size())],
                                FieldsAt[pickBelow(random, std::size(FieldsAt))], 4, false, random);
    case 2:
        return pointEntry(entries, dataBytes, block, random);
    default:
        return renameEntry(entries, random);
    }
}

// Read from the header each time, so a version set by an earlier step decides the block size and
// the cipher from then on.
uint32_t versionOf(const BkaPlainArchive& archive) {
    return readField(archive.header, VersionAt, 4, false);
}

bool changeArchive(BkaPlainArchive& archive, FuzzRandom& random) {
    switch (pickBelow(random, 3)) {
    case 0: {
        const size_t before = archive.entries.size();
        if (!mutateDirectory(archive.entries, archive.data.size(),
                             blockBytes(usesDes(versionOf(archive))), random))
            return false;
        // Only a dropped or duplicated entry changes the size. When the header is not updated, its
        // count disagrees with the directory that follows.
        if (archive.entries.size() != before && pickBelow(random, 2) == 0)
            writeField(archive.header, CountAt, 4, false,
                       static_cast<uint32_t>(archive.entries.size()));
        return true;
    }
    case 1: {
        // The last AES version, the first DES version, or a boundary value. Only the directory is
        // encrypted anew for it; the stored data is carried over as it stands.
        const uint32_t versions[] = {CryptoFileArchive::FirstDesVersion - 1,
                                     CryptoFileArchive::FirstDesVersion, boundaryValue(random)};
        writeField(archive.header, VersionAt, 4, false,
                   versions[pickBelow(random, std::size(versions))]);
        return true;
    }
    default:
        return setBoundaryField(archive.header, CountAt, 4, false, random);
    }
}

// fuzz_bka_directory's input taken apart: the scheme byte, up to 8 entries, the stored data.
struct DirectoryInput {
    uint8_t scheme = 0;
    std::vector<BkaEntryBytes> entries;
    std::vector<uint8_t> data;
};

DirectoryInput readDirectoryInput(const uint8_t* data, size_t size) {
    DirectoryInput input;
    // Needs at least one byte; the callers turn away empty input first.
    input.scheme = data[0];
    // 1100 bytes give two entries and 75 bytes of data. 5000 bytes would hold nine entries, but
    // the ninth is left in the data.
    const size_t count = std::min((size - 1) / EntryBytes, DirectoryHarnessEntries);
    for (size_t i = 0; i < count; ++i)
        input.entries.emplace_back(data + 1 + i * EntryBytes, data + 1 + (i + 1) * EntryBytes);
    input.data.assign(data + 1 + count * EntryBytes, data + size);
    return input;
}

// Entries are not limited here: a ninth one, from a duplicate or a cross-over, is read as stored
// data the next time.
size_t putDirectoryInput(const DirectoryInput& input, uint8_t* out, size_t maxSize) {
    return putBytes(joinItems({input.scheme}, input.entries, input.data), out, maxSize);
}

} // namespace

bool readBkaArchive(const uint8_t* data, size_t size, BkaPlainArchive& archive) {
    if (size < HeaderBytes) return false;
    archive.header.assign(data, data + HeaderBytes);
    // The header's count may be any value, so it is cut to the whole entries that the file holds:
    // a 1600-byte file has at most two, with 64 bytes of data behind them. The header itself keeps
    // its count, and a rewrite gives it back unchanged.
    const size_t count = std::min<size_t>(readField(archive.header, CountAt, 4, false),
                                          (size - HeaderBytes) / EntryBytes);
    const std::vector<uint8_t> directory =
        decryptDirectory(versionOf(archive), data + HeaderBytes, count * EntryBytes);
    archive.entries.clear();
    for (size_t at = 0; at < directory.size(); at += EntryBytes)
        archive.entries.emplace_back(directory.begin() + static_cast<std::ptrdiff_t>(at),
                                     directory.begin() +
                                         static_cast<std::ptrdiff_t>(at + EntryBytes));
    archive.data.assign(data + HeaderBytes + directory.size(), data + size);
    return true;
}

std::vector<uint8_t> writeBkaArchive(const BkaPlainArchive& archive) {
    // The encrypted directory has to be as long as the plain one, or the data behind it would move
    // away from the entries' offsets.
    const std::vector<uint8_t> stored =
        encryptForVersion(versionOf(archive), joinItems({}, archive.entries, {}), false);
    return joinItems(archive.header, {stored}, archive.data);
}

size_t BkaArchiveMutator::mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
    FuzzRandom random(seed);
    BkaPlainArchive archive;
    // The parts are copies, so the result can be written over data. A file shorter than the header
    // makes each step report no change.
    const bool read = readBkaArchive(data, size, archive);
    return mutateInSteps(
        data, size, maxSize, random, [&] { return read && changeArchive(archive, random); },
        [&] { return putBytes(writeBkaArchive(archive), data, maxSize); });
}

size_t BkaArchiveMutator::crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2,
                                    size_t size2, uint8_t* out, size_t maxOutSize,
                                    unsigned seed) const {
    FuzzRandom random(seed);
    BkaPlainArchive into;
    BkaPlainArchive from;
    if (!readBkaArchive(data1, size1, into) || !readBkaArchive(data2, size2, from) ||
        from.entries.empty())
        return 0;
    // Only the entry comes over, not its stored data: its sizes and offset were made for the
    // second file. It is encrypted with the scheme of the first, whichever it came from.
    insertItem(into.entries, from.entries[pickBelow(random, from.entries.size())], random);
    // Unlike in changeArchive, the count always follows here, so the new entry is not left
    // uncounted.
    writeField(into.header, CountAt, 4, false, static_cast<uint32_t>(into.entries.size()));
    return putBytes(writeBkaArchive(into), out, maxOutSize);
}

size_t BkaDirectoryMutator::mutate(uint8_t* data, size_t size, size_t maxSize,
                                   unsigned seed) const {
    FuzzRandom random(seed);
    if (size == 0) return LLVMFuzzerMutate(data, size, maxSize);
    DirectoryInput input = readDirectoryInput(data, size);
    return mutateInSteps(
        data, size, maxSize, random,
        [&] {
            // The low bit of the scheme byte picks blocks of 8 or 16 bytes for pointEntry. The
            // steps leave the byte itself alone; only the byte mutation can change it.
            return mutateDirectory(input.entries, input.data.size(),
                                   blockBytes((input.scheme & 1) != 0), random);
        },
        [&] { return putDirectoryInput(input, data, maxSize); });
}

size_t BkaDirectoryMutator::crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2,
                                      size_t size2, uint8_t* out, size_t maxOutSize,
                                      unsigned seed) const {
    FuzzRandom random(seed);
    if (size1 == 0 || size2 == 0) return 0;
    // The scheme byte and the stored data of the result are the first input's; the second gives
    // one entry.
    DirectoryInput into = readDirectoryInput(data1, size1);
    const DirectoryInput from = readDirectoryInput(data2, size2);
    if (from.entries.empty()) return 0;
    insertItem(into.entries, from.entries[pickBelow(random, from.entries.size())], random);
    return putDirectoryInput(into, out, maxOutSize);
}
