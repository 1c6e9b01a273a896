#include "base/network/ModularArithmetic.h"

#include "platform/crypto/SecureWipe.h"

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

// Folds a carry word above 2^256 back in: 2^256 = c (mod p). Two rounds suffice, since
// after the first the carry is at most 1 and the value then small.
inline void foldCarry(u32* r, u32 carry, u32 c) {
    carry = addWord(r, static_cast<u64>(carry) * c);
    addWord(r, static_cast<u64>(carry) * c);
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
    fieldMultiply(a, a, c, r);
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
    // a^(p-2); p - 2 = 2^256 - (c + 2) has only ones above its lowest leg.
    const u32 lowLeg = 0u - c - 2u;
    u32 result[NumberLegs] = {1};
    for (int bit = 255; bit >= 0; --bit) {
        fieldSquare(result, c, result);
        const bool set = bit >= 32 || ((lowLeg >> bit) & 1);
        if (set) fieldMultiply(result, a, c, result);
    }
    for (int i = 0; i < NumberLegs; ++i)
        r[i] = result[i];
    secureWipe(result, sizeof(result));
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
