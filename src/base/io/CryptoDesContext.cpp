/*
 * Builds a DES-like cipher from a variant definition and decrypts buffers with it. Setting a key
 * fills the context with round keys, combined box and permutation tables, the keystream's state
 * key and the member table with its walk. Decryption then restarts the keystream and sends each
 * block through the member the walk has reached. Members are template instances, one per pairing
 * of round count and kind, gathered in a table at compile time. The mixed kinds change the
 * keystream inside the context, so blocks must be taken in order and a context can serve only one
 * buffer at a time.
 */
#include "base/io/CryptoDesContext.h"

#include "base/io/ArchiveKeys.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

// The DES tables of FIPS 46-3; bit positions count from 1, the most significant bit.
constexpr u8 kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr u8 kFinalPermutation[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                      38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                      36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                      34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Positions 8, 16 and so on up to 64 are absent, so the lowest bit of each key byte has no effect
// on the round keys.
constexpr u8 kPermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                     10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                     63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                     14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr u8 kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The sixteen counts add up to 28, a full turn of each key half.
constexpr u8 kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Box b, row r, column c at [b][16 r + c].
constexpr u8 kBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit `position` (1 = most significant) of a width-bit value.
constexpr u64 bitAt(u64 value, int width, int position) {
    return (value >> (width - position)) & 1;
}

// Picks table[i]-th bits of a width-bit value, first pick most significant.
template <std::size_t N>
constexpr u64 permuteBits(u64 value, int width, const u8 (&table)[N]) {
    u64 result = 0;
    for (const u8 position : table)
        result = (result << 1) | bitAt(value, width, position);
    return result;
}

// A 64-bit permutation as eight tables, one per input byte, so that it costs eight lookups.
using ByteTables = std::array<std::array<u64, 256>, 8>;

// A permutation only moves bits, so the result for a block is the OR of the results for its bytes
// taken alone. Byte 0 is the most significant: in the initial tables, entry [0][0x80] is input
// position 1, which comes out at position 40, giving 1 << 24.
constexpr ByteTables makeByteTables(const u8 (&table)[64]) {
    ByteTables tables{};
    for (int byte = 0; byte < 8; ++byte)
        for (int value = 0; value < 256; ++value)
            tables[byte][value] = permuteBits(u64(value) << (56 - 8 * byte), 64, table);
    return tables;
}

constexpr ByteTables kInitialTables = makeByteTables(kInitialPermutation);
constexpr ByteTables kFinalTables = makeByteTables(kFinalPermutation);

inline u64 permuteBlock(const ByteTables& tables, u64 value) {
    u64 result = 0;
    for (int byte = 0; byte < 8; ++byte)
        result |= tables[byte][(value >> (56 - 8 * byte)) & 0xff];
    return result;
}

inline u64 loadBigEndian(const u8* p) {
    u64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | p[i];
    return value;
}

inline void storeBigEndian(u64 value, u8* p) {
    for (int i = 7; i >= 0; --i, value >>= 8)
        p[i] = static_cast<u8>(value);
}

// Joins box lookup and output permutation in one table entry, so that a round needs only lookups
// and XORs. The box order and the permutation come from the variant, which must have been
// validated, as boxOrder indexes kBoxes unchecked.
void buildSpTables(const DesVariantDefinition& variant, DesVariantSpTables& tables) {
    for (int group = 0; group < 8; ++group) {
        const u8* box = kBoxes[variant.boxOrder[group]];
        for (int v = 0; v < 64; ++v) {
            // The outer two bits of v choose the row and the middle four the column: v = 38
            // (binary 100110) gives row 2, column 3, which in the first box holds 8.
            const int row = ((v >> 4) & 2) | (v & 1);
            const int column = (v >> 1) & 15;
            // Group 0 fills the top four bits and group 7 the lowest four, the order the
            // permutation's positions count in.
            const u32 output = u32{box[16 * row + column]} << (28 - 4 * group);
            u32 permuted = 0;
            for (const u8 position : variant.permutation)
                permuted = (permuted << 1) | static_cast<u32>(bitAt(output, 32, position));
            tables[group][v] = permuted;
        }
    }
}

// The half sits in the low 28 bits; the mask drops what the left shift pushes above them. A count
// of 0 or 28 is not needed, as the schedule uses 1 and 2.
u32 rotate28(u32 half, int count) {
    return ((half << count) | (half >> (28 - count))) & 0x0fffffff;
}

// Round keys are made for the largest round count, whichever members the variant uses; members
// with fewer rounds take theirs from the front. kRotations has sixteen entries, so
// desVariantMaxRounds must not go beyond 16.
void buildRoundKeys(u64 key, DesRoundKeys& roundKeys) {
    const u64 chosen = permuteBits(key, 64, kPermutedChoice1);
    u32 c = static_cast<u32>(chosen >> 28);
    u32 d = static_cast<u32>(chosen & 0x0fffffff);
    for (int round = 0; round < desVariantMaxRounds; ++round) {
        c = rotate28(c, kRotations[round]);
        d = rotate28(d, kRotations[round]);
        const u64 roundKey = permuteBits((u64{c} << 28) | d, 56, kPermutedChoice2);
        // Group 0 is the top six bits of the 48-bit round key (shift 42) and group 7 the lowest
        // six (shift 0).
        const auto group = [roundKey](int g) {
            return static_cast<u32>(roundKey >> (42 - 6 * g)) & 63;
        };
        // The groups are placed at the bits where roundFunction cuts its windows, so one XOR mixes
        // four groups at once. Changing the layout here means changing the shifts there.
        roundKeys[round][0] = group(0) << 26 | group(2) << 18 | group(4) << 10 | group(6) << 2;
        roundKeys[round][1] = group(1) << 26 | group(3) << 18 | group(5) << 10 | group(7) << 2;
    }
}

// DES's round function with the variant's combined tables. The expansion's even groups are
// 6-bit windows, eight bits apart, of the half rotated right by one; the odd groups the same
// windows of it rotated four bits further left.
inline u32 roundFunction(const CryptoDesContext& context, u32 half, const std::array<u32, 2>& key) {
    const DesVariantSpTables& sp = context.spTables;
    // Rotating right by one brings DES bit 32 in front of bits 1 to 5, which is the expansion's
    // first group; rotating left by three brings bits 4 to 9 to the top, the second group.
    const u32 even = std::rotr(half, 1) ^ key[0];
    const u32 odd = std::rotl(half, 3) ^ key[1];
    return sp[0][(even >> 26) & 63] ^ sp[2][(even >> 18) & 63] ^ sp[4][(even >> 10) & 63] ^
           sp[6][(even >> 2) & 63] ^ sp[1][(odd >> 26) & 63] ^ sp[3][(odd >> 18) & 63] ^
           sp[5][(odd >> 10) & 63] ^ sp[7][(odd >> 2) & 63];
}

template <bool Reverse, int Rounds, std::size_t... Round>
inline void runRounds(const CryptoDesContext& context, u32& left, u32& right,
                      std::index_sequence<Round...>) {
    // The fold below expands to one call per round, in order, with the key index known at compile
    // time. Reverse runs the same keys backwards, 7 down to 0 for eight rounds, which undoes a
    // forward run of that many rounds.
    [[maybe_unused]] const auto step = [&](int keyIndex) {
        const u32 next = left ^ roundFunction(context, right, context.roundKeys[keyIndex]);
        left = right;
        right = next;
    };
    (step(Reverse ? Rounds - 1 - static_cast<int>(Round) : static_cast<int>(Round)), ...);
}

// The kind is resolved at compile time, so each instance holds only its own steps. The block is
// changed in place, and the mixed kinds also advance the context's keystream by two draws per
// block.
template <int Rounds, DesVariantKind Kind>
void transformBlock(CryptoDesContext& context, u8* block) {
    constexpr bool reverse =
        Kind == DesVariantKind::Reverse || Kind == DesVariantKind::MixedReverse;
    const u64 permuted = permuteBlock(kInitialTables, loadBigEndian(block));
    u32 left = static_cast<u32>(permuted >> 32);
    u32 right = static_cast<u32>(permuted);
    if constexpr (Kind == DesVariantKind::MixedForward) {
        // Each draw alters the keystream, so the left half must draw first; swapping these lines
        // would change the result.
        left ^= desVariantDrawKeystreamWord(context);
        right ^= desVariantDrawKeystreamWord(context);
    }
    runRounds<reverse, Rounds>(context, left, right, std::make_index_sequence<Rounds>{});
    // The halves leave exchanged, as after DES's last round.
    u32 first = right;
    u32 second = left;
    // The words go in after the rounds here and before them in MixedForward. Given the same two
    // words and round count, this kind therefore undoes that one: first takes the word that left
    // took there, second the word of right.
    if constexpr (Kind == DesVariantKind::MixedReverse) {
        first ^= desVariantDrawKeystreamWord(context);
        second ^= desVariantDrawKeystreamWord(context);
    }
    storeBigEndian(permuteBlock(kFinalTables, (u64{first} << 32) | second), block);
}

template <std::size_t... Member>
constexpr std::array<DesVariantBlockFn, desVariantMemberCount>
makeMembers(std::index_sequence<Member...>) {
    // The position in the table decides both round count and kind, so the member numbers in a
    // variant definition depend on the two mapping functions staying as they are.
    return {&transformBlock<desVariantMemberRounds(Member), desVariantMemberKind(Member)>...};
}

constexpr auto kMembers = makeMembers(std::make_index_sequence<desVariantMemberCount>{});

void storeLittleEndian(u32 word, u8* p) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<u8>(word >> (8 * i));
}

} // namespace

