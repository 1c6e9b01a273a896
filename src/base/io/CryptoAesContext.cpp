/*
 * Expands a 16-byte AES key and decrypts single blocks or whole CBC buffers with it. The lookup
 * tables are computed at compile time from arithmetic in the field of 256 elements.
 * aesSetContextKey must run before aesDecryptBuffer, because the context holds round keys already
 * reordered and transformed for decryption. aesDecryptBuffer chooses between processor
 * instructions and the tables at run time, passes both the same round keys and chain block, and
 * removes the padding itself.
 */
#include "base/io/CryptoAesContext.h"

#include "base/io/CryptoAesInstructions.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr u8 rotateLeft8(u8 x, int n) {
    return static_cast<u8>((x << n) | (x >> (8 - n)));
}

// Doubles a field element; a bit shifted out at the top is folded back as 0x1b, so 0x80 becomes
// 0x1b.
constexpr u8 timesX(u8 x) {
    return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Adds up the doublings of a that the bits of b select: multiply(0x80, 3) is 0x80 ^ 0x1b = 0x9b.
constexpr u8 multiply(u8 a, u8 b) {
    u8 product = 0;
    for (; b != 0; b >>= 1, a = timesX(a))
        if (b & 1) product ^= a;
    return product;
}

// The S-box: walks the multiplicative group with generator 3 and its inverse side by side,
// so every element meets its inverse, then applies the affine map.
constexpr std::array<u8, 256> makeSbox() {
    std::array<u8, 256> sbox{};
    u8 p = 1, q = 1;
    do {
        // p is multiplied by 3 and q divided by 3, so their product stays 1. After the first pass
        // p is 3 and q is 0xf6.
        p = static_cast<u8>(p ^ timesX(p));
        q ^= static_cast<u8>(q << 1);
        q ^= static_cast<u8>(q << 2);
        q ^= static_cast<u8>(q << 4);
        if (q & 0x80) q ^= 0x09;
        sbox[p] = static_cast<u8>(q ^ rotateLeft8(q, 1) ^ rotateLeft8(q, 2) ^ rotateLeft8(q, 3) ^
                                  rotateLeft8(q, 4) ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and the loop does not reach it; the affine map of 0 is its constant,
    // 0x63.
    sbox[0] = 0x63;
    return sbox;
}

constexpr std::array<u8, 256> kSbox = makeSbox();

constexpr std::array<u8, 256> makeInverseSbox() {
    std::array<u8, 256> inverse{};
    for (int i = 0; i < 256; ++i)
        inverse[kSbox[i]] = static_cast<u8>(i);
    return inverse;
}

constexpr std::array<u8, 256> kInverseSbox = makeInverseSbox();

constexpr u32 word(u8 b0, u8 b1, u8 b2, u8 b3) {
    return (u32{b0} << 24) | (u32{b1} << 16) | (u32{b2} << 8) | b3;
}

using WordTable = std::array<u32, 256>;

// Table k: inverse S-box followed by the inverse column mixing, rotated right by 8k bits.
constexpr WordTable makeInverseTable(int k) {
    WordTable table{};
    for (int i = 0; i < 256; ++i) {
        const u8 s = kInverseSbox[i];
        // One lookup gives a byte's share in all four bytes of the mixed column; the rotation
        // adapts it to the row the byte comes from.
        table[i] = std::rotr(
            word(multiply(s, 0x0e), multiply(s, 0x09), multiply(s, 0x0d), multiply(s, 0x0b)),
            8 * k);
    }
    return table;
}

// With the byte in all four positions, a user masks out the position it needs without shifting.
constexpr WordTable makeRepeated(const std::array<u8, 256>& box) {
    WordTable table{};
    for (int i = 0; i < 256; ++i)
        table[i] = word(box[i], box[i], box[i], box[i]);
    return table;
}

constexpr WordTable Td0 = makeInverseTable(0);
constexpr WordTable Td1 = makeInverseTable(1);
constexpr WordTable Td2 = makeInverseTable(2);
constexpr WordTable Td3 = makeInverseTable(3);
constexpr WordTable Td4 = makeRepeated(kInverseSbox); // last round
constexpr WordTable Te4 = makeRepeated(kSbox);        // key expansion

// Each constant is the field double of the one before, in the top byte, which is why 0x1b follows
// 0x80.
constexpr u32 kRoundConstants[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                     0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};

constexpr int kRounds = 10;

inline u32 load(const u8* p) {
    return word(p[0], p[1], p[2], p[3]);
}

inline void store(u32 x, u8* p) {
    p[0] = static_cast<u8>(x >> 24);
    p[1] = static_cast<u8>(x >> 16);
    p[2] = static_cast<u8>(x >> 8);
    p[3] = static_cast<u8>(x);
}

// Byte 0 is the most significant one, the first in memory for a word read by load.
inline u8 byteOf(u32 x, int n) {
    return static_cast<u8>(x >> (24 - 8 * n));
}

// InvMixColumns of one round-key word: Td undoes the inverse S-box that Te4 puts in.
u32 inverseMixColumn(u32 x) {
    return Td0[Te4[byteOf(x, 0)] & 0xff] ^ Td1[Te4[byteOf(x, 1)] & 0xff] ^
           Td2[Te4[byteOf(x, 2)] & 0xff] ^ Td3[Te4[byteOf(x, 3)] & 0xff];
}

} // namespace

int aesSetKeyEncrypt(const u8* key, AesRoundKeys& roundKeys) {
    u32* rk = roundKeys.data();
    for (int i = 0; i < 4; ++i)
        rk[i] = load(key + 4 * i);
    // Each pass derives four words from the previous four, so the array must hold 4 + 10 * 4 = 44
    // words.
    for (const u32 rcon : kRoundConstants) {
        const u32 t = rk[3];
        // The choice of bytes rotates the last word left by one byte while substituting: byte 1
        // lands on top and byte 0 at the bottom.
        rk[4] = rk[0] ^ (Te4[byteOf(t, 1)] & 0xff000000) ^ (Te4[byteOf(t, 2)] & 0x00ff0000) ^
                (Te4[byteOf(t, 3)] & 0x0000ff00) ^ (Te4[byteOf(t, 0)] & 0x000000ff) ^ rcon;
        rk[5] = rk[1] ^ rk[4];
        rk[6] = rk[2] ^ rk[5];
        rk[7] = rk[3] ^ rk[6];
        rk += 4;
    }
    return kRounds;
}

int aesSetKeyDecrypt(const u8* key, AesRoundKeys& roundKeys) {
    const int rounds = aesSetKeyEncrypt(key, roundKeys);
    // Decryption uses the round keys last to first. Groups of four swap places, 0 with 40, 4 with
    // 36 and so on to 16 with 24; the group at 20 stays.
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
        for (int k = 0; k < 4; ++k)
            std::swap(roundKeys[i + k], roundKeys[j + k]);
    // The table rounds mix columns before the key is added, so the inner round keys need the same
    // mixing. The first and last groups are added outside those rounds and stay as they are.
    for (int i = 4; i < 4 * rounds; ++i)
        roundKeys[i] = inverseMixColumn(roundKeys[i]);
    return rounds;
}

void aesSetContextKey(CryptoAesContext& context, const u8* key) {
    // Cleared while the round keys are being rewritten, since aesDecryptBuffer refuses a context
    // without it.
    context.keySet = false;
    context.rounds = aesSetKeyDecrypt(key, context.roundKeys);
    context.keySet = true;
}

void aesDecryptBlock(const AesRoundKeys& roundKeys, int rounds, const u8* in, u8* out) {
    const u32* rk = roundKeys.data();
    // The whole block is loaded before anything is stored, so in and out may be the same block.
    u32 s0 = load(in) ^ rk[0];
    u32 s1 = load(in + 4) ^ rk[1];
    u32 s2 = load(in + 8) ^ rk[2];
    u32 s3 = load(in + 12) ^ rk[3];
    // Kept rolled: unrolled, the rounds' temporaries spill and the block runs slower.
#pragma GCC unroll 1
    for (int round = 1; round < rounds; ++round) {
        rk += 4;
        // The bytes are taken from s0, s3, s2 and s1 in turn, which undoes the row shift; the new
        // words wait in temporaries because each old word is used four times.
        const u32 t0 =
            Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xff] ^ Td2[(s2 >> 8) & 0xff] ^ Td3[s1 & 0xff] ^ rk[0];
        const u32 t1 =
            Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xff] ^ Td2[(s3 >> 8) & 0xff] ^ Td3[s2 & 0xff] ^ rk[1];
        const u32 t2 =
            Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xff] ^ Td2[(s0 >> 8) & 0xff] ^ Td3[s3 & 0xff] ^ rk[2];
        const u32 t3 =
            Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xff] ^ Td2[(s1 >> 8) & 0xff] ^ Td3[s0 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The last round has no column mixing, so it takes plain inverse S-box bytes and masks each
    // into its position.
    const auto last = [](u32 a, u32 b, u32 c, u32 d, u32 k) {
        return (Td4[a >> 24] & 0xff000000) ^ (Td4[(b >> 16) & 0xff] & 0x00ff0000) ^
               (Td4[(c >> 8) & 0xff] & 0x0000ff00) ^ (Td4[d & 0xff] & 0x000000ff) ^ k;
    };
    store(last(s0, s3, s2, s1, rk[0]), out);
    store(last(s1, s0, s3, s2, rk[1]), out + 4);
    store(last(s2, s1, s0, s3, rk[2]), out + 8);
    store(last(s3, s2, s1, s0, rk[3]), out + 12);
}

