#include "base/network/ModularArithmetic.h"

#include "platform/crypto/SecureWipe.h"

#include <initializer_list>

namespace {

// All ones when bit is 1, else 0.
inline u32 maskOf(u32 bit) {
    return 0u - bit;
}

// r = a + b over 8 legs; returns the carry out of the top leg.
inline u32 addLegs(const u32* a, const u32* b, u32* r) {
    u64 carry = 0;
    for (int i = 0; i < NumberLegs; ++i) {
        carry += static_cast<u64>(a[i]) + b[i];
        r[i] = static_cast<u32>(carry);
        carry >>= 32;
    }
    return static_cast<u32>(carry);
}

// r = a - b over 8 legs; returns the borrow out of the top leg (0 or 1).
inline u32 subtractLegs(const u32* a, const u32* b, u32* r) {
    u64 borrow = 0;
    for (int i = 0; i < NumberLegs; ++i) {
        const u64 difference = static_cast<u64>(a[i]) - b[i] - borrow;
        r[i] = static_cast<u32>(difference);
        borrow = (difference >> 32) & 1;
    }
    return static_cast<u32>(borrow);
}

// r += k at the lowest leg with carry; returns the carry out of the top leg.
inline u32 addWord(u32* r, u64 k) {
    u64 carry = k;
    for (int i = 0; i < NumberLegs; ++i) {
        carry += r[i];
        r[i] = static_cast<u32>(carry);
        carry >>= 32;
    }
    return static_cast<u32>(carry);
}

// Folds a carry word above 2^256 back in: 2^256 = c (mod p). When adding carry * c
// overflows again, the value left is below carry * c, so the second c fits in the lowest
// leg (c stays below 2^16).
inline void foldCarry(u32* r, u32 carry, u32 c) {
    carry = addWord(r, static_cast<u64>(carry) * c);
    r[0] += carry * c;
}

// The 512-bit product folded to 256 bits: low + high * c, then the carry word.
void foldProduct(const u32 product[16], u32 c, u32 r[NumberLegs]) {
    u64 carry = 0;
    for (int i = 0; i < NumberLegs; ++i) {
        carry += static_cast<u64>(product[i + 8]) * c + product[i];
        r[i] = static_cast<u32>(carry);
        carry >>= 32;
    }
    foldCarry(r, static_cast<u32>(carry), c);
}

void multiplyFull(const u32 a[NumberLegs], const u32 b[NumberLegs], u32 product[16]) {
    for (int i = 0; i < 16; ++i)
        product[i] = 0;
    for (int i = 0; i < NumberLegs; ++i) {
        u64 carry = 0;
        for (int j = 0; j < NumberLegs; ++j) {
            carry += static_cast<u64>(a[i]) * b[j] + product[i + j];
            product[i + j] = static_cast<u32>(carry);
            carry >>= 32;
        }
        product[i + NumberLegs] = static_cast<u32>(carry);
    }
}

// The 512-bit square: each cross product once, doubled, plus the squares of the legs.
void squareFull(const u32 a[NumberLegs], u32 product[16]) {
    for (int i = 0; i < 16; ++i)
        product[i] = 0;
    for (int i = 0; i < NumberLegs; ++i) {
        u64 carry = 0;
        for (int j = i + 1; j < NumberLegs; ++j) {
            carry += static_cast<u64>(a[i]) * a[j] + product[i + j];
            product[i + j] = static_cast<u32>(carry);
            carry >>= 32;
        }
        product[i + NumberLegs] = static_cast<u32>(carry);
    }
    u32 top = 0;
    for (int i = 0; i < 16; ++i) {
        const u32 next = product[i] >> 31;
        product[i] = (product[i] << 1) | top;
        top = next;
    }
    u64 carry = 0;
    for (int i = 0; i < NumberLegs; ++i) {
        const u64 square = static_cast<u64>(a[i]) * a[i];
        carry += static_cast<u64>(product[2 * i]) + static_cast<u32>(square);
        product[2 * i] = static_cast<u32>(carry);
        carry >>= 32;
        carry += static_cast<u64>(product[2 * i + 1]) + (square >> 32);
        product[2 * i + 1] = static_cast<u32>(carry);
        carry >>= 32;
    }
}

// r = a^(2^n) by n squarings.
void squareTimes(const u32 a[NumberLegs], int n, u32 c, u32 r[NumberLegs]) {
    fieldSquare(a, c, r);
    for (int i = 1; i < n; ++i)
        fieldSquare(r, c, r);
}

// r = a when select is all ones, else b.
inline void selectLegs(u32 select, const u32* a, const u32* b, u32* r) {
    for (int i = 0; i < NumberLegs; ++i)
        r[i] = (a[i] & select) | (b[i] & ~select);
}

// a while a < q, else a - q.
void subtractIfNotLess(u32 a[NumberLegs], const u32 q[NumberLegs]) {
    u32 t[NumberLegs];
    const u32 borrow = subtractLegs(a, q, t);
    selectLegs(maskOf(borrow), a, t, a);
}

} // namespace