// Gives null for a number outside the table.
DesVariantBlockFn desVariantMember(int member) {
    return member >= 0 && member < desVariantMemberCount ? kMembers[member] : nullptr;
}

bool desVariantSetKey(CryptoDesContext& context, u32 firstKeyWord, u32 secondKeyWord) {
    return desVariantSetKey(context, firstKeyWord, secondKeyWord, getArchiveKeys().variant);
}

bool desVariantSetKey(CryptoDesContext& context, u32 firstKeyWord, u32 secondKeyWord,
                      const DesVariantDefinition& variant) {
    // Cleared before the check, so that a rejected variant cannot leave an earlier key in use.
    context.keySet = false;
    // The steps below index kBoxes and kMembers with values from the variant without checking them
    // again.
    if (!isValidDesVariantDefinition(variant)) return false;
    u8 key[8];
    storeLittleEndian(firstKeyWord, key);
    storeLittleEndian(secondKeyWord, key + 4);
    // The first key word 0x04030201 is stored as 01 02 03 04, and the big-endian load then puts 01
    // in the top byte of the DES key.
    buildRoundKeys(loadBigEndian(key), context.roundKeys);
    storeLittleEndian(variant.stateKeyWords[0], context.stateKey.data());
    storeLittleEndian(variant.stateKeyWords[1], context.stateKey.data() + 4);
    storeLittleEndian(firstKeyWord, context.stateKey.data() + 8);
    storeLittleEndian(secondKeyWord, context.stateKey.data() + 12);
    buildSpTables(variant, context.spTables);
    // The walk steps over slots, not member numbers; the variant decides which member stands in
    // each slot.
    for (int slot = 0; slot < desVariantMemberCount; ++slot)
        context.members[slot] = kMembers[variant.slotMembers[slot]];
    context.walkStart = variant.walkStart;
    context.walkStep = variant.walkStep;
    context.keySet = true;
    return true;
}