namespace {

// The number of padding bytes that end a decrypted final block, or 0 when they are not
// valid PKCS#7 padding.
int paddingLength(const u8* block) {
    const int count = block[15];
    // A full block of padding is 16 bytes; a larger count would make the loop below start before
    // the block.
    if (count == 0 || count > 16) return 0;
    for (int i = 16 - count; i < 16; ++i)
        if (block[i] != count) return 0;
    return count;
}

// CBC decryption of count blocks, one at a time through the tables. Each block's ciphertext
// is read before its plaintext is written, so the walk is also safe in place.
void decryptBlocksWithTables(const AesRoundKeys& roundKeys, const u8* in, u8* out,
                             std::size_t count, u8 chain[16]) {
    u64 previous[2];
    std::memcpy(previous, chain, 16);
    for (std::size_t i = 0; i < count; ++i, in += 16, out += 16) {
        u64 cipher[2], plain[2];
        std::memcpy(cipher, in, 16);
        aesDecryptBlock(roundKeys, 10, in, reinterpret_cast<u8*>(plain));
        plain[0] ^= previous[0];
        plain[1] ^= previous[1];
        std::memcpy(out, plain, 16);
        previous[0] = cipher[0];
        previous[1] = cipher[1];
    }
    // Leaves the last ciphertext block in chain, so that a following call can continue the
    // sequence. With a count of 0 the chain comes back unchanged.
    std::memcpy(chain, previous, 16);
}

} // namespace

