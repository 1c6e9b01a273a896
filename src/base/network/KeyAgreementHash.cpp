/*
 * Hashes the key agreement's messages into a number and then derives the verifier through the same
 * Skein object, so computeAgreementHash must succeed before deriveKeyHashAndVerifier is called.
 */
#include "base/network/KeyAgreementHash.h"

#include "base/network/ModularArithmetic.h"
#include "platform/crypto/SecureWipe.h"
#include "platform/crypto/Skein512.h"

bool isAgreementHashTooSmall(const u32 h[8]) {
    const u32 minimum[NumberLegs] = {1000};
    return numberLess(h, minimum);
}

bool computeAgreementHash(Skein512& keyHash, const u8 challenge[64], const u8 serverPublic[64],
                          const u8 answerStart[96], u32 h[8]) {
    u8 bytes[NumberBytes];
    const bool ok = keyHash.beginKey(256) && keyHash.absorb(challenge, 64) &&
                    keyHash.absorb(serverPublic, 64) && keyHash.absorb(answerStart, 96) &&
                    keyHash.end() && keyHash.generate(bytes, sizeof(bytes));
    // A failed hash leaves h untouched, so callers must check the result first.
    if (ok) numberFromBytes(bytes, h);
    secureWipe(bytes, sizeof(bytes));
    return ok;
}

bool deriveKeyHashAndVerifier(Skein512& keyHash, const u8 sharedX[32], u8 verifier[32]) {
    if (!keyHash.beginKdf() || !keyHash.absorb(sharedX, 32) || !keyHash.end()) return false;
    Skein512 mac;
    // sizeof includes the label's terminating zero, so 13 bytes enter the MAC.
    return mac.setKey(keyHash) && mac.beginMac() &&
           mac.absorb(KeyVerifierLabel, sizeof(KeyVerifierLabel)) && mac.end() &&
           mac.generate(verifier, 32);
}
