// A ZIP archive from the fuzzer's bytes: open it, then open every entry that minizip lists.

#include "base/io/ZIPFile.h"
#include "base/io/ZIPFileArchive.h"

#include "fuzz/FuzzFile.h"

#include <memory>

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
