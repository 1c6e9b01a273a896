// Feeds arbitrary bytes to the achievement store as its file "RUR_52817.dat" in a scratch
// profile folder, loaded as the engine loads it, then unlocks an id read and a new one as the
// scripts do. The store's promises: the id of every complete 16-byte record is unlocked (a
// trailing part shorter than a record is ignored); unlocking an id read writes nothing; a
// new id leaves the file holding the complete records read followed by the new record, and
// a store that loads it again has every id.
#include "FuzzFile.h"
#include "RecordMutator.h"

#include "base/app/AchievementStore.h"
#include "base/io/FileUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The file is a plain run of 16-byte records. Each is taken whole as a record's head whose
// length field holds no bits, so that records are swapped, copied and dropped whole and
// whatever is left shorter than a record stays at the end.
RecordLayout records() {
    RecordLayout layout;
    layout.headBytes = AchievementStore::RecordSize;
    layout.lengthBytes = 4;
    layout.lengthMask = 0;
    layout.bigEndian = false;
    return layout;
}

// The profile folder, ending in '/': the store's file has a fixed name.
const std::string& profileFolder() {
    static const std::string folder = [] {
        std::string pattern = fuzzScratchFolder() + "/brennick-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern + "/";
    }();
    return folder;
}

u32 idAt(const uint8_t* record) {
    return u32{record[0]} | u32{record[1]} << 8 | u32{record[2]} << 16 | u32{record[3]} << 24;
}

std::vector<u8> fileBytes(const std::string& path) {
    std::unique_ptr<u8[]> contents;
    u32 size = 0;
    if (!readFileContents(path, contents, 0, size)) std::abort();
    return {contents.get(), contents.get() + size};
}

void checkAllUnlocked(const AchievementStore& store, const uint8_t* data, size_t complete) {
    for (size_t offset = 0; offset < complete; offset += AchievementStore::RecordSize)
        if (!store.isUnlocked(idAt(data + offset))) std::abort();
}

} // namespace

FUZZ_CUSTOM_MUTATOR(RecordMutator(records()))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = profileFolder();
    const std::string path = folder + AchievementStore::FileName;
    writeFuzzFile(path, data, size);
    const size_t complete = size - size % AchievementStore::RecordSize;

    AchievementStore store;
    store.load(folder);
    checkAllUnlocked(store, data, complete);
    if (complete > 0 && (!store.unlock(idAt(data)) || fileBytes(path).size() != size)) std::abort();

    u32 added = 0x4143484Eu;
    while (store.isUnlocked(added))
        ++added;
    if (!store.unlock(added) || !store.isUnlocked(added)) std::abort();
    const std::vector<u8> written = fileBytes(path);
    const u8 record[AchievementStore::RecordSize] = {
        static_cast<u8>(added), static_cast<u8>(added >> 8), static_cast<u8>(added >> 16),
        static_cast<u8>(added >> 24)};
    if (written.size() != complete + sizeof(record) ||
        (complete > 0 && std::memcmp(written.data(), data, complete) != 0) ||
        std::memcmp(written.data() + complete, record, sizeof(record)) != 0)
        std::abort();

    AchievementStore reloaded;
    reloaded.load(folder);
    checkAllUnlocked(reloaded, data, complete);
    if (!reloaded.isUnlocked(added)) std::abort();
    return 0;
}