void numberFromBytes(const u8 bytes[NumberBytes], u32 r[NumberLegs]) {
    for (int i = 0; i < NumberLegs; ++i)
        r[i] = static_cast<u32>(bytes[4 * i]) | static_cast<u32>(bytes[4 * i + 1]) << 8 |
               static_cast<u32>(bytes[4 * i + 2]) << 16 | static_cast<u32>(bytes[4 * i + 3]) << 24;
}

void numberToBytes(const u32 a[NumberLegs], u8 bytes[NumberBytes]) {
    for (int i = 0; i < NumberLegs; ++i)
        for (int j = 0; j < 4; ++j)
            bytes[4 * i + j] = static_cast<u8>(a[i] >> (8 * j));
}

bool numberIsZero(const u32 a[NumberLegs]) {
    u32 any = 0;
    for (int i = 0; i < NumberLegs; ++i)
        any |= a[i];
    return ((static_cast<u64>(any) - 1) >> 63) != 0;
}

bool numberLess(const u32 a[NumberLegs], const u32 b[NumberLegs]) {
    u32 t[NumberLegs];
    return subtractLegs(a, b, t) != 0;
}

void fieldAdd(const u32 a[NumberLegs], const u32 b[NumberLegs], u32 c, u32 r[NumberLegs]) {
    foldCarry(r, addLegs(a, b, r), c);
}

void fieldSubtract(const u32 a[NumberLegs], const u32 b[NumberLegs], u32 c, u32 r[NumberLegs]) {
    // A borrow means 2^256 was added: take c off once or, if that borrows again, twice.
    u32 borrow = subtractLegs(a, b, r);
    for (int round = 0; round < 2; ++round) {
        u64 take = static_cast<u64>(borrow) * c;
        u64 next = 0;
        for (int i = 0; i < NumberLegs; ++i) {
            const u64 difference = static_cast<u64>(r[i]) - take - next;
            r[i] = static_cast<u32>(difference);
            next = (difference >> 32) & 1;
            take = 0;
        }
        borrow = static_cast<u32>(next);
    }
}

void fieldNegate(const u32 a[NumberLegs], u32 c, u32 r[NumberLegs]) {
    u32 p[NumberLegs];
    for (int i = 0; i < NumberLegs; ++i)
        p[i] = 0xFFFFFFFFu;
    p[0] = 0u - c;
    fieldSubtract(p, a, c, r);
}

void fieldMultiply(const u32 a[NumberLegs], const u32 b[NumberLegs], u32 c, u32 r[NumberLegs]) {
    u32 product[16];
    multiplyFull(a, b, product);
    foldProduct(product, c, r);
}

void fieldSquare(const u32 a[NumberLegs], u32 c, u32 r[NumberLegs]) {
    u32 product[16];
    squareFull(a, product);
    foldProduct(product, c, r);
}

void fieldMultiplySmall(const u32 a[NumberLegs], u32 k, u32 c, u32 r[NumberLegs]) {
    u64 carry = 0;
    for (int i = 0; i < NumberLegs; ++i) {
        carry += static_cast<u64>(a[i]) * k;
        r[i] = static_cast<u32>(carry);
        carry >>= 32;
    }
    foldCarry(r, static_cast<u32>(carry), c);
}

