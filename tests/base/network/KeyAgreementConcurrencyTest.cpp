/*
 * Runs one complete handshake on each of four threads and counts those in which the server accepts
 * the client's proof. The handshake objects and buffers are local to each thread, and only the
 * counter is shared between the workers by the test itself.
 */
#include "base/network/ClientHandshake.h"
#include "base/network/DefaultServerKey.h"
#include "base/network/PacketProtection.h"
#include "base/network/ServerHandshake.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Handshakes on several threads at once share only the table of G (built on first use) and
// the operating system's generator.
TEST(KeyAgreementConcurrencyTest, HandshakesOnManyThreadsAgree) {
    constexpr int Threads = 4;
    std::atomic<int> agreed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&agreed] {
            ClientHandshake client;
            ServerHandshake server;
            PacketProtection initiator, responder;
            u8 challenge[64], answer[128];
            // Each step needs the output of the one before, and && stops the chain at the first
            // failure.
            const bool ok =
                client.initialize(DefaultServerPublicKey, 64) &&
                server.initialize(DefaultServerPublicKey, 64, DefaultServerPrivateKey, 32) &&
                client.generateChallenge(challenge, sizeof(challenge)) &&
                server.processChallenge(challenge, sizeof(challenge), answer, sizeof(answer),
                                        responder) &&
                client.processAnswer(answer, sizeof(answer), initiator);
            u8 proof[32];
            // The proof validates only if both sides derived matching keys.
            if (ok && initiator.generateProof(proof, sizeof(proof)) &&
                responder.validateProof(proof, sizeof(proof)))
                ++agreed;
        });
    }
    // The workers hold a reference to agreed, so they must end before it is read or destroyed.
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(agreed.load(), Threads);
}
