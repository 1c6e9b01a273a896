/*
 * Reads one archive entry, decrypts it with whichever context is given and hands the buffer to the
 * in-memory file base class. The public constructor delegates to a private one, so that data and
 * size come from a single read made before the base is built.
 */
#include "base/io/CryptoFile.h"

#include "base/io/CryptoAesContext.h"
#include "base/io/CryptoDesContext.h"

void decryptArchiveBuffer(const CryptoAesContext* aes, CryptoDesContext* des, const u8* source,
                          u32 length, u8* destination) {
    if (aes != nullptr) {
        aesDecryptBuffer(*aes, source, static_cast<i32>(length), destination);
    } else if (des != nullptr) {
        desVariantDecryptBuffer(*des, destination, source, length);
    }
}

CryptoFile::CryptoFile(std::FILE* archive, const CryptoFileEntry& entry,
                       const CryptoAesContext* aes, CryptoDesContext* des)
    : CryptoFile(readEntry(archive, entry, aes, des)) {}

CryptoFile::CryptoFile(Content content)
    : MemoryBufferedFile(std::move(content.data), content.size) {
    encrypted = true;
}

CryptoFile::Content CryptoFile::readEntry(std::FILE* archive, const CryptoFileEntry& entry,
                                          const CryptoAesContext* aes, CryptoDesContext* des) {
    // Left uninitialised because the read either fills it whole or the entry is given up.
    auto stored = std::make_unique_for_overwrite<u8[]>(entry.storedSize);
    if (fseeko(archive, static_cast<off_t>(entry.dataOffset), SEEK_SET) != 0 ||
        std::fread(stored.get(), 1, entry.storedSize, archive) != entry.storedSize)
        return {};
    // Zeroed, so that bytes the cipher does not write never show old heap contents.
    auto data = std::make_unique<u8[]>(entry.storedSize);
    decryptArchiveBuffer(aes, des, stored.get(), entry.storedSize, data.get());
    // The size comes from the directory entry, not from the number of bytes the cipher wrote.
    return {std::move(data), entry.size};
}
