#pragma once

// The encrypting counterparts of the archive ciphers, for making test archives: the program
// itself only decrypts.

#include "base/io/ArchiveKeys.h"
#include "base/io/CryptoAesContext.h"
#include "base/util/Types.h"

#include <vector>

// The AES-128 cipher on one 16-byte block, written byte by byte after FIPS 197 section 5.1,
// with the key expansion of the program.
void aesEncryptBlock(const AesRoundKeys& roundKeys, const u8* in, u8* out);

// AES-128-CBC with an all-zero initial chaining value, as the archives use it. The unpadded
// form needs a whole number of blocks (it gives nothing otherwise) and adds nothing, as for an
// archive's directory; the padded form appends PKCS#7 padding of 1 to 16 bytes, as for an
// entry (and as `openssl enc -aes-128-cbc` does).
std::vector<u8> aesEncryptUnpadded(const u8* key, const std::vector<u8>& plain);
std::vector<u8> aesEncryptPadded(const u8* key, const std::vector<u8>& plain);

// The DES-variant scheme: block k is transformed with the encrypting counterpart (forward,
// mixed forward) of the member in the slot that the walk gives it. The unpadded form needs a
// whole number of blocks (a directory ends in a zero byte, which keeps its last block whole);
// the padded form appends 1 to 8 bytes that hold their count.
std::vector<u8> desVariantEncryptUnpadded(const std::vector<u8>& plain, u32 firstKeyWord,
                                          u32 secondKeyWord, const DesVariantDefinition& variant);
std::vector<u8> desVariantEncryptPadded(const std::vector<u8>& plain, u32 firstKeyWord,
                                        u32 secondKeyWord, const DesVariantDefinition& variant);

// The same with the current archive keys (the key words and the variant).
std::vector<u8> aesEncryptPadded(const std::vector<u8>& plain);
std::vector<u8> aesEncryptUnpadded(const std::vector<u8>& plain);
std::vector<u8> desVariantEncryptPadded(const std::vector<u8>& plain);
std::vector<u8> desVariantEncryptUnpadded(const std::vector<u8>& plain);

// The scheme that an archive of the given format version uses, with the current archive keys.
std::vector<u8> encryptForVersion(u32 version, const std::vector<u8>& plain, bool padded);
