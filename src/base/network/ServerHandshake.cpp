/*
 * Ties one curve, one random source and one ServerKeyAgreement together, so callers pass only keys
 * and buffers. initialize must succeed first; processChallenge then checks the client's challenge,
 * writes the answer and passes the resulting key hash to the packet protection.
 */
#include "base/network/ServerHandshake.h"

#include "base/network/PacketProtection.h"
#include "platform/crypto/OsRandomGenerator.h"
#include "platform/crypto/Skein512.h"

ServerHandshake::ServerHandshake(IRandomGenerator* random)
    : random_(random != nullptr ? random : &OsRandomGenerator::getInstance()) {}

bool ServerHandshake::initialize(const u8* publicKey, std::size_t publicLength,
                                 const u8* privateKey, std::size_t privateLength) {
    return agreement_.initialize(&curve_, random_, publicKey, publicLength, privateKey,
                                 privateLength);
}

bool ServerHandshake::processChallenge(const u8* challenge, std::size_t challengeLength, u8* answer,
                                       std::size_t answerLength, PacketProtection& protection) {
    // Receives the key material; the && keeps setKey from running when the challenge was refused.
    Skein512 keyHash;
    return agreement_.processChallenge(&curve_, random_, challenge, challengeLength, answer,
                                       answerLength, keyHash) &&
           protection.setKey(keyHash, PacketProtection::KeyBytes, false);
}
