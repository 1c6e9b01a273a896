#include "base/util/Crc64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr u64 kPolynomial = 0x800000000000001Bull;

// Polynomials modulo P in the CRC's reflected bit order: bit 63 is x^0, bit 0 is x^63.
// Multiplying by x is one step of the bitwise CRC.
constexpr u64 timesX(u64 c) {
    return (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
}

constexpr u64 xPowerModP(unsigned n) {
    u64 c = u64{1} << 63;
    while (n-- > 0)
        c = timesX(c);
    return c;
}

// tables[0] is the classic byte table; tables[k][i] is the CRC of byte i followed by k zero
// bytes, which lets the update consume eight bytes per step (slicing-by-8).
using Crc64Tables = std::array<std::array<u64, 256>, 8>;

Crc64Tables buildTables() {
    Crc64Tables tables{};
    for (u64 i = 0; i < 256; ++i) {
        u64 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = timesX(c);
        tables[0][i] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const u64 previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    }
    return tables;
}

const Crc64Tables& crc64Tables() {
    static const Crc64Tables tables = buildTables();
    return tables;
}

u64 loadLittleEndian64(const u8* p) {
    u64 value;
    std::memcpy(&value, p, sizeof(value));
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

u64 updateWithTables(u64 c, const u8* p, std::size_t length) {
    const Crc64Tables& t = crc64Tables();
    for (; length >= 8; length -= 8, p += 8) {
        c ^= loadLittleEndian64(p);
        c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^
            t[4][(c >> 24) & 0xFF] ^ t[3][(c >> 32) & 0xFF] ^ t[2][(c >> 40) & 0xFF] ^
            t[1][(c >> 48) & 0xFF] ^ t[0][c >> 56];
    }
    for (; length > 0; --length, ++p)
        c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
    return c;
}

#if defined(__x86_64__)

// Folding with carry-less multiplication (PCLMULQDQ). A 16-byte block holds the polynomial
// Q0 x^64 + Q1 (Q0 from its first eight bytes). Moving it d bits further towards the end of the
// message multiplies it by x^d, which stays congruent modulo P to Q0 (x^(d+63) mod P) x +
// Q1 (x^(d-1) mod P) x; the reflected carry-less product supplies the factor x by itself.
// The constants for a distance d, in the order of the block's two halves, for _mm_set_epi64x.
struct FoldConstants {
    long long second;
    long long first;
};
constexpr FoldConstants foldConstants(unsigned d) {
    return {static_cast<long long>(xPowerModP(d - 1)), static_cast<long long>(xPowerModP(d + 63))};
}
constexpr FoldConstants kFold128 = foldConstants(128);
constexpr FoldConstants kFold512 = foldConstants(512);

__attribute__((target("pclmul"))) __m128i fold(__m128i block, __m128i constants, __m128i next) {
    const __m128i high = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i low = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul"))) __m128i load(const u8* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Needs at least 64 bytes. Consumes all whole 16-byte blocks and returns the CRC register after
// them. Four independent lanes of 16 bytes keep the multiplier busy.
__attribute__((target("pclmul"))) u64 updateWithClmul(u64 c, const u8*& p, std::size_t& length) {
    const __m128i by512 = _mm_set_epi64x(kFold512.second, kFold512.first);
    const __m128i by128 = _mm_set_epi64x(kFold128.second, kFold128.first);

    __m128i lanes[4];
    for (int i = 0; i < 4; ++i)
        lanes[i] = load(p + 16 * i);
    lanes[0] = _mm_xor_si128(lanes[0], _mm_cvtsi64_si128(static_cast<long long>(c)));
    for (p += 64, length -= 64; length >= 64; p += 64, length -= 64) {
        for (int i = 0; i < 4; ++i)
            lanes[i] = fold(lanes[i], by512, load(p + 16 * i));
    }
    __m128i block = fold(fold(fold(lanes[0], by128, lanes[1]), by128, lanes[2]), by128, lanes[3]);
    for (; length >= 16; p += 16, length -= 16)
        block = fold(block, by128, load(p));

    // The remaining 128-bit polynomial is congruent to the message so far; its CRC from a zero
    // register is the register value after the message.
    u8 remainder[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(remainder), block);
    return updateWithTables(0, remainder, sizeof(remainder));
}

bool hasClmul() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") != 0;
    }();
    return supported;
}

#endif

} // namespace

void initCrc64Table() {
    crc64Tables();
}

void updateCrc64(u64& crc, const void* data, std::size_t length) {
    const auto* p = static_cast<const u8*>(data);
    u64 c = crc;
#if defined(__x86_64__)
    if (length >= 64 && hasClmul()) c = updateWithClmul(c, p, length);
#endif
    crc = updateWithTables(c, p, length);
}
