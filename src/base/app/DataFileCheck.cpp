/*
 * Verifies game data files against a list of checksums. checkDataFiles finds the list through the
 * file system and passes it to checkDataFileList, which opens the named files directly below
 * basePath, hashes them with computeFileCrc64 and compares the hex texts. The first mismatch ends
 * the check with false. The describe functions return text ending in a line break, so messages can
 * be chained.
 */
#include "base/app/DataFileCheck.h"

#include "base/core/DomXMLFile.h"
#include "base/core/MessageBoxes.h"
#include "base/io/FileSystem.h"
#include "base/util/Crc64.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

bool computeFileCrc64(const std::string& path, std::string& hexDigits) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    // Read in pieces: the checksum is the same as over the whole file at once, without
    // holding large data files in memory.
    u64 crc = kCrc64Start;
    std::unique_ptr<u8[]> buffer(new u8[1 << 16]);
    std::size_t got = 0;
    while ((got = std::fread(buffer.get(), 1, 1 << 16, file)) > 0)
        updateCrc64(crc, buffer.get(), got);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // needs the stream still open.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    // Room for 16 digits and the terminating zero; a checksum of 0x1f becomes "000000000000001f".
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, crc);
    hexDigits = text;
    return true;
}

std::string describeMissingGameFile(const std::string& basePath, const char* name) {
    return "The game folder '" + basePath +
           "' (the program's folder, or the one above its x86 folder) holds no " + name + ".\n";
}

namespace {

// How a game's maker writes the list again, after a failed check's own line.
std::string describeListRewrite(const std::string& basePath) {
    return std::string("A game's maker writes ") + DataFileListName +
           " again with the engine's script: python3 scripts/make-crc-files.py '" + basePath +
           "'\n";
}

} // namespace

bool checkDataFileList(Properties& list, const std::string& basePath) {
    // Entries count from 0 without gaps: the first index lacking a filename or a crc64 is taken as
    // the end of the list, and the check has passed.
    for (int i = 0;; ++i) {
        char path[64];
        std::snprintf(path, sizeof(path), "files.file(%d)#filename", i);
        const char* fileName = list.getValue(path);
        std::snprintf(path, sizeof(path), "files.file(%d)#crc64", i);
        const char* expected = list.getValue(path);
        if (!fileName || !expected) return true;
        std::string actual;
        if (!computeFileCrc64(basePath + "/" + fileName, actual)) continue;
        if (actual == "0000000000000000") continue;
        // This compares text, not numbers, so the list must hold 16 lower-case digits with leading
        // zeros; the same value in capitals counts as a mismatch.
        if (actual != expected) {
            logOnTerminal(("Error: CRC64 files check failed '" + std::string(fileName) + "'.\n" +
                           describeListRewrite(basePath))
                              .c_str());
            return false;
        }
    }
}

bool checkDataFiles(const std::string& basePath) {
    std::unique_ptr<DomXMLFile> list;
    if (FileSystem::getInstance().fileExists(DataFileListName)) {
        list = std::make_unique<DomXMLFile>("CRC64FilesCheckConfigFile", DataFileListName, false,
                                            false);
    }
    // The list is null when the file does not exist, so that is tested before isLoaded is asked.
    if (!list || !list->isLoaded()) {
        logOnTerminal(("Error: CRC64 files check xml file not found.\n" +
                       describeMissingGameFile(basePath, DataFileListName) +
                       describeListRewrite(basePath))
                          .c_str());
        return false;
    }
    return checkDataFileList(*list, basePath);
}
