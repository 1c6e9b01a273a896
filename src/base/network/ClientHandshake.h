#pragma once

#include "base/network/ClientKeyAgreement.h"
#include "base/network/EdwardsCurve.h"

class IRandomGenerator;
class PacketProtection;

// The client's half of a connection's key agreement: its own curve context, the kit's
// random generator and the agreement state.
class ClientHandshake {
public:
    // Without a generator the process-wide one of the operating system is used.
    explicit ClientHandshake(IRandomGenerator* random = nullptr);

    bool initialize(const u8* serverPublicKey, std::size_t length);
    bool generateChallenge(u8* challenge, std::size_t length);
    // Keys the protection as initiator and then erases the scalar a.
    bool processAnswer(const u8* answer, std::size_t length, PacketProtection& protection);

private:
    EdwardsCurve curve_;
    IRandomGenerator* random_;
    ClientKeyAgreement agreement_;
};
