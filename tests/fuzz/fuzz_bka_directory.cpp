// An encrypted data archive whose plain directory comes from the fuzzer: the first byte picks
// the scheme, the next bytes up to a whole number of 512-byte entries (at most 8) are the
// directory, encrypted with the archive keys; the rest follows as the entries' stored data.
// Every name the directory holds is then opened.

#include "base/io/ArchiveKeys.h"
#include "base/io/CryptoFileArchive.h"

#include "support/ArchiveCipherWriter.h"
#include "support/BkaPacker.h"

#include "fuzz/BkaMutator.h"
#include "fuzz/FuzzFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

FUZZ_CUSTOM_MUTATOR(BkaDirectoryMutator())

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool des = (data[0] & 1) != 0;
    const size_t count = std::min<size_t>((size - 1) / 512, 8);
    const std::vector<u8> directory(data + 1, data + 1 + count * 512);

    std::vector<u8> bytes(512, 0);
    const u32 version = des ? kBkaDesVersion : kBkaAesVersion;
    for (int i = 0; i < 4; ++i) {
        bytes[100 + i] = static_cast<u8>(version >> (8 * i));
        bytes[104 + i] = static_cast<u8>(count >> (8 * i));
    }
    const std::vector<u8> stored =
        des ? desVariantEncryptUnpadded(directory) : aesEncryptUnpadded(directory);
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    bytes.insert(bytes.end(), data + 1 + count * 512, data + size);

    const std::string& path = fuzzFilePath(".bka");
    writeFuzzFile(path, bytes.data(), bytes.size());
    const ArchiveKeys keys = getArchiveKeys();
    CryptoFileArchive archive(keys.keyString.c_str(), path.c_str(), keys.keyWords[0],
                              keys.keyWords[1]);
    for (size_t i = 0; i < count; ++i) {
        char name[473] = {};
        std::memcpy(name, directory.data() + i * 512 + 40, 472);
        archive.fileExists(name);
        std::unique_ptr<File> file(archive.openFile(name));
        if (file) {
            std::vector<char> buffer(static_cast<size_t>(file->getSize()) + 1);
            file->read(buffer.data(), static_cast<i32>(buffer.size()));
        }
    }
    return 0;
}
