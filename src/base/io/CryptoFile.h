#pragma once

#include "base/io/MemoryBufferedFile.h"

#include <cstdio>

struct CryptoAesContext;
struct CryptoDesContext;

// A file entry of an encrypted data archive's directory (the fields the reader uses).
struct CryptoFileEntry {
    static constexpr u32 RecordSize = 512;
    static constexpr u32 NameOffset = 40;
    static constexpr u32 NameSize = 472;
    static constexpr u32 KindFile = 1;

    u32 storedSize = 0; // encrypted bytes in the archive
    u32 size = 0;       // decrypted bytes the file presents, at most storedSize
    u32 dataOffset = 0; // absolute offset of the stored bytes
};

// One entry of an encrypted data archive, read and decrypted whole when it is built. Mode
// read, encrypted. Its buffer holds the stored size; only the entry's size is visible.
class CryptoFile : public MemoryBufferedFile {
public:
    // Reads the entry from the archive file with exactly one of the two contexts; the caller
    // holds the archive's lock. Open only when the stored bytes were read whole.
    CryptoFile(std::FILE* archive, const CryptoFileEntry& entry, const CryptoAesContext* aes,
               CryptoDesContext* des);

private:
    struct Content {
        std::unique_ptr<u8[]> data;
        u32 size = 0;
    };

    explicit CryptoFile(Content content);
    static Content readEntry(std::FILE* archive, const CryptoFileEntry& entry,
                             const CryptoAesContext* aes, CryptoDesContext* des);
};

// Decrypts length bytes of source into destination with the one given context. Bytes the
// cipher leaves unwritten (padding, a final block without valid padding) keep their value.
void decryptArchiveBuffer(const CryptoAesContext* aes, CryptoDesContext* des, const u8* source,
                          u32 length, u8* destination);
