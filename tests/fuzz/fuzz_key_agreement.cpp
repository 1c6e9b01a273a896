// The fuzzer's bytes as a challenge to the server and as an answer to the client; the first
// byte chooses which, the rest is cut or zero-padded to the message's size.

#include "base/network/ClientKeyAgreement.h"
#include "base/network/DefaultServerKey.h"
#include "base/network/ServerKeyAgreement.h"
#include "platform/crypto/OsRandomGenerator.h"
#include "platform/crypto/Skein512.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static EdwardsCurve curve;
    static IRandomGenerator& random = OsRandomGenerator::getInstance();
    static ServerKeyAgreement server;
    static ClientKeyAgreement client;
    static const bool ready = [] {
        u8 challenge[ClientKeyAgreement::ChallengeBytes];
        return server.initialize(&curve, &random, DefaultServerPublicKey, 64,
                                 DefaultServerPrivateKey, 32) &&
               client.initialize(&curve, DefaultServerPublicKey, 64) &&
               client.generateChallenge(&curve, &random, challenge, sizeof(challenge));
    }();
    if (!ready || size == 0) return 0;
    const bool toServer = data[0] & 1;
    std::vector<u8> message(data + 1, data + size);
    message.resize(toServer ? ServerKeyAgreement::ChallengeBytes : ClientKeyAgreement::AnswerBytes);
    Skein512 keyHash;
    if (toServer) {
        u8 answer[ServerKeyAgreement::AnswerBytes];
        server.processChallenge(&curve, &random, message.data(), message.size(), answer,
                                sizeof(answer), keyHash);
    } else {
        client.processAnswer(&curve, message.data(), message.size(), keyHash);
    }
    return 0;
}
