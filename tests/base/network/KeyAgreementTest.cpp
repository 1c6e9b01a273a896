/*
 * Plays the client's and the server's side of the key agreement against each other and checks that
 * they reach equal keys or refuse a bad message or key. After both are initialized, the client
 * makes a 64-byte challenge, the server turns it into a 128-byte answer, and the client processes
 * that with the secret kept from its challenge. The answer holds a point, a 32-byte nonce and a
 * 32-byte verifier. runHandshake drives the handshake classes; most other tests call the agreement
 * classes with scripted random bytes, so that scalars and nonces repeat.
 */
#include "base/network/ClientHandshake.h"
#include "base/network/ClientKeyAgreement.h"
#include "base/network/DefaultServerKey.h"
#include "base/network/KeyAgreementHash.h"
#include "base/network/PacketProtection.h"
#include "base/network/ServerHandshake.h"
#include "base/network/ServerKeyAgreement.h"
#include "platform/crypto/Skein512.h"
#include "support/HexBytes.h"
#include "support/RecordingLogSink.h"
#include "support/ScriptedRandomGenerator.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace {

using Bytes = std::vector<u8>;

const Bytes DefaultPublic(DefaultServerPublicKey, DefaultServerPublicKey + 64);
const Bytes DefaultPrivate(DefaultServerPrivateKey, DefaultServerPrivateKey + 32);

// The buffers have the exact message sizes. answerOk also stays false when the challenge was
// refused, because the client then never sees an answer.
struct Exchange {
    Bytes challenge = Bytes(64);
    Bytes answer = Bytes(128);
    bool challengeOk = false;
    bool answerOk = false;
};

// One handshake between a client that expects clientKey and a server holding its own pair.
Exchange runHandshake(const Bytes& clientKey, const Bytes& serverPublic, const Bytes& serverPrivate,
                      PacketProtection& initiator, PacketProtection& responder) {
    Exchange x;
    ClientHandshake client;
    ServerHandshake server;
    // EXPECT is used in these helpers because the ASSERT macros work only in functions that return
    // void.
    EXPECT_TRUE(client.initialize(clientKey.data(), clientKey.size()));
    EXPECT_TRUE(server.initialize(serverPublic.data(), serverPublic.size(), serverPrivate.data(),
                                  serverPrivate.size()));
    EXPECT_TRUE(client.generateChallenge(x.challenge.data(), x.challenge.size()));
    // The server has its keys in responder after this call, one step before the client, which gets
    // them in initiator only from processAnswer.
    x.challengeOk = server.processChallenge(x.challenge.data(), x.challenge.size(), x.answer.data(),
                                            x.answer.size(), responder);
    if (x.challengeOk)
        x.answerOk = client.processAnswer(x.answer.data(), x.answer.size(), initiator);
    return x;
}

Bytes protect(PacketProtection& protection, const std::string& text) {
    Bytes buffer(text.begin(), text.end());
    std::size_t length = buffer.size();
    // Encryption works in place, so the buffer grows first while length keeps the size of the
    // text. In the golden test below, the 5 letters of "first" become a packet of 16 bytes, 11
    // more than the text.
    buffer.resize(length + PacketProtection::Overhead);
    EXPECT_TRUE(protection.encrypt(buffer.data(), buffer.size(), length));
    return buffer;
}

bool open(PacketProtection& protection, Bytes packet) {
    // The packet is taken by value because decrypt works on the buffer it is given; the caller's
    // bytes stay as they were.
    std::size_t length = packet.size();
    return protection.decrypt(packet.data(), length);
}

// Curve points of special kinds, written by scripts/curve-search.gp.
Bytes vectorPoint(const std::string& kind, std::size_t index) {
    std::ifstream file(std::string(TEST_DATA_DIR) + "/crypto/curve-vectors.txt");
    std::string line;
    std::size_t seen = 0;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string k, x, y;
        in >> k >> x >> y;
        // The index counts from 0 among lines of this kind only, since seen is not touched when
        // the kind differs. For index 1 the first match compares 0 with 1 and moves on, and the
        // second match is returned. If there is no such line the result is empty, so its size has
        // to be checked before 64 bytes are read from it.
        if (k == kind && seen++ == index) return fromHex(x + y);
    }
    return {};
}

Bytes encode(const u32 x[NumberLegs], const u32 y[NumberLegs]) {
    Bytes bytes(64);
    numberToBytes(x, bytes.data());
    numberToBytes(y, bytes.data() + 32);
    return bytes;
}

