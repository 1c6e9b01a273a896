#pragma once

#include "base/network/ClientHandshake.h"
#include "base/network/NetworkAddress.h"
#include "base/network/PacketProtection.h"
#include "base/network/ServerHandshake.h"
#include "base/util/Types.h"

#include <deque>
#include <memory>
#include <vector>

class BitStream;
class ENetworkManager;
class SentPacketPool;
struct ENetPeer;

// One connection of the network manager: runs the three-message handshake that agrees
// the connection's keys and proves the server's key, protects every later packet, keeps
// the clock offset to the peer and turns handshake results and disconnects into events.
// Used with the manager's lock held only.
class ENetConnection {
public:
    enum State : u32 {
        Connecting = 0,
        AwaitingChallenge = 1,
        AwaitingAnswer = 2,
        AwaitingProof = 3,
        Established = 4,
        Disconnecting = 5,
        Disconnected = 6,
        HandshakeFailed = 7,
    };
    enum MessageId : u8 {
        TimestampId = 25,
        PingId = 27,
        PongId = 28,
        ChallengeId = 29,
        AnswerId = 30,
        ProofId = 31,
    };
    struct ClockSample {
        u32 pingTime;
        u32 offset;
    };
    static constexpr std::size_t MaxClockSamples = 10;
    // Protected packets that overtook the client's proof and wait for it.
    static constexpr std::size_t MaxHeldPackets = 64;
    // Pings go unanswered while the peer leaves more than this unacknowledged of what we
    // sent it: a peer that acknowledges rarely could otherwise have us queue a reply for
    // every packet it sends.
    static constexpr u32 MaxBacklogForPingReplies = 1024 * 1024;

    // The client side starts Connecting with the server's public key; the server side
    // AwaitingChallenge, its key agreement made by startServerHandshake once admitted.
    // The password key binds the protection keys and the proof to the password.
    ENetConnection(ENetPeer* peer, bool server, const u8* serverPublicKey,
                   const u8 passwordKey[PacketProtection::PasswordKeyBytes]);
    ENetConnection(const ENetConnection&) = delete;
    ENetConnection& operator=(const ENetConnection&) = delete;

    bool startServerHandshake(const u8* publicKey, const u8* privateKey);
    void sendChallenge(ENetworkManager& manager);
    // One received transport packet; its bytes are decrypted in place.
    void receive(u8* data, u32 length, ENetworkManager& manager);
    // Copies the stream's bytes into a transport packet, protected once secure; the packet
    // comes from the pool when one is given.
    bool send(const BitStream& stream, u32 flags, u8 channel, SentPacketPool* pool = nullptr);
    void handleDisconnected(ENetworkManager& manager, u32 reason);
    // Tells the transport to end the connection once its queued data has gone (later),
    // after a last DISCONNECT (at once, the peer is reset), as an ordinary disconnect, or
    // by resetting the peer without a word (its address belongs to a newcomer now).
    enum class Ending { Orderly, Later, Now, Silently };
    void disconnect(u32 reason, Ending ending);

    ENetPeer* getPeer() const { return peer; }
    NetworkAddress getAddress() const { return address; }
    State getState() const { return state; }
    void setState(State newState) { state = newState; }
    bool isServer() const { return server; }
    bool isSecure() const { return secure; }
    bool getReportDisconnect() const { return reportDisconnect; }
    void setReportDisconnect(bool report) { reportDisconnect = report; }
    u32 getClockOffset() const { return clockOffset; }
    const std::deque<ClockSample>& getClockSamples() const { return clockSamples; }
    void addClockSample(u32 echoedTime, u32 peerTime, u32 now);

private:
    void processPlaintext(BitStream& stream, ENetworkManager& manager);
    static bool beginsWithControlMessage(const BitStream& stream);
    // Whether pings get their reply; logs the first time they do not.
    bool answersPings();
    bool hasEnded() const;
    bool holdEarlyPacket(const u8* data, u32 length);
    void processPing(BitStream& stream, BitStream& reply, u32 now);
    void processHandshake(BitStream& stream, BitStream& reply, ENetworkManager& manager);
    bool isExpected(const BitStream& stream, std::size_t bodyBytes, bool expected,
                    const char* name) const;
    void processChallenge(BitStream& stream, BitStream& reply, u32 now);
    void processAnswer(BitStream& stream, BitStream& reply, ENetworkManager& manager);
    void processProof(BitStream& stream, ENetworkManager& manager);
    u32 readTimestamp(BitStream& stream) const;
    void queueUserData(BitStream& stream, ENetworkManager& manager);
    void queueEvent(ENetworkManager& manager, u32 type) const;
    void failHandshake();

    ENetPeer* peer;
    NetworkAddress address;
    State state;
    bool server;
    bool reportDisconnect = true;
    std::unique_ptr<ClientHandshake> clientHandshake;
    std::unique_ptr<ServerHandshake> serverHandshake;
    PacketProtection protection;
    bool secure = false;
    u32 clockOffset = 0;
    std::deque<ClockSample> clockSamples; // newest first
    std::vector<std::vector<u8>> heldPackets;
    bool pingsUnanswered = false;
};
