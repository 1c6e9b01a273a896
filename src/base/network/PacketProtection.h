#pragma once

#include "base/util/Types.h"
#include "platform/crypto/ChaCha12.h"
#include "platform/crypto/HmacMd5.h"

#include <cstddef>

class Skein512;

// Encryption and authentication of the packets of one connection, keyed by the key hash of
// the key agreement. A protected packet is the encrypted message, its encrypted 8-byte code
// and a 3-byte counter field: exactly Overhead bytes more than the message.
class PacketProtection {
public:
    static constexpr std::size_t Overhead = 11;
    static constexpr std::size_t KeyBytes = 32;
    static constexpr std::size_t ProofBytes = 32;
    static constexpr std::size_t PasswordKeyBytes = 32;
    static constexpr u32 CounterMask = 0x9E3779;
    static constexpr u32 ReplayWindow = 1024;

    PacketProtection();
    PacketProtection(const PacketProtection&) = delete;
    PacketProtection& operator=(const PacketProtection&) = delete;
    ~PacketProtection();

    // The password key binds the keys and the proof to the connection password; it must be
    // set before setKey. Without a call the empty password's key is used.
    static bool derivePasswordKey(const void* password, std::size_t length,
                                  u8 key[PasswordKeyBytes]);
    void setPasswordKey(const u8 key[PasswordKeyBytes]);

    bool setKey(const Skein512& keyHash, std::size_t keyLength, bool initiator);
    bool encrypt(u8* buffer, std::size_t bufferSize, std::size_t& length);
    bool decrypt(u8* buffer, std::size_t& length);
    bool generateProof(u8* proof, std::size_t length) const;
    bool validateProof(const u8* proof, std::size_t length) const;

    // Forgets every key, the password key included.
    void wipe();

    // The counter nearest highest whose low 24 bits are field; a distance of exactly 2^23
    // counts as newer.
    static u64 rebuildCounter(u64 highest, u32 field);

private:
    struct Direction {
        HmacMd5 mac;
        ChaCha12 cipher;
    };

    bool isFresh(u64 counter) const;
    void accept(u64 counter);
    void computeCode(HmacMd5& mac, u64 counter, const u8* message, std::size_t length,
                     u8 code[8]) const;

    u8 passwordKey_[PasswordKeyBytes] = {};
    u8 proof_[ProofBytes] = {};
    Direction send_;
    Direction receive_;
    u64 sendCounter_ = 0;
    u64 highestReceived_ = 0;
    u64 window_[ReplayWindow / 64] = {}; // bit i: highestReceived_ - i was accepted
    bool initiator_ = false;
    bool keyed_ = false;
};