i32 aesDecryptBuffer(const CryptoAesContext& context, const void* source, i32 length,
                     void* destination) {
    // Refused input returns 0 and leaves the destination untouched. A single block that is all
    // padding gives 0 as well.
    if (source == nullptr || destination == nullptr || length <= 0 || length % 16 != 0 ||
        !context.keySet)
        return 0;
    const u8* in = static_cast<const u8*>(source);
    u8* out = static_cast<u8*>(destination);
    const auto decryptBlocks =
        aesInstructionsInUse() ? aesDecryptBlocksWithInstructions : decryptBlocksWithTables;
    // The chain starts from zero bytes on each call, so a buffer has to be passed whole and cannot
    // be continued by a second call.
    u8 chain[16] = {};
    const i32 lastOffset = length - 16;
    // Everything but the last block goes straight to the destination, and chain then holds the
    // ciphertext that the last block needs.
    decryptBlocks(context.roundKeys, in, out, static_cast<std::size_t>(lastOffset / 16), chain);
    // Decrypted aside, so that padding does not reach the destination, which needs room only for
    // the plaintext.
    u8 last[16];
    decryptBlocks(context.roundKeys, in + lastOffset, last, 1, chain);
    const int padding = paddingLength(last);
    // Without valid padding the last block is left out, and the result counts just the blocks
    // before it.
    if (padding == 0) return lastOffset;
    // With length 48 and 5 padding bytes, lastOffset is 32, 11 bytes are copied and the result is
    // 43.
    std::memcpy(out + lastOffset, last, 16 - padding);
    return lastOffset + 16 - padding;
}
