/*
 * Binds the key agreement to one curve context and one random source, so callers pass only bytes.
 * The calls go in order: initialize, generateChallenge, processAnswer.
 */
#include "base/network/ClientHandshake.h"

#include "base/network/PacketProtection.h"
#include "platform/crypto/OsRandomGenerator.h"
#include "platform/crypto/Skein512.h"

ClientHandshake::ClientHandshake(IRandomGenerator* random)
    : random_(random != nullptr ? random : &OsRandomGenerator::getInstance()) {}

bool ClientHandshake::initialize(const u8* serverPublicKey, std::size_t length) {
    return agreement_.initialize(&curve_, serverPublicKey, length);
}

bool ClientHandshake::generateChallenge(u8* challenge, std::size_t length) {
    return agreement_.generateChallenge(&curve_, random_, challenge, length);
}

bool ClientHandshake::processAnswer(const u8* answer, std::size_t length,
                                    PacketProtection& protection) {
    Skein512 keyHash;
    // The && keeps setKey from running on a key hash whose verifier did not match; ok is held so
    // that the scalar is erased on failure too.
    const bool ok = agreement_.processAnswer(&curve_, answer, length, keyHash) &&
                    protection.setKey(keyHash, PacketProtection::KeyBytes, true);
    agreement_.eraseScalar();
    return ok;
}
