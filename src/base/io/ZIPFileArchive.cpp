#include "base/io/ZIPFileArchive.h"

#include "base/core/Log.h"
#include "base/io/ZIPFile.h"

#include <cstring>

namespace {

// The lookup key of a name: ASCII letters in upper case, every other byte as it is.
std::string foldName(const char* name, std::size_t length) {
    std::string folded(name, length);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

} // namespace

ZIPFileArchive::ZIPFileArchive(const char* path) : reader(unzOpen64(path)) {
    if (reader != nullptr) buildIndex(path);
}

ZIPFileArchive::~ZIPFileArchive() {
    if (reader != nullptr) unzClose(reader);
}

void ZIPFileArchive::buildIndex(const char* path) {
    unz_global_info64 global;
    if (unzGetGlobalInfo64(reader, &global) != UNZ_OK || global.number_entry == 0) return;

    char name[ZIPFile::NameLimit];
    int status = unzGoToFirstFile(reader);
    while (status == UNZ_OK) {
        unz_file_info64 info;
        unz64_file_pos position;
        status = unzGetCurrentFileInfo64(reader, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        if (status == UNZ_OK) status = unzGetFilePos64(reader, &position);
        if (status != UNZ_OK) break;
        if (info.size_filename < ZIPFile::NameLimit)
            index.try_emplace(foldName(name, info.size_filename), position);
        status = unzGoToNextFile(reader);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        // The entries indexed so far stay readable.
        Log::getInstance()
            .writeText("Error: damaged ZIP directory in '")
            .writeText(path)
            .writeText("'\n");
    }
}

const unz64_file_pos* ZIPFileArchive::findEntry(const char* name) const {
    const std::size_t length = std::strlen(name);
    if (length >= ZIPFile::NameLimit) return nullptr;
    const auto found = index.find(foldName(name, length));
    return found != index.end() ? &found->second : nullptr;
}

bool ZIPFileArchive::isOpen() const {
    return reader != nullptr;
}

File* ZIPFileArchive::openFile(const char* name) {
    if (reader == nullptr) return nullptr;
    const unz64_file_pos* const entry = findEntry(name);
    if (entry == nullptr) return nullptr;

    const std::lock_guard<std::mutex> guard(readerLock);
    unz64_file_pos position = *entry; // minizip takes a non-const pointer
    if (unzGoToFilePos64(reader, &position) != UNZ_OK) return nullptr;
    auto* const file = new ZIPFile(reader);
    if (file->isOpen()) return file;
    delete file;
    return nullptr;
}

bool ZIPFileArchive::fileExists(const char* name) const {
    return reader != nullptr && findEntry(name) != nullptr;
}

bool ZIPFileArchive::getInfo(u32&, u32&, u64&) const {
    return false;
}
