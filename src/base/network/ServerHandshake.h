#pragma once

#include "base/network/EdwardsCurve.h"
#include "base/network/ServerKeyAgreement.h"

class IRandomGenerator;
class PacketProtection;

// The server's half of a connection's key agreement; initialising it draws the ephemeral
// pair, so every connection gets its own.
class ServerHandshake {
public:
    // Without a generator the process-wide one of the operating system is used.
    explicit ServerHandshake(IRandomGenerator* random = nullptr);

    bool initialize(const u8* publicKey, std::size_t publicLength, const u8* privateKey,
                    std::size_t privateLength);
    // Writes the answer and keys the protection as responder.
    bool processChallenge(const u8* challenge, std::size_t challengeLength, u8* answer,
                          std::size_t answerLength, PacketProtection& protection);

private:
    EdwardsCurve curve_;
    IRandomGenerator* random_;
    ServerKeyAgreement agreement_;
};
