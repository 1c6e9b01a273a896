// A ZIP archive from the fuzzer's bytes: open it, then open every entry that minizip lists.

#include "base/io/ZIPFile.h"
#include "base/io/ZIPFileArchive.h"

#include "fuzz/FuzzFile.h"
#include "fuzz/RecordMutator.h"

#include <iterator>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t CentralSignature = 0x02014b50;
constexpr uint32_t EndSignature = 0x06054b50;
constexpr size_t CentralBytes = 46;
constexpr size_t EndBytes = 22;

// Where a field lies and its width.
struct Field {
    size_t at;
    size_t bytes;
};
// A central entry's method, CRC, sizes, name and extra lengths and local header offset; the
// end record's entry counts, directory size and offset.
constexpr Field CentralFields[] = {{10, 2}, {16, 4}, {20, 4}, {24, 4}, {28, 2}, {30, 2}, {42, 4}};
constexpr Field EndFields[] = {{8, 2}, {10, 2}, {12, 4}, {16, 4}};

// An archive taken apart: what lies before the central directory (the entries' local headers
// and data), the central entries, and the end record with what follows it.
struct ZipRecords {
    std::vector<uint8_t> before;
    std::vector<std::vector<uint8_t>> central;
    std::vector<uint8_t> end;
};

// False unless the last end record names a directory of whole entries right before it.
bool readZip(const uint8_t* data, size_t size, ZipRecords& zip) {
    const std::vector<uint8_t> bytes(data, data + size);
    // The last end signature with room for the record behind it.
    size_t endAt = size < EndBytes ? 0 : size - EndBytes + 1;
    do {
        if (endAt == 0) return false;
        --endAt;
    } while (readField(bytes, endAt, 4, false) != EndSignature);
    size_t at = readField(bytes, endAt + 16, 4, false);
    if (at > endAt) return false;
    zip.before.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    while (at + CentralBytes <= endAt && readField(bytes, at, 4, false) == CentralSignature) {
        const size_t length = CentralBytes + readField(bytes, at + 28, 2, false) +
                              readField(bytes, at + 30, 2, false) +
                              readField(bytes, at + 32, 2, false);
        if (at + length > endAt) return false;
        zip.central.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    zip.end.assign(bytes.begin() + static_cast<std::ptrdiff_t>(endAt), bytes.end());
    return at == endAt;
}

std::vector<uint8_t> writeZip(const ZipRecords& zip) {
    return joinItems(zip.before, zip.central, zip.end);
}

bool setField(std::vector<uint8_t>& record, const Field& field, FuzzRandom& random) {
    return setBoundaryField(record, field.at, field.bytes, false, random);
}

// Central entries swapped, duplicated or dropped (the directory size following, the counts
// half of the time), pointed at another entry's local header, or a field of one or of the
// end record set to a boundary value; libFuzzer's byte mutation otherwise.
class ZipMutator {
public:
    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
        FuzzRandom random(seed);
        ZipRecords zip;
        const bool read = readZip(data, size, zip);
        const auto step = [&] {
            if (!read || zip.central.empty()) return false;
            std::vector<uint8_t>& entry = zip.central[pickBelow(random, zip.central.size())];
            switch (pickBelow(random, 4)) {
            case 0:
                return reorder(zip, random);
            case 1:
                return setField(entry, CentralFields[pickBelow(random, std::size(CentralFields))],
                                random);
            case 2:
                writeField(
                    entry, 42, 4, false,
                    readField(zip.central[pickBelow(random, zip.central.size())], 42, 4, false));
                return true;
            default:
                return setField(zip.end, EndFields[pickBelow(random, std::size(EndFields))],
                                random);
            }
        };
        return mutateInSteps(data, size, maxSize, random, step,
                             [&] { return putBytes(writeZip(zip), data, maxSize); });
    }

    // The first archive with a central entry of the second.
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned seed) const {
        FuzzRandom random(seed);
        ZipRecords into;
        ZipRecords from;
        if (!readZip(data1, size1, into) || !readZip(data2, size2, from) || from.central.empty())
            return 0;
        insertItem(into.central, from.central[pickBelow(random, from.central.size())], random);
        countEntries(into);
        return putBytes(writeZip(into), out, maxOutSize);
    }

private:
    static void countEntries(ZipRecords& zip) {
        writeField(zip.end, 8, 2, false, static_cast<uint32_t>(zip.central.size()));
        writeField(zip.end, 10, 2, false, static_cast<uint32_t>(zip.central.size()));
    }

    static bool reorder(ZipRecords& zip, FuzzRandom& random) {
        if (!reorderItems(zip.central, random)) return false;
        size_t directorySize = 0;
        for (const std::vector<uint8_t>& entry : zip.central)
            directorySize += entry.size();
        writeField(zip.end, 12, 4, false, static_cast<uint32_t>(directorySize));
        if (pickBelow(random, 2) == 0) countEntries(zip);
        return true;
    }
};

} // namespace

FUZZ_CUSTOM_MUTATOR(ZipMutator())

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzFilePath(".zip");
    writeFuzzFile(path, data, size);
    ZIPFileArchive archive(path.c_str());
    if (!archive.isOpen()) return 0;

    unzFile lister = unzOpen64(path.c_str());
    if (lister == nullptr) return 0;
    char name[ZIPFile::NameLimit];
    int listed = 0;
    for (int status = unzGoToFirstFile(lister); status == UNZ_OK && listed < 64;
         status = unzGoToNextFile(lister), ++listed) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(lister, &info, name, sizeof(name), nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            break;
        name[sizeof(name) - 1] = '\0';
        archive.fileExists(name);
        std::unique_ptr<File> file(archive.openFile(name));
        if (file) {
            char buffer[256];
            while (file->read(buffer, sizeof(buffer)) > 0) {
            }
        }
    }
    unzClose(lister);
    return 0;
}
