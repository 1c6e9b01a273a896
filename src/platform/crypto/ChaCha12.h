#pragma once

#include "base/util/Types.h"

#include <cstddef>

// The ChaCha stream cipher with 12 rounds in its original layout: four constant words,
// eight key words, a 64-bit block counter and a 64-bit nonce. The constant is data, so the
// cipher runs with "expand 32-byte k" or with any other 16 bytes.
class ChaCha12 {
public:
    static constexpr std::size_t BlockBytes = 64;

    ChaCha12() = default;
    ChaCha12(const ChaCha12&) = delete;
    ChaCha12& operator=(const ChaCha12&) = delete;
    ~ChaCha12();

    void setKey(const u8 constant[16], const u8 key[32]);
    // Xors the key stream of (nonce, blocks from firstBlock on) into data, in place or not.
    void crypt(u64 nonce, u64 firstBlock, const u8* input, u8* output, std::size_t length) const;
    void wipe();

private:
    u32 state_[16] = {};
};
