#pragma once

#include "base/network/EdwardsCurve.h"

class IRandomGenerator;
class Skein512;

// The accepting side of the key agreement: answers a challenge with Y = y G, a nonce and a
// verifier that only the holder of the private key b can compute.
class ServerKeyAgreement {
public:
    static constexpr std::size_t PrivateKeyBytes = 32;
    static constexpr std::size_t PublicKeyBytes = 64;
    static constexpr std::size_t ChallengeBytes = 64;
    static constexpr std::size_t AnswerBytes = 128;

    ServerKeyAgreement() = default;
    ServerKeyAgreement(const ServerKeyAgreement&) = delete;
    ServerKeyAgreement& operator=(const ServerKeyAgreement&) = delete;
    ~ServerKeyAgreement();

    // Fails, with an "Error: " line, unless B lies on the curve, has x not 0, b is a valid
    // scalar and B = b G: a mismatched pair would fail every client's handshake.
    static bool verifyKeyPair(const EdwardsCurve& curve, const u8* publicKey,
                              std::size_t publicLength, const u8* privateKey,
                              std::size_t privateLength);

    bool initialize(EdwardsCurve* curve, IRandomGenerator* random, const u8* publicKey,
                    std::size_t publicLength, const u8* privateKey, std::size_t privateLength);
    bool processChallenge(EdwardsCurve* curve, IRandomGenerator* random, const u8* challenge,
                          std::size_t challengeLength, u8* answer, std::size_t answerLength,
                          Skein512& keyHash);

private:
    bool generateEphemeralKey(EdwardsCurve& curve, IRandomGenerator& random);

    u32 b_[NumberLegs] = {};
    u8 publicKey_[PublicKeyBytes] = {};
    u32 y_[NumberLegs] = {};
    u8 ephemeralPublic_[PublicKeyBytes] = {};
    bool initialized_ = false;
};
