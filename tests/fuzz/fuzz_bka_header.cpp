// An encrypted data archive made of the fuzzer's bytes as they stand: the header, the
// directory size and whatever the directory decrypts to. Its mutator changes the directory
// in the plain and encrypts it again.

#include "base/io/ArchiveKeys.h"
#include "base/io/CryptoFileArchive.h"

#include "fuzz/BkaMutator.h"
#include "fuzz/FuzzFile.h"

#include <memory>

FUZZ_CUSTOM_MUTATOR(BkaArchiveMutator())

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzFilePath(".bka");
    writeFuzzFile(path, data, size);
    const ArchiveKeys keys = getArchiveKeys();
    CryptoFileArchive archive(keys.keyString.c_str(), path.c_str(), keys.keyWords[0],
                              keys.keyWords[1]);
    std::unique_ptr<File> file(archive.openFile("a"));
    return 0;
}