const u32 Zero[NumberLegs] = {};
const u32 One[NumberLegs] = {1};
// p - 1, which is 2^256 - 1 - C. Subtracting C from a number of all ones never borrows from a
// higher leg, so only the lowest one differs.
const u32 MinusOne[NumberLegs] = {0u - EdwardsCurve::C - 1,
                                  0xFFFFFFFF,
                                  0xFFFFFFFF,
                                  0xFFFFFFFF,
                                  0xFFFFFFFF,
                                  0xFFFFFFFF,
                                  0xFFFFFFFF,
                                  0xFFFFFFFF};

// A second, valid key pair: b = 5 and B = 5 G.
void otherPair(Bytes& publicKey, Bytes& privateKey) {
    EdwardsCurve curve;
    const u32 five[NumberLegs] = {5};
    EdwardsPoint point;
    curve.baseMultiply(five, point);
    publicKey.assign(64, 0);
    curve.saveAffinePoint(point, publicKey.data());
    privateKey.assign(32, 0);
    // Private keys are stored least significant byte first, so the number 5 sits in byte 0.
    privateKey[0] = 5;
}

// Takes client through its challenge and answers it as the server with the default key pair.
Bytes answerFromDefaultServer(EdwardsCurve& curve, ClientKeyAgreement& client) {
    // These bytes are enough for one scalar. The client keeps that scalar after this function
    // returns, so the caller can go on to processAnswer with the same object.
    ScriptedRandomGenerator random(Bytes(32, 0x11));
    EXPECT_TRUE(client.initialize(&curve, DefaultPublic.data(), 64));
    Bytes challenge(64);
    EXPECT_TRUE(client.generateChallenge(&curve, &random, challenge.data(), 64));
    ServerKeyAgreement server;
    // The first 32 bytes become the server's scalar and the other 32 the nonce in the answer.
    ScriptedRandomGenerator serverRandom(Bytes(64, 0x22));
    EXPECT_TRUE(server.initialize(&curve, &serverRandom, DefaultPublic.data(), 64,
                                  DefaultPrivate.data(), 32));
    Bytes answer(128);
    Skein512 serverHash;
    EXPECT_TRUE(server.processChallenge(&curve, &serverRandom, challenge.data(), 64, answer.data(),
                                        128, serverHash));
    return answer;
}

} // namespace

TEST(KeyAgreementTest, BothSidesAgreeOnTheKeys) {
    // Both handshake classes are used without a scripted generator here, so each round works with
    // fresh random values.
    for (int round = 0; round < 3; ++round) {
        PacketProtection initiator, responder;
        const Exchange x =
            runHandshake(DefaultPublic, DefaultPublic, DefaultPrivate, initiator, responder);
        ASSERT_TRUE(x.challengeOk);
        ASSERT_TRUE(x.answerOk);
        // Both directions are tried, because a packet from either side must open on the other.
        EXPECT_TRUE(open(responder, protect(initiator, "from the client")));
        EXPECT_TRUE(open(initiator, protect(responder, "from the server")));
        u8 proof[32];
        ASSERT_TRUE(initiator.generateProof(proof, sizeof(proof)));
        EXPECT_TRUE(responder.validateProof(proof, sizeof(proof)));
    }
}

TEST(KeyAgreementTest, ClientRejectsChangedVerifiersAndOtherKeyPairs) {
    // An agreement driven by hand keeps a, so one answer can be offered with each verifier
    // byte changed in turn.
    EdwardsCurve curve;
    ClientKeyAgreement client;
    const Bytes answer = answerFromDefaultServer(curve, client);
    // Bytes 96 to 127 are the verifier; a single flipped bit in any of them must be enough for a
    // refusal.
    for (std::size_t at = 96; at < 128; ++at) {
        Bytes changed = answer;
        changed[at] ^= 0x40;
        Skein512 keyHash;
        EXPECT_FALSE(client.processAnswer(&curve, changed.data(), 128, keyHash)) << at;
    }
    Skein512 keyHash;
    // The unchanged answer still passes after 32 refusals. This shows that a refusal does not cost
    // the client its secret, and that the changed byte was the reason for each one.
    EXPECT_TRUE(client.processAnswer(&curve, answer.data(), 128, keyHash));

    Bytes otherPublic, otherPrivate;
    otherPair(otherPublic, otherPrivate);
    PacketProtection i2, r2;
    const Exchange wrong = runHandshake(DefaultPublic, otherPublic, otherPrivate, i2, r2);
    // The server cannot tell which key the client expects: the challenge is a valid point for any
    // key pair. The mismatch shows only when the client checks the answer.
    EXPECT_TRUE(wrong.challengeOk);
    EXPECT_FALSE(wrong.answerOk);
}

