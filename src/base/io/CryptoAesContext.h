#pragma once

#include "base/util/Types.h"

#include <array>

// AES-128 (FIPS 197) decryption in CBC mode, the cipher of encrypted data archives of
// versions below 0x50002. Round keys are 32-bit words, the first byte of a column in the
// most significant bits.

using AesRoundKeys = std::array<u32, 44>; // eleven 128-bit round keys

struct CryptoAesContext {
    bool keySet = false;
    int rounds = 0;
    AesRoundKeys roundKeys{}; // decryption round keys, in the order decryption uses them
};

// The FIPS 197 key expansion of a 16-byte key; gives the round count, 10.
int aesSetKeyEncrypt(const u8* key, AesRoundKeys& roundKeys);
// Round keys of the equivalent inverse cipher: the expansion taken last first, with the
// inverse column mixing applied to all but the first and the last; gives 10.
int aesSetKeyDecrypt(const u8* key, AesRoundKeys& roundKeys);
// Keys the context with a 16-byte key.
void aesSetContextKey(CryptoAesContext& context, const u8* key);

// The inverse cipher on one 16-byte block; in and out may be the same.
void aesDecryptBlock(const AesRoundKeys& roundKeys, int rounds, const u8* in, u8* out);

// CBC decryption of source (length bytes) into destination with an all-zero initial chaining
// value (the chaining value lives only for the call, so one context may serve several
// threads at once); the PKCS#7 padding of the final block is removed. Gives the number of bytes
// written to the front of destination; bytes after them are left as they were. Nothing is written
// when source or destination is null, the length is not a positive multiple of 16 or the
// context has no key; the final block is not written when its padding is not valid.
i32 aesDecryptBuffer(const CryptoAesContext& context, const void* source, i32 length,
                     void* destination);
