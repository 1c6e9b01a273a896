#include "platform/crypto/ChaCha12.h"

#include "platform/crypto/SecureWipe.h"

#include <algorithm>

namespace {

inline u32 load32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

inline u32 rotl(u32 x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline void quarterRound(u32* x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

void block(const u32 input[16], u8 output[64]) {
    u32 x[16];
    std::copy(input, input + 16, x);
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
    for (int i = 0; i < 16; ++i) {
        const u32 v = x[i] + input[i];
        for (int j = 0; j < 4; ++j)
            output[4 * i + j] = static_cast<u8>(v >> (8 * j));
    }
    secureWipe(x, sizeof(x));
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
    u8 stream[BlockBytes];
    for (u64 counter = firstBlock; length > 0; ++counter) {
        state[12] = static_cast<u32>(counter);
        state[13] = static_cast<u32>(counter >> 32);
        block(state, stream);
        const std::size_t take = std::min(length, BlockBytes);
        for (std::size_t i = 0; i < take; ++i)
            output[i] = input[i] ^ stream[i];
        input += take;
        output += take;
        length -= take;
    }
    secureWipe(stream, sizeof(stream));
    secureWipe(state, sizeof(state));
}
