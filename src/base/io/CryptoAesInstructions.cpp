/*
 * Runs AES-128 CBC decryption on the processor's AES instructions for x86-64 builds; elsewhere the
 * availability check answers false and the decryption function does nothing. A call converts the
 * round keys once, sends the blocks through in groups of eight and then singly, and passes the
 * last ciphertext block from group to group as the chaining value. A caller must check
 * availability first, since the decryption function does not check it.
 */
#include "base/io/CryptoAesInstructions.h"

#include <atomic>

namespace {

// Relaxed order is enough because the flag publishes no other data.
std::atomic<bool> instructionsAllowed{true};

} // namespace

void allowAesInstructions(bool allowed) {
    instructionsAllowed.store(allowed, std::memory_order_relaxed);
}

bool aesInstructionsInUse() {
    return aesInstructionsAvailable() && instructionsAllowed.load(std::memory_order_relaxed);
}

#if defined(__x86_64__)

#include <immintrin.h>

// Lets single functions use these instructions while the rest of the program is built without
// them.
#define AES_TARGET __attribute__((target("aes,sse2")))

namespace {

constexpr int Rounds = 10;
// Blocks decrypted side by side: the instruction's latency is hidden behind the others.
constexpr std::size_t Lanes = 8;

// The round keys as the instructions take them: a column's first byte first in memory.
struct InstructionKeys {
    __m128i key[Rounds + 1];
};

AES_TARGET InstructionKeys loadKeys(const AesRoundKeys& roundKeys) {
    InstructionKeys keys;
    for (int round = 0; round <= Rounds; ++round) {
        u8 bytes[16];
        for (int column = 0; column < 4; ++column) {
            const u32 word = roundKeys[4 * round + column];
            // The word 0x00010203 becomes the bytes 00 01 02 03; copying the word directly would
            // reverse them on this little-endian processor.
            for (int i = 0; i < 4; ++i)
                bytes[4 * column + i] = static_cast<u8>(word >> (24 - 8 * i));
        }
        keys.key[round] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    }
    return keys;
}

// Decrypts n blocks of in into out, chaining from chain; every ciphertext block is read
// before any plaintext is written. A constant n keeps the blocks in registers.
template <std::size_t n>
AES_TARGET inline __m128i decryptLanes(const InstructionKeys& keys, const u8* in, u8* out,
                                       __m128i chain) {
    __m128i cipher[n], state[n];
    for (std::size_t i = 0; i < n; ++i) {
        cipher[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + i);
        state[i] = _mm_xor_si128(cipher[i], keys.key[0]);
    }
    // aesdec expects middle round keys that already went through the inverse column mixing, so
    // only keys from aesSetKeyDecrypt fit here.
    for (int round = 1; round < Rounds; ++round)
        for (std::size_t i = 0; i < n; ++i)
            state[i] = _mm_aesdec_si128(state[i], keys.key[round]);
    for (std::size_t i = 0; i < n; ++i) {
        // Taken from the saved ciphertext, because in may already be overwritten when it equals
        // out.
        const __m128i previous = i == 0 ? chain : cipher[i - 1];
        state[i] = _mm_xor_si128(_mm_aesdeclast_si128(state[i], keys.key[Rounds]), previous);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, state[i]);
    }
    return cipher[n - 1];
}

} // namespace

bool aesInstructionsAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") != 0;
    }();
    return available;
}

AES_TARGET void aesDecryptBlocksWithInstructions(const AesRoundKeys& roundKeys, const u8* in,
                                                 u8* out, std::size_t count, u8 chain[16]) {
    if (count == 0) return;
    const InstructionKeys keys = loadKeys(roundKeys);
    __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    std::size_t done = 0;
    for (; done + Lanes <= count; done += Lanes)
        previous = decryptLanes<Lanes>(keys, in + 16 * done, out + 16 * done, previous);
    // With 19 blocks, two groups of eight are done above and three blocks remain here.
    for (; done < count; ++done)
        previous = decryptLanes<1>(keys, in + 16 * done, out + 16 * done, previous);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), previous);
}

#else

bool aesInstructionsAvailable() {
    return false;
}

void aesDecryptBlocksWithInstructions(const AesRoundKeys&, const u8*, u8*, std::size_t, u8*) {}

#endif
