/*
 * Encrypts data for test archives with either of two schemes, AES in CBC mode or the DES variant,
 * chosen by encryptForVersion from the format version. In both, the padded form extends the data
 * and hands it to the unpadded form, and the overloads without keys fetch the current archive keys
 * on each call. The AES rounds are written out here over the program's key expansion, while the
 * DES variant runs the program's own cipher members in the encrypting direction.
 */
#include "support/ArchiveCipherWriter.h"

#include "base/io/CryptoDesContext.h"
#include "base/io/CryptoFileArchive.h"

#include <array>
#include <cstring>

namespace {

using Bytes = std::vector<u8>;

// Doubles a value in the AES field. A bit shifted out at the top is folded back by the xor: 0x57
// gives 0xae, and 0xae gives 0x47.
u8 timesX(u8 x) {
    return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

u8 multiply(u8 a, u8 b) {
    u8 product = 0;
    // Adds up, by xor, the doublings of a that b's bits select: 0x57 times 3 is 0x57 ^ 0xae =
    // 0xf9.
    for (; b != 0; b >>= 1, a = timesX(a))
        if (b & 1) product ^= a;
    return product;
}

// The S-box from its definition: the multiplicative inverse (found by search), then the
// affine map.
std::array<u8, 256> makeSbox() {
    std::array<u8, 256> sbox{};
    for (int x = 0; x < 256; ++x) {
        int inverse = 0;
        // Zero has no inverse, so the search is skipped and 0 stands in, which makes entry 0 equal
        // to 0x63. For 1, its own inverse, the rotations give 0x1f and the entry is 0x7c.
        for (int y = 1; y < 256 && x != 0; ++y)
            if (multiply(static_cast<u8>(x), static_cast<u8>(y)) == 1) inverse = y;
        int s = inverse;
        for (int shift = 1; shift <= 4; ++shift)
            s ^= ((inverse << shift) | (inverse >> (8 - shift))) & 0xff;
        sbox[x] = static_cast<u8>(s ^ 0x63);
    }
    return sbox;
}

const std::array<u8, 256>& sbox() {
    // The search is slow, about 65000 multiplications, so the table is built once, at the first
    // use.
    static const std::array<u8, 256> table = makeSbox();
    return table;
}

// The state is column by column: byte r + 4c is row r of column c.
void addRoundKey(u8* state, const u32* words) {
    // Each key word holds its column with row 0 in the highest byte, hence the shifts of 24, 16, 8
    // and 0.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            state[r + 4 * c] ^= static_cast<u8>(words[c] >> (24 - 8 * r));
}

void subBytesShiftRows(u8* state) {
    // Row r moves left by r columns, wrapping around: row 1 of column 3 comes from column 0. A
    // second buffer is needed because writing in place would overwrite bytes still to be read.
    u8 shifted[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            shifted[r + 4 * c] = sbox()[state[r + 4 * ((c + r) % 4)]];
    std::memcpy(state, shifted, 16);
}

void mixColumns(u8* state) {
    for (int c = 0; c < 4; ++c) {
        u8* a = state + 4 * c;
        // Every new byte depends on all four old ones, so they are copied before the first is
        // replaced.
        const u8 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = static_cast<u8>(multiply(a0, 2) ^ multiply(a1, 3) ^ a2 ^ a3);
        a[1] = static_cast<u8>(a0 ^ multiply(a1, 2) ^ multiply(a2, 3) ^ a3);
        a[2] = static_cast<u8>(a0 ^ a1 ^ multiply(a2, 2) ^ multiply(a3, 3));
        a[3] = static_cast<u8>(multiply(a0, 3) ^ a1 ^ a2 ^ multiply(a3, 2));
    }
}

Bytes withPadding(const Bytes& plain, std::size_t blockSize) {
    Bytes padded = plain;
    // The count is never zero: 13 bytes gain three bytes of value 3, and 16 bytes gain a whole
    // block of sixteen.
    const std::size_t count = blockSize - plain.size() % blockSize;
    padded.insert(padded.end(), count, static_cast<u8>(count));
    return padded;
}

// Swaps the reverse kinds for their forward partners; a kind that has no such partner here is
// returned as it is.
DesVariantKind encryptingKind(DesVariantKind kind) {
    switch (kind) {
    case DesVariantKind::Reverse:
        return DesVariantKind::Forward;
    case DesVariantKind::MixedReverse:
        return DesVariantKind::MixedForward;
    default:
        return kind;
    }
}

// The pointer leads into the string held by keys, so callers keep their ArchiveKeys in a local for
// as long as they use it.
const u8* currentAesKey(const ArchiveKeys& keys) {
    return reinterpret_cast<const u8*>(keys.keyString.data());
}

} // namespace

void aesEncryptBlock(const AesRoundKeys& roundKeys, const u8* in, u8* out) {
    u8 state[16];
    // Working on a copy lets in and out be the same block, as the CBC loop below passes them.
    std::memcpy(state, in, 16);
    addRoundKey(state, roundKeys.data());
    for (int round = 1; round <= 10; ++round) {
        subBytesShiftRows(state);
        // The tenth and last round leaves out the column mixing, as AES defines it.
        if (round < 10) mixColumns(state);
        addRoundKey(state, roundKeys.data() + 4 * round);
    }
    std::memcpy(out, state, 16);
}

Bytes aesEncryptUnpadded(const u8* key, const Bytes& plain) {
    if (plain.size() % 16 != 0) return {};
    AesRoundKeys roundKeys;
    aesSetKeyEncrypt(key, roundKeys);
    Bytes cipher(plain.size());
    u8 chain[16] = {};
    for (std::size_t offset = 0; offset < plain.size(); offset += 16) {
        // The chain holds the previous cipher block, so blocks must be encrypted in order.
        for (int i = 0; i < 16; ++i)
            chain[i] ^= plain[offset + i];
        aesEncryptBlock(roundKeys, chain, chain);
        std::memcpy(cipher.data() + offset, chain, 16);
    }
    return cipher;
}

Bytes aesEncryptPadded(const u8* key, const Bytes& plain) {
    return aesEncryptUnpadded(key, withPadding(plain, 16));
}

Bytes desVariantEncryptUnpadded(const Bytes& plain, u32 firstKeyWord, u32 secondKeyWord,
                                const DesVariantDefinition& variant) {
    CryptoDesContext context;
    // A partial block or a refused key gives an empty result, which looks the same as that of
    // empty input.
    if (plain.size() % 8 != 0 || !desVariantSetKey(context, firstKeyWord, secondKeyWord, variant))
        return {};
    desVariantResetKeystream(context);
    Bytes cipher = plain;
    for (std::size_t block = 0; block < cipher.size() / 8; ++block) {
        // The block's index picks a slot and the slot a member. The encrypting member keeps that
        // one's round count and differs only in kind, so that decryption undoes it.
        const int member = variant.slotMembers[desVariantSlotOfBlock(variant, block)];
        const int encrypting = desVariantMemberIndex(desVariantMemberRounds(member),
                                                     encryptingKind(desVariantMemberKind(member)));
        desVariantMember(encrypting)(context, cipher.data() + 8 * block);
    }
    return cipher;
}

Bytes desVariantEncryptPadded(const Bytes& plain, u32 firstKeyWord, u32 secondKeyWord,
                              const DesVariantDefinition& variant) {
    return desVariantEncryptUnpadded(withPadding(plain, 8), firstKeyWord, secondKeyWord, variant);
}

Bytes aesEncryptPadded(const Bytes& plain) {
    const ArchiveKeys keys = getArchiveKeys();
    return aesEncryptPadded(currentAesKey(keys), plain);
}

Bytes aesEncryptUnpadded(const Bytes& plain) {
    const ArchiveKeys keys = getArchiveKeys();
    return aesEncryptUnpadded(currentAesKey(keys), plain);
}

Bytes desVariantEncryptPadded(const Bytes& plain) {
    const ArchiveKeys keys = getArchiveKeys();
    return desVariantEncryptPadded(plain, keys.keyWords[0], keys.keyWords[1], keys.variant);
}

Bytes desVariantEncryptUnpadded(const Bytes& plain) {
    const ArchiveKeys keys = getArchiveKeys();
    return desVariantEncryptUnpadded(plain, keys.keyWords[0], keys.keyWords[1], keys.variant);
}

Bytes encryptForVersion(u32 version, const Bytes& plain, bool padded) {
    // FirstDesVersion itself already uses the DES variant; only versions below it use AES.
    if (version < CryptoFileArchive::FirstDesVersion)
        return padded ? aesEncryptPadded(plain) : aesEncryptUnpadded(plain);
    return padded ? desVariantEncryptPadded(plain) : desVariantEncryptUnpadded(plain);
}