void fieldReduce(const u32 a[NumberLegs], u32 c, u32 r[NumberLegs]) {
    // a + c carries out of 2^256 exactly when a >= p; then a + c - 2^256 = a - p.
    u32 t[NumberLegs];
    for (int i = 0; i < NumberLegs; ++i)
        t[i] = a[i];
    const u32 carry = addWord(t, c);
    selectLegs(maskOf(carry), t, a, r);
}

void fieldInvert(const u32 a[NumberLegs], u32 c, u32 r[NumberLegs]) {
    // a^(p-2) with p - 2 = 2^9 (2^247 - 1) + (510 - c) for any c below 510: a chain of
    // a^(2^k - 1) values, then the small tail by square and multiply. The exponent is public.
    u32 x2[NumberLegs], x4[NumberLegs], x8[NumberLegs], x16[NumberLegs], x32[NumberLegs];
    u32 x64[NumberLegs], t[NumberLegs];
    fieldSquare(a, c, t);
    fieldMultiply(t, a, c, x2);
    squareTimes(x2, 2, c, t);
    fieldMultiply(t, x2, c, x4);
    squareTimes(x4, 4, c, t);
    fieldMultiply(t, x4, c, x8);
    squareTimes(x8, 8, c, t);
    fieldMultiply(t, x8, c, x16);
    squareTimes(x16, 16, c, t);
    fieldMultiply(t, x16, c, x32);
    squareTimes(x32, 32, c, t);
    fieldMultiply(t, x32, c, x64);
    squareTimes(x64, 64, c, t);
    fieldMultiply(t, x64, c, t); // 2^128 - 1
    squareTimes(t, 64, c, t);
    fieldMultiply(t, x64, c, t); // 2^192 - 1
    squareTimes(t, 32, c, t);
    fieldMultiply(t, x32, c, t); // 2^224 - 1
    squareTimes(t, 16, c, t);
    fieldMultiply(t, x16, c, t); // 2^240 - 1
    squareTimes(t, 4, c, t);
    fieldMultiply(t, x4, c, t); // 2^244 - 1
    squareTimes(t, 2, c, t);
    fieldMultiply(t, x2, c, t); // 2^246 - 1
    fieldSquare(t, c, t);
    fieldMultiply(t, a, c, t); // 2^247 - 1
    const u32 tail = 510u - c;
    for (int bit = 8; bit >= 0; --bit) {
        fieldSquare(t, c, t);
        if ((tail >> bit) & 1) fieldMultiply(t, a, c, t);
    }
    for (int i = 0; i < NumberLegs; ++i)
        r[i] = t[i];
    for (u32* secret : {x2, x4, x8, x16, x32, x64, t})
        secureWipe(secret, NumberBytes);
}

void scalarMultiply(const u32 a[NumberLegs], const u32 b[NumberLegs], const u32 q[NumberLegs],
                    u32 r[NumberLegs]) {
    u32 product[16];
    multiplyFull(a, b, product);
    // Long division by q, one bit at a time from the top; q < 2^255 keeps 2 * rest in range.
    u32 rest[NumberLegs] = {};
    for (int bit = 511; bit >= 0; --bit) {
        addLegs(rest, rest, rest);
        rest[0] |= (product[bit / 32] >> (bit % 32)) & 1;
        subtractIfNotLess(rest, q);
    }
    for (int i = 0; i < NumberLegs; ++i)
        r[i] = rest[i];
    secureWipe(product, sizeof(product));
    secureWipe(rest, sizeof(rest));
}

void scalarAdd(const u32 a[NumberLegs], const u32 b[NumberLegs], const u32 q[NumberLegs],
               u32 r[NumberLegs]) {
    u32 sum[NumberLegs];
    const u32 carry = addLegs(a, b, sum);
    u32 t[NumberLegs];
    subtractLegs(sum, q, t);
    selectLegs(maskOf(carry), t, sum, sum);
    // Now below 2^256 < 4q: at most three more subtractions.
    for (int round = 0; round < 3; ++round)
        subtractIfNotLess(sum, q);
    for (int i = 0; i < NumberLegs; ++i)
        r[i] = sum[i];
    secureWipe(sum, sizeof(sum));
}
