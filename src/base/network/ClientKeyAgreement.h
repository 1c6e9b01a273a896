#pragma once

#include "base/network/EdwardsCurve.h"

#include <memory>

class IRandomGenerator;
class Skein512;

// The connecting side of the key agreement: sends A = a G, checks the server's answer
// against the server's public key B and derives the key hash.
class ClientKeyAgreement {
public:
    static constexpr u32 KeyBits = 256;
    static constexpr std::size_t PublicKeyBytes = 64;
    static constexpr std::size_t ChallengeBytes = 64;
    static constexpr std::size_t AnswerBytes = 128;

    ClientKeyAgreement() = default;
    ClientKeyAgreement(const ClientKeyAgreement&) = delete;
    ClientKeyAgreement& operator=(const ClientKeyAgreement&) = delete;
    virtual ~ClientKeyAgreement();

    bool initialize(EdwardsCurve* curve, const u8* serverPublicKey, std::size_t length);
    bool generateChallenge(EdwardsCurve* curve, IRandomGenerator* random, u8* challenge,
                           std::size_t length);
    bool processAnswer(EdwardsCurve* curve, const u8* answer, std::size_t length,
                       Skein512& keyHash);
    // Overwrites the ephemeral scalar a once it is no longer needed.
    void eraseScalar();

protected:
    // H over the challenge, the server's key and the answer's first 96 bytes.
    virtual bool computeHash(Skein512& keyHash, const u8* answer, u32 h[NumberLegs]);

private:
    u32 a_[NumberLegs] = {};
    u8 challenge_[ChallengeBytes] = {};
    u8 serverPublic_[PublicKeyBytes] = {};
    EdwardsPoint serverPoint_ = {};
    PointTable serverTable_;
    std::unique_ptr<PointTable> answerTable_;
    bool initialized_ = false;
    bool challenged_ = false;
};
