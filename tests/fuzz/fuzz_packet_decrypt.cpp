// Protected packets made of the fuzzer's bytes, offered to a keyed receiver.

#include "base/network/PacketProtection.h"
#include "platform/crypto/Skein512.h"

#include <vector>

// Offers each input, even an empty one, as one packet to a receiver keyed on the first call and
// kept for later ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PacketProtection* responder = [] {
        // Fixed key material gives a replayed input the same key in every run.
        Skein512 keyHash;
        keyHash.beginKey(256);
        keyHash.absorb("fuzz", 4);
        keyHash.end();
        keyHash.beginKdf();
        keyHash.absorb("shared x", 8);
        keyHash.end();
        auto* protection = new PacketProtection();
        protection->setKey(keyHash, PacketProtection::KeyBytes, false);
        return protection;
    }();
    // The input is const, so decrypt gets a writable copy.
    std::vector<u8> packet(data, data + size);
    std::size_t length = packet.size();
    responder->decrypt(packet.data(), length);
    return 0;
}
