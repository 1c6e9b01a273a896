/*
 * Generates the ChaCha key stream from a stored key state and xors it into a buffer. setKey fills
 * words 0 to 11 of state_ and has to run before crypt, which copies them, adds counter and nonce
 * to its own copy and so leaves the object unchanged. Long input goes through fourBlocks, the rest
 * through block; both run the same twelveRounds template, one on vectors and one on plain words,
 * and must give identical bytes. Stack copies that held key or stream words are wiped before
 * returning.
 */
#include "platform/crypto/ChaCha12.h"

#include "platform/crypto/SecureWipe.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Assembles the word byte by byte, lowest first, so the result is the same on any processor and p
// needs no alignment.
inline u32 load32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

// The rounds work on one block (W = u32) or on four blocks side by side, a block in each lane
// of a vector of four words (W = Word4, plain SSE2 on x86-64).
typedef u32 Word4 __attribute__((vector_size(16)));

// n must be 1 to 31, since a shift by the full word width is undefined. The rounds pass only 16,
// 12, 8 and 7.
template <typename W>
inline W rotl(W x, int n) {
    return (x << n) | (x >> (32 - n));
}

template <typename W>
inline void quarterRound(W* x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

// Each pass does two rounds, first down the columns of the 4 by 4 word matrix, then along its
// diagonals, so six passes make twelve.
template <typename W>
void twelveRounds(W* x) {
    for (int round = 0; round < 12; round += 2) {
        quarterRound(x, 0, 4, 8, 12);
        quarterRound(x, 1, 5, 9, 13);
        quarterRound(x, 2, 6, 10, 14);
        quarterRound(x, 3, 7, 11, 15);
        quarterRound(x, 0, 5, 10, 15);
        quarterRound(x, 1, 6, 11, 12);
        quarterRound(x, 2, 7, 8, 13);
        quarterRound(x, 3, 4, 9, 14);
    }
}

void block(const u32 input[16], u8 output[64]) {
    u32 x[16];
    std::copy(input, input + 16, x);
    twelveRounds(x);
    // The input is added back after the rounds. Without this step the rounds could be run
    // backwards from the output to the key.
    for (int i = 0; i < 16; ++i) {
        const u32 v = x[i] + input[i];
        for (int j = 0; j < 4; ++j)
            output[4 * i + j] = static_cast<u8>(v >> (8 * j));
    }
    secureWipe(x, sizeof(x));
}


// Words 4g .. 4g + 3 of the four blocks, from lanes to block order.
inline void storeWordGroup(const Word4* x, int g, u8 output[4 * 64]) {
    // A 4 by 4 transpose in two steps. With a to d as the four words and the digit as the lane,
    // lo01 is a0 b0 a1 b1 and lo23 is c0 d0 c1 d1; joining their first halves gives a0 b0 c0 d0,
    // the words of block 0.
    const Word4 lo01 = __builtin_shufflevector(x[4 * g], x[4 * g + 1], 0, 4, 1, 5);
    const Word4 hi01 = __builtin_shufflevector(x[4 * g], x[4 * g + 1], 2, 6, 3, 7);
    const Word4 lo23 = __builtin_shufflevector(x[4 * g + 2], x[4 * g + 3], 0, 4, 1, 5);
    const Word4 hi23 = __builtin_shufflevector(x[4 * g + 2], x[4 * g + 3], 2, 6, 3, 7);
    const Word4 blocks[4] = {__builtin_shufflevector(lo01, lo23, 0, 1, 4, 5),
                             __builtin_shufflevector(lo01, lo23, 2, 3, 6, 7),
                             __builtin_shufflevector(hi01, hi23, 0, 1, 4, 5),
                             __builtin_shufflevector(hi01, hi23, 2, 3, 6, 7)};
    for (int b = 0; b < 4; ++b)
        std::memcpy(output + 64 * b + 16 * g, &blocks[b], 16);
}

// Four consecutive blocks side by side: the key stream of blocks counter .. counter + 3, in
// order, into output.
void fourBlocks(const u32 input[16], u8 output[4 * 64]) {
    struct {
        Word4 start[16], x[16];
    } v;
    for (int i = 0; i < 16; ++i)
        v.start[i] = Word4{} + input[i];
    // The counter is joined to 64 bits so that the carry reaches word 13 in each lane separately.
    // From 0xFFFFFFFE on, the lanes get low words 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1, and only the
    // last two have the high word raised by one.
    const u64 counter = input[12] | static_cast<u64>(input[13]) << 32;
    for (u32 lane = 0; lane < 4; ++lane) {
        v.start[12][lane] = static_cast<u32>(counter + lane);
        v.start[13][lane] = static_cast<u32>((counter + lane) >> 32);
    }
    std::copy(v.start, v.start + 16, v.x);
    twelveRounds(v.x);
    for (int i = 0; i < 16; ++i)
        v.x[i] += v.start[i];
    for (int g = 0; g < 4; ++g)
        storeWordGroup(v.x, g, output);
    secureWipe(&v, sizeof(v));
}

void xorInto(const u8* input, const u8* stream, u8* output, std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        // Both operands are loaded before the store, so output may be the same buffer as input.
        // memcpy lifts any alignment demand, and xor gives the same bytes in either byte order.
        u64 a, b;
        std::memcpy(&a, input + i, 8);
        std::memcpy(&b, stream + i, 8);
        a ^= b;
        std::memcpy(output + i, &a, 8);
    }
    for (; i < length; ++i)
        output[i] = input[i] ^ stream[i];
}

} // namespace

ChaCha12::~ChaCha12() {
    wipe();
}

void ChaCha12::wipe() {
    secureWipe(state_, sizeof(state_));
}

void ChaCha12::setKey(const u8 constant[16], const u8 key[32]) {
    for (int i = 0; i < 4; ++i)
        state_[i] = load32(constant + 4 * i);
    for (int i = 0; i < 8; ++i)
        state_[4 + i] = load32(key + 4 * i);
}

void ChaCha12::crypt(u64 nonce, u64 firstBlock, const u8* input, u8* output,
                     std::size_t length) const {
    u32 state[16];
    std::copy(state_, state_ + 12, state);
    state[14] = static_cast<u32>(nonce);
    state[15] = static_cast<u32>(nonce >> 32);
    // Whole groups of four blocks through the vector lanes (the lanes hold the words in
    // memory order only on a little-endian processor), then one block at a time.
    constexpr bool vectorLanes = std::endian::native == std::endian::little;
    u8 stream[4 * BlockBytes];
    u64 counter = firstBlock;
    // For 300 bytes, the first pass takes 256 and moves the counter by 4, the second takes the
    // remaining 44 from one block. The unused 20 stream bytes are dropped, so a message split over
    // several calls must be cut at multiples of 64 bytes, with firstBlock advanced to match.
    while (length > 0) {
        state[12] = static_cast<u32>(counter);
        state[13] = static_cast<u32>(counter >> 32);
        const bool four = vectorLanes && length >= 4 * BlockBytes;
        if (four) fourBlocks(state, stream);
        else block(state, stream);
        const std::size_t take = std::min(length, four ? 4 * BlockBytes : BlockBytes);
        xorInto(input, stream, output, take);
        counter += four ? 4 : 1;
        input += take;
        output += take;
        length -= take;
    }
    secureWipe(stream, sizeof(stream));
    secureWipe(state, sizeof(state));
}