namespace {

// A client whose H is replaced after it is computed: no real answer hashes below 1000.
class ClientWithForcedHash : public ClientKeyAgreement {
public:
    // The parameter hides the member of the same name, so the move takes from the argument.
    explicit ClientWithForcedHash(std::vector<u32> legs) : legs(std::move(legs)) {}

protected:
    bool computeHash(Skein512& keyHash, const u8* answer, u32 h[NumberLegs]) override {
        // The base class runs first, so keyHash takes in the answer as usual and only h is
        // replaced afterwards.
        if (!ClientKeyAgreement::computeHash(keyHash, answer, h)) return false;
        // legs may hold at most NumberLegs entries, or this would write past the end of h. An
        // empty vector leaves the real hash in place.
        for (std::size_t i = 0; i < legs.size(); ++i)
            h[i] = legs[i];
        return true;
    }

private:
    std::vector<u32> legs;
};

} // namespace

TEST(KeyAgreementTest, ClientRejectsAnHashBelowOneThousand) {
    struct Case {
        std::vector<u32> legs; // low legs first; the rest keep the real hash
        bool accepted;
    };
    // The first case changes nothing and must be accepted, which shows that the exchange itself is
    // good and that the forced values cause the other two refusals.
    const Case cases[] = {
        {{}, true}, {{999, 0, 0, 0, 0, 0, 0, 0}, false}, {{0, 0, 0, 0, 0, 0, 0, 0}, false}};
    for (const Case& c : cases) {
        EdwardsCurve curve;
        ClientWithForcedHash client(c.legs);
        const Bytes answer = answerFromDefaultServer(curve, client);
        Skein512 keyHash;
        EXPECT_EQ(client.processAnswer(&curve, answer.data(), 128, keyHash), c.accepted)
            << c.legs.size();
    }
    // The bound itself: 1000 and anything with a higher leg set pass.
    const u32 below[8] = {999}, at[8] = {1000}, high[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(isAgreementHashTooSmall(below));
    EXPECT_FALSE(isAgreementHashTooSmall(at));
    EXPECT_FALSE(isAgreementHashTooSmall(high));
}

TEST(KeyAgreementTest, ServerRejectsBadChallengePoints) {
    EdwardsCurve curve;
    ServerKeyAgreement server;
    // Enough for 20 draws of 32 bytes. Even if each of the eight processChallenge calls below took
    // a scalar and a nonce, that would be 16 draws, so a refusal does not come from an empty
    // script.
    ScriptedRandomGenerator random(Bytes(32 * 20, 0x33));
    ASSERT_TRUE(
        server.initialize(&curve, &random, DefaultPublic.data(), 64, DefaultPrivate.data(), 32));
    Bytes offCurve = DefaultPublic;
    // Byte 40 belongs to y, which starts at byte 32; x stays as it was.
    offCurve[40] ^= 1;
    // One point is off the curve and two have x = 0. The last two lie on the curve with x not 0,
    // so they pass those checks and show up only when multiplied by four.
    const Bytes rejected[] = {offCurve, encode(Zero, One), encode(Zero, MinusOne),
                              vectorPoint("order4", 0), vectorPoint("order4", 1)};
    for (const Bytes& challenge : rejected) {
        // vectorPoint returns an empty vector if the line is missing, and processChallenge would
        // then read 64 bytes that are not there.
        ASSERT_EQ(challenge.size(), 64u);
        Bytes answer(128);
        Skein512 keyHash;
        EXPECT_FALSE(server.processChallenge(&curve, &random, challenge.data(), 64, answer.data(),
                                             128, keyHash))
            << toHex(challenge);
    }
    Bytes answer(128);
    Skein512 keyHash;
    // The point itself is good here; only the stated length is one byte short.
    EXPECT_FALSE(server.processChallenge(&curve, &random, DefaultPublic.data(), 63, answer.data(),
                                         128, keyHash));

    // A point whose x is small may be sent as x + p.
    Bytes small = vectorPoint("smallx", 0);
    ASSERT_TRUE(
        server.processChallenge(&curve, &random, small.data(), 64, answer.data(), 128, keyHash));
    u32 x[NumberLegs];
    numberFromBytes(small.data(), x);
    // Adding p is the same as adding 2^256 and taking C away. As x is smaller than C, the lowest
    // leg wraps around and all higher legs become ones.
    const u32 shifted[NumberLegs] = {x[0] - EdwardsCurve::C,
                                     0xFFFFFFFF,
                                     0xFFFFFFFF,
                                     0xFFFFFFFF,
                                     0xFFFFFFFF,
                                     0xFFFFFFFF,
                                     0xFFFFFFFF,
                                     0xFFFFFFFF};
    numberToBytes(shifted, small.data());
    Skein512 keyHash2;
    EXPECT_TRUE(
        server.processChallenge(&curve, &random, small.data(), 64, answer.data(), 128, keyHash2));
}

TEST(KeyAgreementTest, ClientRejectsBadAnswerPointsAndBadServerKeys) {
    EdwardsCurve curve;
    // Holds exactly one scalar. The refused call below must not use it up, or the later
    // generateChallenge would find no bytes left.
    ScriptedRandomGenerator random(Bytes(32, 0x24));
    ClientKeyAgreement client;
    Bytes challenge(64);
    EXPECT_FALSE(client.generateChallenge(&curve, &random, challenge.data(), 64)); // no key yet
    for (const Bytes& key : {encode(Zero, One), encode(Zero, MinusOne), Bytes(64, 0x5a)})
        EXPECT_FALSE(client.initialize(&curve, key.data(), 64));
    // A missing curve and a key of half the length are refused too. None of these failures may
    // spoil the client, since the same object is initialized properly next.
    EXPECT_FALSE(client.initialize(nullptr, DefaultPublic.data(), 64));
    EXPECT_FALSE(client.initialize(&curve, DefaultPublic.data(), 32));
    ASSERT_TRUE(client.initialize(&curve, DefaultPublic.data(), 64));
    ASSERT_TRUE(client.generateChallenge(&curve, &random, challenge.data(), 64));
    for (const Bytes& point : {encode(Zero, One), encode(Zero, MinusOne), vectorPoint("order4", 0),
                               vectorPoint("order4", 1)}) {
        Bytes answer(128, 0x77);
        // Only the point, the first 64 of the 128 bytes, is replaced; nonce and verifier keep the
        // filler value.
        std::copy(point.begin(), point.end(), answer.begin());
        Skein512 keyHash;
        EXPECT_FALSE(client.processAnswer(&curve, answer.data(), 128, keyHash));
    }
}

TEST(KeyAgreementTest, KeyPairsAreCheckedWhenLoaded) {
    EdwardsCurve curve;
    EXPECT_TRUE(ServerKeyAgreement::verifyKeyPair(curve, DefaultPublic.data(), 64,
                                                  DefaultPrivate.data(), 32));
    Bytes otherPublic, otherPrivate;
    otherPair(otherPublic, otherPrivate);
    Bytes zeroKey(32, 0), oneKey(32, 0), qKey(32);
    oneKey[0] = 1;
    // q G is the neutral point just like 0 G, so a private key of q is as useless as zero.
    numberToBytes(EdwardsCurve::Q, qKey.data());
    struct Case {
        Bytes publicKey, privateKey;
    };
    // The first two cases cross two good pairs. The third is consistent in itself, since 0 G is
    // the neutral point, so comparing b G with the public key would not be enough to refuse it.
    const Case mismatched[] = {{DefaultPublic, otherPrivate}, {otherPublic, DefaultPrivate},
                               {encode(Zero, One), zeroKey},  {DefaultPublic, oneKey},
                               {DefaultPublic, qKey},         {Bytes(64, 0x5a), DefaultPrivate}};
    for (const Case& c : mismatched) {
        // A new sink for each case, so that the text checked below comes from this case alone.
        RecordingLogSink log;
        EXPECT_FALSE(ServerKeyAgreement::verifyKeyPair(curve, c.publicKey.data(), 64,
                                                       c.privateKey.data(), 32));
        // rfind with position 0 can match only at the very start, so this asks whether the log
        // begins with the error prefix.
        EXPECT_EQ(log.joined().rfind("Error: ", 0), 0u) << log.joined();
        ServerHandshake server;
        // The handshake class must refuse the same pairs, so a server cannot be started with a bad
        // one.
        EXPECT_FALSE(server.initialize(c.publicKey.data(), 64, c.privateKey.data(), 32));
    }
}

// The frozen protocol: fixed scalars and a fixed nonce give fixed messages and keys. Any
// change here means peers built before it no longer agree with peers built after.
TEST(KeyAgreementGoldenTest, FixedScalarsGiveFixedMessages) {
    EdwardsCurve curve;
    Bytes aBytes(32), yBytes(32), nonce(32);
    for (int i = 0; i < 32; ++i) {
        aBytes[i] = static_cast<u8>(0x10 + i);
        yBytes[i] = static_cast<u8>(0x60 + i);
        nonce[i] = static_cast<u8>(0xA0 + i);
    }
    // Byte 31 is the most significant one. The loop left 0x2f and 0x7f there; a candidate of q or
    // more would be skipped, and the client's script has no second one to offer.
    aBytes[31] = yBytes[31] = 0x1f; // below q
    ScriptedRandomGenerator clientRandom(aBytes);
    // The order follows the server's draws: first its scalar, then the nonce.
    Bytes serverBytes = yBytes;
    serverBytes.insert(serverBytes.end(), nonce.begin(), nonce.end());
    ScriptedRandomGenerator serverRandom(serverBytes);

    ClientKeyAgreement client;
    ServerKeyAgreement server;
    ASSERT_TRUE(client.initialize(&curve, DefaultPublic.data(), 64));
    ASSERT_TRUE(server.initialize(&curve, &serverRandom, DefaultPublic.data(), 64,
                                  DefaultPrivate.data(), 32));
    Bytes challenge(64), answer(128);
    ASSERT_TRUE(client.generateChallenge(&curve, &clientRandom, challenge.data(), 64));
    Skein512 serverHash, clientHash;
    ASSERT_TRUE(server.processChallenge(&curve, &serverRandom, challenge.data(), 64, answer.data(),
                                        128, serverHash));
    ASSERT_TRUE(client.processAnswer(&curve, answer.data(), 128, clientHash));
    u8 serverKey[32], clientKey[32];
    ASSERT_TRUE(serverHash.generate(serverKey, 32));
    ASSERT_TRUE(clientHash.generate(clientKey, 32));
    EXPECT_EQ(toHex(clientKey, 32), toHex(serverKey, 32));

    // A = a G, as PARI/GP computes it through the birational map.
    EXPECT_EQ(toHex(challenge), "b4b1b40be330ca58b3d6e1ac3e3997d4e9329733ca6b7034f10be1feeb66eb9a"
                                "a0a309abba957ca908301ef3cea4f16d3a7d16d111f5204b793b422e24f87c19");
    // The four rows are 32 bytes each: x and y of the server's point, the nonce exactly as
    // scripted from a0 to bf, and the verifier.
    EXPECT_EQ(toHex(answer), "4e82a00d1cdf95edda3187455612514b72f0116ff3ffac682e6e4265817b834d"
                             "fe0fd52699eac64f8bacea812409217918672993dcc0d63f2082ff9e5a82be45"
                             "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
                             "9f593815271b6b91eeac77d120415cf113388c8581c0a1b73b5a9b808f2df31d");
    EXPECT_EQ(toHex(clientKey, 32),
              "85656b6d481c269c66b3b0e7c9c78e318ed2c7b357587011f458e0682cfc0bcc");

    PacketProtection initiator;
    ASSERT_TRUE(initiator.setKey(clientHash, 32, true));
    // Freezes the packet format along with the key, as the bytes depend on both.
    EXPECT_EQ(toHex(protect(initiator, "first")), "5f91c8487763be6ceec0322ff874437a");
}

TEST(KeyAgreementTest, ArbitraryMessagesAreRejected) {
    EdwardsCurve curve;
    ScriptedRandomGenerator random(Bytes(32 * 3, 0x21));
    ServerKeyAgreement server;
    ClientKeyAgreement client;
    ASSERT_TRUE(
        server.initialize(&curve, &random, DefaultPublic.data(), 64, DefaultPrivate.data(), 32));
    ASSERT_TRUE(client.initialize(&curve, DefaultPublic.data(), 64));
    Bytes challenge(64);
    ASSERT_TRUE(client.generateChallenge(&curve, &random, challenge.data(), 64));
    // The fixed seed gives the same 300 messages on every run, so a failure can be repeated.
    std::mt19937 engine(18);
    for (int i = 0; i < 300; ++i) {
        Bytes message(128);
        for (auto& b : message)
            b = static_cast<u8>(engine());
        Bytes answer(128);
        Skein512 serverHash, clientHash;
        // The server reads only the first 64 bytes as a point, while the client below takes all
        // 128 as an answer. Random coordinates have practically no chance of meeting the curve
        // equation.
        EXPECT_FALSE(server.processChallenge(&curve, &random, message.data(), 64, answer.data(),
                                             128, serverHash));
        EXPECT_FALSE(client.processAnswer(&curve, message.data(), 128, clientHash));
    }
}
