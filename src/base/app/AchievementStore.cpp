#include "base/app/AchievementStore.h"

#include "base/io/FileUtil.h"
#include "base/io/NativeFile.h"

#include <memory>
#include <vector>

namespace {

u32 readU32(const u8* bytes) {
    return u32{bytes[0]} | u32{bytes[1]} << 8 | u32{bytes[2]} << 16 | u32{bytes[3]} << 24;
}

void writeU32(u8* bytes, u32 value) {
    for (u32 i = 0; i < 4; ++i)
        bytes[i] = static_cast<u8>(value >> (8 * i));
}

AchievementRecord decodeRecord(const u8* bytes) {
    AchievementRecord record;
    record.id = readU32(bytes);
    record.padding = readU32(bytes + 4);
    record.reserved = u64{readU32(bytes + 8)} | u64{readU32(bytes + 12)} << 32;
    return record;
}

void encodeRecord(const AchievementRecord& record, u8* bytes) {
    writeU32(bytes, record.id);
    writeU32(bytes + 4, record.padding);
    writeU32(bytes + 8, static_cast<u32>(record.reserved));
    writeU32(bytes + 12, static_cast<u32>(record.reserved >> 32));
}

// The complete records of the file as they stand now (also those written by another run
// since load); empty for a missing file, false for one that exists but cannot be read.
bool readCompleteRecords(const std::string& path, std::vector<u8>& bytes) {
    if (getPathType(path) == PathTypeNone) return true;
    std::unique_ptr<u8[]> contents;
    u32 size = 0;
    if (!readFileContents(path, contents, 0, size)) return false;
    bytes.assign(contents.get(), contents.get() + size - size % AchievementStore::RecordSize);
    return true;
}

} // namespace

void AchievementStore::load(const std::string& folder) {
    filePath = folder + FileName;
    records.clear();
    std::unique_ptr<u8[]> contents;
    u32 size = 0;
    if (!readFileContents(filePath, contents, 0, size)) return;
    for (u32 offset = 0; size - offset >= RecordSize; offset += RecordSize) {
        const AchievementRecord record = decodeRecord(contents.get() + offset);
        records.emplace(record.id, record); // the first record of an id stays
    }
}

bool AchievementStore::unlock(u32 id) {
    if (isUnlocked(id)) return true;
    std::vector<u8> bytes;
    if (filePath.empty() || !readCompleteRecords(filePath, bytes)) return false;
    AchievementRecord added;
    added.id = id;
    bytes.resize(bytes.size() + RecordSize);
    encodeRecord(added, bytes.data() + bytes.size() - RecordSize);
    // The file is written anew and replaces the old one only when complete: an appended
    // record cut short would shift every record after it.
    NativeFile file(filePath.c_str(), FileModeWrite);
    const i32 size = static_cast<i32>(bytes.size());
    const bool written = file.isOpen() && file.write(bytes.data(), size) == size;
    if (!file.close() || !written) return false;
    records.emplace(id, added);
    return true;
}

bool AchievementStore::isUnlocked(u32 id) const {
    return records.count(id) != 0;
}
