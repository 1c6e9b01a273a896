#pragma once

#include "base/util/Types.h"

#include <cstddef>

// Unsigned 256-bit numbers as 8 legs of 32 bits, least significant first: numbers modulo
// the pseudo-Mersenne prime p = 2^256 - c, and scalars modulo a prime q below 2^255.
// Field values stay below 2^256 between operations but not always below p; fieldReduce
// brings them below p. Nothing here branches on a value.

constexpr int NumberLegs = 8;
constexpr std::size_t NumberBytes = 32;

void numberFromBytes(const u8 bytes[NumberBytes], u32 r[NumberLegs]);
void numberToBytes(const u32 a[NumberLegs], u8 bytes[NumberBytes]);
bool numberIsZero(const u32 a[NumberLegs]);
// a < b, computed without a branch on the legs.
bool numberLess(const u32 a[NumberLegs], const u32 b[NumberLegs]);

void fieldAdd(const u32 a[NumberLegs], const u32 b[NumberLegs], u32 c, u32 r[NumberLegs]);
void fieldSubtract(const u32 a[NumberLegs], const u32 b[NumberLegs], u32 c, u32 r[NumberLegs]);
void fieldNegate(const u32 a[NumberLegs], u32 c, u32 r[NumberLegs]);
void fieldMultiply(const u32 a[NumberLegs], const u32 b[NumberLegs], u32 c, u32 r[NumberLegs]);
void fieldSquare(const u32 a[NumberLegs], u32 c, u32 r[NumberLegs]);
void fieldMultiplySmall(const u32 a[NumberLegs], u32 k, u32 c, u32 r[NumberLegs]);
void fieldReduce(const u32 a[NumberLegs], u32 c, u32 r[NumberLegs]);
void fieldInvert(const u32 a[NumberLegs], u32 c, u32 r[NumberLegs]);

// a * b mod q for any 256-bit a and b.
void scalarMultiply(const u32 a[NumberLegs], const u32 b[NumberLegs], const u32 q[NumberLegs],
                    u32 r[NumberLegs]);
// (a + b) mod q for a below q and any 256-bit b: q is subtracted (modulo 2^256) when the
// sum overflows 256 bits, then while the value is q or more.
void scalarAdd(const u32 a[NumberLegs], const u32 b[NumberLegs], const u32 q[NumberLegs],
               u32 r[NumberLegs]);