void desVariantResetKeystream(CryptoDesContext& context) {
    auto& s = context.keystream;
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<u8>(i);
    u8 j = 0;
    for (int i = 0; i < 256; ++i) {
        // The 16-byte state key is repeated sixteen times over the 256 entries; the cast keeps j
        // within the table.
        j = static_cast<u8>(j + s[i] + context.stateKey[i % 16]);
        std::swap(s[i], s[j]);
    }
}

// Since i and j restart with each draw, successive words differ only through the exchanges left in
// the table. Without desVariantResetKeystream first, the words would depend on the previous
// buffer.
u32 desVariantDrawKeystreamWord(CryptoDesContext& context) {
    auto& s = context.keystream;
    u8 j = 0;
    u32 word = 0;
    for (int i = 1; i <= 4; ++i) {
        j = static_cast<u8>(j + s[i]);
        std::swap(s[i], s[j]);
        // The index wraps at 256, and the first byte drawn becomes the lowest byte of the word.
        word |= u32{s[static_cast<u8>(s[i] + s[j])]} << (8 * (i - 1));
    }
    return word;
}

u32 desVariantDecryptBuffer(CryptoDesContext& context, void* destination, const void* source,
                            u32 length) {
    // Bytes after the last whole block are ignored: a length of 20 gives two blocks.
    const u32 blocks = length / 8;
    if (source == nullptr || destination == nullptr || blocks == 0 || !context.keySet) return 0;
    const u8* in = static_cast<const u8*>(source);
    u8* out = static_cast<u8*>(destination);
    desVariantResetKeystream(context);
    int slot = context.walkStart;
    u8 block[8];
    for (u32 k = 0; k < blocks; ++k) {
        // Working on a copy lets source and destination be the same buffer.
        std::memcpy(block, in + 8 * k, 8);
        context.members[slot](context, block);
        // The walk wraps around the member table; from slot 3 with step 2 it goes on to 5.
        slot = (slot + context.walkStep) % desVariantMemberCount;
        // The final block is held back until its last byte tells how much of it to keep.
        if (k + 1 < blocks) std::memcpy(out + 8 * k, block, 8);
    }
    // A last byte of 3 keeps 5 bytes, 8 keeps none, and 0 or anything above 8 keeps all 8. Three
    // blocks ending in 3 thus give 16 + 5 = 21 bytes.
    const u32 kept = block[7] <= 8 ? 8 - block[7] : 8;
    std::memcpy(out + 8 * (blocks - 1), block, kept);
    return 8 * (blocks - 1) + kept;
}
