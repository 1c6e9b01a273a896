#pragma once

#include "base/util/Types.h"

#include <cstddef>

class Skein512;

// The hashing both sides of the key agreement share.

// The verifier's label: 12 ASCII characters and a terminating zero byte.
constexpr char KeyVerifierLabel[13] = "key verifier";

// H over the challenge, the server's public key and the first 96 answer bytes (Y and r):
// a keyed Skein-512-256 whose key is those 224 bytes. The key hash object stays keyed.
bool computeAgreementHash(Skein512& keyHash, const u8 challenge[64], const u8 serverPublic[64],
                          const u8 answerStart[96], u32 h[8]);
// Both sides refuse an H below 1000: the server draws another r, the client fails the answer.
bool isAgreementHashTooSmall(const u32 h[8]);
// Turns the keyed object into the key hash (key identifier: the x coordinate of S) and
// writes the 32-byte verifier V.
bool deriveKeyHashAndVerifier(Skein512& keyHash, const u8 sharedX[32], u8 verifier[32]);
