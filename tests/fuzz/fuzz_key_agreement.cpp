// The fuzzer's bytes as a challenge to the server and as an answer to the client; the first
// byte chooses which.

#include "base/network/ClientKeyAgreement.h"
#include "base/network/DefaultServerKey.h"
#include "base/network/ServerKeyAgreement.h"
#include "platform/crypto/OsRandomGenerator.h"
#include "platform/crypto/Skein512.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static EdwardsCurve curve;
    IRandomGenerator& random = OsRandomGenerator::getInstance();
    if (size == 0) return 0;
    const std::vector<u8> message(data + 1, data + size);
    Skein512 keyHash;
    if (data[0] & 1) {
        ServerKeyAgreement server;
        if (!server.initialize(&curve, &random, DefaultServerPublicKey, 64, DefaultServerPrivateKey,
                               32))
            return 0;
        u8 answer[ServerKeyAgreement::AnswerBytes];
        server.processChallenge(&curve, &random, message.data(), message.size(), answer,
                                sizeof(answer), keyHash);
    } else {
        ClientKeyAgreement client;
        u8 challenge[ClientKeyAgreement::ChallengeBytes];
        if (!client.initialize(&curve, DefaultServerPublicKey, 64) ||
            !client.generateChallenge(&curve, &random, challenge, sizeof(challenge)))
            return 0;
        client.processAnswer(&curve, message.data(), message.size(), keyHash);
    }
    return 0;
}
