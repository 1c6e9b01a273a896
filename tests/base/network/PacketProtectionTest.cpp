/*
 * Tests the packet layer that both ends of a connection key from one key hash. A helper builds
 * that hash from a seed, and the fixture gives it to two ends with opposite roles. The helpers
 * then seal a message at one end and open it at the other. Each end carries state from call to
 * call, the sender's packet counter and the receiver's record of packets seen, so the order in
 * which packets are sealed and opened decides what a test may expect.
 */
#include "base/network/PacketProtection.h"

#include "platform/crypto/Skein512.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// A key hash as the key agreement leaves it: a keyed chain with a key identifier.
Skein512 makeKeyHash(u8 seed) {
    // The same seed gives the same bytes, so two calls stand for two peers that agreed on a key.
    // Seed 1 fills the key with 1 to 224 and the identifier with 3 to 34.
    Skein512 keyHash;
    std::vector<u8> key(224), id(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<u8>(seed + i);
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<u8>(seed * 3 + i);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one.
    EXPECT_TRUE(keyHash.beginKey(256));
    keyHash.absorb(key.data(), key.size());
    keyHash.end();
    EXPECT_TRUE(keyHash.beginKdf());
    keyHash.absorb(id.data(), id.size());
    EXPECT_TRUE(keyHash.end());
    return keyHash;
}

// Encryption works in place: the buffer first grows by the overhead, and length goes in as the
// message size and comes out as the packet size. Each call uses up one of the sender's counters,
// even for an equal message.
std::vector<u8> protect(PacketProtection& protection, const std::string& message) {
    std::vector<u8> buffer(message.begin(), message.end());
    std::size_t length = buffer.size();
    buffer.resize(length + PacketProtection::Overhead);
    EXPECT_TRUE(protection.encrypt(buffer.data(), buffer.size(), length));
    EXPECT_EQ(length, buffer.size());
    return buffer;
}

// Takes the packet by value because decryption overwrites it, so a caller can offer the same
// packet again to test replay. A refused packet leaves message untouched.
bool open(PacketProtection& protection, std::vector<u8> packet, std::string* message = nullptr) {
    std::size_t length = packet.size();
    if (!protection.decrypt(packet.data(), length)) return false;
    if (message != nullptr) *message = std::string(packet.begin(), packet.begin() + length);
    return true;
}

class PacketProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Skein512 keyHash = makeKeyHash(1);
        ASSERT_TRUE(initiator.setKey(keyHash, 32, true));
        ASSERT_TRUE(responder.setKey(keyHash, 32, false));
    }

    PacketProtection initiator;
    PacketProtection responder;
};

} // namespace

TEST_F(PacketProtectionTest, AddsElevenBytesAndRoundTripsBothWays) {
    for (const std::string& message : {std::string(), std::string("x"), std::string(1372, 'p')}) {
        const auto packet = protect(initiator, message);
        EXPECT_EQ(packet.size(), message.size() + 11);
        std::string received;
        ASSERT_TRUE(open(responder, packet, &received));
        EXPECT_EQ(received, message);

        // The initiator's sending keys are the responder's receiving keys, and not its own.
        const auto reply = protect(responder, message);
        EXPECT_FALSE(open(responder, reply));
        ASSERT_TRUE(open(initiator, reply, &received));
        EXPECT_EQ(received, message);
    }
}

TEST_F(PacketProtectionTest, RejectsDamagedShortAndReplayedPackets) {
    const auto packet = protect(initiator, "a message of some length");
    // The 24-character message makes a 35-byte packet, so 70 damaged copies are tried. They come
    // before the intact packet is accepted, since afterwards a refusal could also mean a replay.
    for (std::size_t at = 0; at < packet.size(); ++at) {
        for (u8 bit : {0x01, 0x80}) {
            auto damaged = packet;
            damaged[at] ^= bit;
            EXPECT_FALSE(open(responder, damaged)) << at;
        }
    }
    for (std::size_t size = 0; size < 11; ++size)
        EXPECT_FALSE(open(responder, std::vector<u8>(packet.begin(), packet.begin() + size)));
    ASSERT_TRUE(open(responder, packet)); // failed attempts did not spoil the state
    EXPECT_FALSE(open(responder, packet));
}

