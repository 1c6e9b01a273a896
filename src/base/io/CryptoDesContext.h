#pragma once

#include "base/io/DesVariantDefinition.h"
#include "base/util/Types.h"

#include <array>

// The DES-variant cipher of encrypted data archives from version 0x50002 on: each 8-byte
// block of a buffer is transformed by the member of the block-transform family that a walk
// over the member table selects; the mixed members also XOR in words of an RC4-style
// keystream that every buffer starts afresh.
//
// Bits are numbered as in DES: a block read as a big-endian 64-bit number is the DES input.

struct CryptoDesContext;

// One member of the family: transforms an 8-byte block in place.
using DesVariantBlockFn = void (*)(CryptoDesContext& context, u8* block);

// A round key's eight 6-bit groups: groups 0, 2, 4, 6 in bits 26, 18, 10 and 2 of the first
// word, groups 1, 3, 5, 7 likewise in the second.
using DesRoundKeys = std::array<std::array<u32, 2>, desVariantMaxRounds>;
// Entry v of table g: the output of group g's box for input v, passed through the variant's
// permutation.
using DesVariantSpTables = std::array<std::array<u32, 64>, 8>;

struct CryptoDesContext {
    bool keySet = false;
    std::array<DesVariantBlockFn, desVariantMemberCount> members{};
    DesRoundKeys roundKeys{};
    std::array<u8, 16> stateKey{}; // built-in words, then the two key words, little-endian
    std::array<u8, 256> keystream{};
    DesVariantSpTables spTables{};
    u8 walkStart = 0;
    u8 walkStep = 0;
};

// Keys the context with the two key words (the 8-byte DES key is the first word's bytes in
// little-endian order, then the second's) and the variant of the current archive keys.
// False, with the context left without key, when the variant is not valid.
bool desVariantSetKey(CryptoDesContext& context, u32 firstKeyWord, u32 secondKeyWord);
bool desVariantSetKey(CryptoDesContext& context, u32 firstKeyWord, u32 secondKeyWord,
                      const DesVariantDefinition& variant);

// The member numbered desVariantMemberIndex(rounds, kind).
DesVariantBlockFn desVariantMember(int member);

// The RC4 key schedule over the state key.
void desVariantResetKeystream(CryptoDesContext& context);
// Four bytes of the keystream as a little-endian word. Every draw starts again at i = 1,
// j = 0 of the RC4 generator, keeping the exchanges earlier draws made.
u32 desVariantDrawKeystreamWord(CryptoDesContext& context);

// Decrypts the whole 8-byte blocks of source into destination, the final block losing the
// padding count its last byte gives (when at most 8). Gives the number of bytes written to
// the front of destination; bytes after them are left as they were. Nothing is written when
// source or destination is null, the length is below 8 or the context has no key.
u32 desVariantDecryptBuffer(CryptoDesContext& context, void* destination, const void* source,
                            u32 length);
