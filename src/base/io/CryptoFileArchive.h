#pragma once

#include "base/io/CryptoFile.h"
#include "base/io/FileArchive.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct CryptoAesContext;
struct CryptoDesContext;

// An encrypted data archive (".bka"): a header, a directory of 512-byte entries encrypted as
// one buffer, and every entry's data encrypted on its own. Versions below 0x50002 use
// AES-128-CBC, later ones the DES variant. Names match byte for byte, with case.
class CryptoFileArchive : public FileArchive {
public:
    static constexpr u32 FirstDesVersion = 0x50002;

    // Opens the archive and reads its directory. The AES scheme keys with the first 16 bytes
    // of key (32 characters); the DES variant with the two key words. An archive whose file
    // or header cannot be read is not open.
    CryptoFileArchive(const char* key, const char* path, u32 firstKeyWord, u32 secondKeyWord);
    ~CryptoFileArchive() override;

    bool isOpen() const override;
    File* openFile(const char* name) override;
    bool fileExists(const char* name) const override;
    bool getInfo(u32& first, u32& kind, u64& value) const override;

private:
    bool open(const char* key, const char* path, u32 firstKeyWord, u32 secondKeyWord);
    bool readDirectory(const char* path, u32 count);
    const CryptoFileEntry* findEntry(const char* name) const;
    void close();

    std::FILE* file = nullptr;
    u64 fileSize = 0;
    std::mutex lock; // the file position and the DES context's keystream
    std::map<std::string, CryptoFileEntry, std::less<>>
        index; // file entries only; read-only once built
    std::unique_ptr<CryptoAesContext> aes;
    std::unique_ptr<CryptoDesContext> des;
};