TEST_F(PacketProtectionTest, AcceptsOlderPacketsInsideTheWindowOnce) {
    std::vector<std::vector<u8>> packets;
    // Packet i carries the sender's counter i places after the first, so once packet 1025 is
    // accepted, packet i is older by 1025 - i.
    for (int i = 0; i < 1026; ++i)
        packets.push_back(protect(initiator, "packet " + std::to_string(i)));
    ASSERT_TRUE(open(responder, packets[1025]));
    EXPECT_FALSE(open(responder, packets[0]));  // older by 1025
    EXPECT_FALSE(open(responder, packets[1]));  // older by 1024
    EXPECT_TRUE(open(responder, packets[2]));   // older by 1023
    EXPECT_FALSE(open(responder, packets[2]));  // seen
    EXPECT_TRUE(open(responder, packets[700])); // out of order
    // Accepting an older packet must not lose the mark of the newest, which is offered again next.
    ASSERT_TRUE(open(responder, packets[1024]));
    EXPECT_FALSE(open(responder, packets[1025]));
}

TEST_F(PacketProtectionTest, WindowSlidesAcrossLargeJumps) {
    std::vector<std::vector<u8>> packets;
    for (int i = 0; i < 1300; ++i)
        packets.push_back(protect(initiator, "p"));
    ASSERT_TRUE(open(responder, packets[0]));
    ASSERT_TRUE(open(responder, packets[65])); // a shift across one word of the window
    // Only 65 behind the newest, so still inside the window: it is refused because its mark
    // survived the shift.
    EXPECT_FALSE(open(responder, packets[0]));
    // The jump from 65 to 1200 is 1135, more than the 1024 the window spans. No old mark may carry
    // over, or the unseen packet 1199 would be refused.
    ASSERT_TRUE(open(responder, packets[1200])); // beyond the window: it starts afresh
    EXPECT_TRUE(open(responder, packets[1199]));
    EXPECT_FALSE(open(responder, packets[65]));
}

TEST(PacketCounterTest, RebuildsTheNearestCounter) {
    // Half the range of the 24-bit counter field that a packet carries.
    constexpr u64 Half = u64{1} << 23;
    struct Case {
        u64 highest;
        u32 field;
        u64 expected;
    };
    // The field's distance from highest is taken modulo 2^24. For 0x1FFFFFE and field 3 it is 5,
    // giving 0x2000003. For 3 and 0xFFFFFF it is 0xFFFFFC, above half, so it counts as 4 back and
    // wraps below zero.
    const Case cases[] = {
        {0x1000000, 0x000005, 0x1000005},
        {0x1FFFFFE, 0x000003, 0x2000003},            // forward across a wrap of the field
        {0x2000003, 0xFFFFFE, 0x1FFFFFE},            // backward across it
        {0x5000000, 0x800000, 0x5000000 + Half},     // exactly half the range counts as newer
        {0x5000000, 0x800001, 0x5000000 - Half + 1}, // one more is older
        {0x5123456, 0x123456, 0x5123456},
        {0xFFFFFFFFFFFFFFFFull, 0x000001, 0x1}, // the 64-bit counter wraps too
        {0x3, 0xFFFFFF, 0xFFFFFFFFFFFFFFFFull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PacketProtection::rebuildCounter(c.highest, c.field), c.expected)
            << std::hex << c.highest << " " << c.field;
}

TEST_F(PacketProtectionTest, ProofProvesTheSameKeyAndPassword) {
    u8 proof[32];
    // Only the end set up as initiator can make a proof; the other end checks it.
    EXPECT_FALSE(responder.generateProof(proof, sizeof(proof)));
    ASSERT_TRUE(initiator.generateProof(proof, sizeof(proof)));
    EXPECT_TRUE(responder.validateProof(proof, sizeof(proof)));
    EXPECT_FALSE(responder.validateProof(proof, 31));
    proof[31] ^= 1;
    EXPECT_FALSE(responder.validateProof(proof, sizeof(proof)));

    // Another password gives other keys and another proof.
    u8 passwordKey[32];
    ASSERT_TRUE(PacketProtection::derivePasswordKey("secret", 6, passwordKey));
    // Same key hash and role as the responder, so the password key is the only difference.
    PacketProtection other;
    other.setPasswordKey(passwordKey);
    ASSERT_TRUE(other.setKey(makeKeyHash(1), 32, false));
    // Undoes the earlier flip, so the proof is intact again and its refusal comes from the
    // password alone.
    proof[31] ^= 1;
    EXPECT_FALSE(other.validateProof(proof, sizeof(proof)));
    EXPECT_FALSE(open(other, protect(initiator, "hello")));
}

TEST(PacketProtectionStateTest, RefusesWithoutKeyRoomOrTheRightKeyLength) {
    PacketProtection protection;
    u8 buffer[64] = {};
    // Leaves ample room in the buffer, so the missing key is the only cause of refusal.
    std::size_t length = 10;
    EXPECT_FALSE(protection.encrypt(buffer, sizeof(buffer), length));
    length = 20;
    EXPECT_FALSE(protection.decrypt(buffer, length));
    EXPECT_FALSE(protection.setKey(makeKeyHash(2), 16, true));
    Skein512 unkeyed;
    EXPECT_FALSE(protection.setKey(unkeyed, 32, true));

    ASSERT_TRUE(protection.setKey(makeKeyHash(2), 32, true));
    // 54 + 11 is 65, one byte more than the buffer holds; 53 + 11 fits exactly. The refused call
    // must leave length as it was.
    length = sizeof(buffer) - 10;
    EXPECT_FALSE(protection.encrypt(buffer, sizeof(buffer), length));
    EXPECT_EQ(length, sizeof(buffer) - 10);
    length = sizeof(buffer) - 11;
    EXPECT_TRUE(protection.encrypt(buffer, sizeof(buffer), length));
    length = 5;
    EXPECT_FALSE(protection.encrypt(buffer, 8, length));
}

// Peers agree only while these bytes stay the same: any change to a label, the mask, the
// cipher constant or the layout shows here.
TEST(PacketProtectionGoldenTest, FixedKeyHashGivesFixedPackets) {
    PacketProtection initiator, responder;
    ASSERT_TRUE(initiator.setKey(makeKeyHash(7), 32, true));
    ASSERT_TRUE(responder.setKey(makeKeyHash(7), 32, false));
    EXPECT_EQ(toHex(protect(initiator, "Brennick")), "a2a80495b2d07a36bb7bb1741e56346bc3d235");
    // The same text gives different bytes because the counter has moved on, so these calls must
    // keep their order.
    EXPECT_EQ(toHex(protect(initiator, "Brennick")), "dc3fcc08391659478a5e47d7fa578f48f1f7c3");
    EXPECT_EQ(toHex(protect(responder, "")), "95f5b67b273f804f63c038");
    u8 proof[32];
    ASSERT_TRUE(initiator.generateProof(proof, sizeof(proof)));
    EXPECT_EQ(toHex(proof, 32), "27a69a9c10af6599bebe2bc7a92859121d2ae40611f9c9b0f6dcc1bc5647550c");
    u8 passwordKey[32];
    // A null password of length zero is valid input and still yields a key.
    ASSERT_TRUE(PacketProtection::derivePasswordKey(nullptr, 0, passwordKey));
    EXPECT_EQ(toHex(passwordKey, 32),
              "ba1417058ffadff7a8e8c25928f0ae7f50cd897fa4d7d2081eb2657fd6e0fd0a");
}

TEST_F(PacketProtectionTest, ArbitraryBytesNeverDecrypt) {
    // The fixed seed repeats the same packets on every run. Sizes run from 0 to 79, on both sides
    // of the 11-byte minimum.
    std::mt19937 engine(18);
    for (int i = 0; i < 2000; ++i) {
        std::vector<u8> packet(engine() % 80);
        for (auto& b : packet)
            b = static_cast<u8>(engine());
        EXPECT_FALSE(open(responder, packet));
    }
    // The initiator's first packet must still open, so none of the refused ones may have moved the
    // window.
    EXPECT_TRUE(open(responder, protect(initiator, "still in step")));
}
