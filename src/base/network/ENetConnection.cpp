/*
 * Carries one ENet peer through the handshake and then passes its user data to the manager. A
 * client goes from Connecting over AwaitingAnswer to Established, a server from AwaitingChallenge
 * over AwaitingProof. Packets enter at receive, are decrypted once secure is set, and
 * processPlaintext takes off pings, pongs and a handshake message before queueUserData gets the
 * rest. The state decides which messages count, and secure follows it only after the reply has
 * gone out. Failures end in failHandshake, and handleDisconnected turns the last state into
 * events.
 */
#include "base/network/ENetConnection.h"

#include "base/core/Log.h"
#include "base/network/BitStream.h"
#include "base/network/ENetPacket.h"
#include "base/network/ENetPeer.h"
#include "base/network/ENetworkManager.h"
#include "base/network/NetworkManager.h"
#include "base/network/SentPacketPool.h"

#include <cstring>
#include <string>

namespace {

constexpr std::size_t ChallengeBytes = ServerKeyAgreement::ChallengeBytes;
constexpr std::size_t AnswerBytes = ServerKeyAgreement::AnswerBytes;
constexpr std::size_t ProofBytes = PacketProtection::ProofBytes;

void logText(const char* text) {
    Log::getInstance().writeText(text);
}

// Whole bytes left after the message id.
u32 unreadBytes(const BitStream& stream) {
    return stream.getNumberOfUnreadBits() / 8;
}

// The event that a disconnect reason reports by itself, or 0.
u32 eventOfReason(u32 reason) {
    switch (reason) {
    case ENetworkManager::ReasonFull:
        return NetworkPacket::TypeNoFreeIncomingConnections;
    case ENetworkManager::ReasonBanned:
        return NetworkPacket::TypeConnectionBanned;
    case ENetworkManager::ReasonReplaced:
        return NetworkPacket::TypeConnectionLost;
    case ENetworkManager::ReasonPassword:
        return NetworkPacket::TypeInvalidPassword;
    default:
        return 0;
    }
}

} // namespace

// The peer must not be null, as its address is copied at once. A server's connection also needs
// startServerHandshake: until then processChallenge logs a challenge as unexpected.
ENetConnection::ENetConnection(ENetPeer* peer, bool server, const u8* serverPublicKey,
                               const u8 passwordKey[PacketProtection::PasswordKeyBytes])
    : peer(peer), address{peer->address.host, peer->address.port},
      state(server ? AwaitingChallenge : Connecting), server(server) {
    protection.setPasswordKey(passwordKey);
    if (server) return;
    clientHandshake = std::make_unique<ClientHandshake>();
    // The result can be ignored: after a refused key generateChallenge returns false, and
    // sendChallenge then fails the handshake.
    clientHandshake->initialize(serverPublicKey, NetworkManager::PublicKeyBytes);
}

bool ENetConnection::startServerHandshake(const u8* publicKey, const u8* privateKey) {
    serverHandshake = std::make_unique<ServerHandshake>();
    return serverHandshake->initialize(publicKey, NetworkManager::PublicKeyBytes, privateKey,
                                       NetworkManager::PrivateKeyBytes);
}

void ENetConnection::sendChallenge(ENetworkManager& manager) {
    u8 challenge[ChallengeBytes];
    if (clientHandshake == nullptr ||
        !clientHandshake->generateChallenge(challenge, ChallengeBytes)) {
        failHandshake();
        return;
    }
    BitStream stream;
    // The ping ahead of the challenge lets the server's answer packet bring a pong, and with it a
    // first clock sample. With a 64-byte challenge the packet has 1 + 4 + 1 + 64 = 70 bytes.
    stream.writeUInt8(PingId);
    stream.writeUInt32(manager.getTime());
    stream.writeUInt8(ChallengeId);
    stream.writeAlignedBytes(challenge, ChallengeBytes);
    send(stream, ENET_PACKET_FLAG_RELIABLE, 0);
    state = AwaitingAnswer;
}

// The packet is allocated with room for the protection's overhead and encrypted in place; before
// secure is set, total equals length. ENet owns the packet once enet_peer_send accepts it; a
// refused one still belongs to the sender.
bool ENetConnection::send(const BitStream& stream, u32 flags, u8 channel, SentPacketPool* pool) {
    const u32 length = stream.getNumberOfBytesUsed();
    const u32 total = length + (secure ? PacketProtection::Overhead : 0);
    ENetPacket* const packet =
        pool != nullptr ? pool->acquire(total, flags) : enet_packet_create(nullptr, total, flags);
    if (length != 0) std::memcpy(packet->data, stream.getBuffer(), length);
    std::size_t protectedLength = length;
    if ((secure && !protection.encrypt(packet->data, total, protectedLength)) ||
        enet_peer_send(peer, channel, packet) < 0) {
        logText("ENetworkManager::send(): enet_peer_send failed\n");
        // A pool's packet goes back to the pool at its next reclaim.
        if (pool == nullptr) enet_packet_destroy(packet);
        return false;
    }
    return true;
}

void ENetConnection::receive(u8* data, u32 length, ENetworkManager& manager) {
    if (secure) {
        std::size_t plainLength = length;
        if (!protection.decrypt(data, plainLength)) {
            logText("Warning: ENetConnection could not decrypt received packet\n");
            return;
        }
        length = static_cast<u32>(plainLength);
    } else if (state == AwaitingProof && holdEarlyPacket(data, length)) {
        return;
    }
    BitStream view(data, length, BitStream::Ownership::View);
    processPlaintext(view, manager);
    if (state != Established) {
        if (hasEnded()) heldPackets.clear();
        return;
    }
    // The protected packets that overtook the proof, in the order they came.
    std::vector<std::vector<u8>> early;
    // Swapping empties the member, so a held packet is handled once. The packets are already
    // plaintext and therefore go to processPlaintext, not to receive, which would decrypt them
    // again.
    early.swap(heldPackets);
    for (std::vector<u8>& plaintext : early) {
        BitStream held(plaintext.data(), static_cast<u32>(plaintext.size()),
                       BitStream::Ownership::View);
        processPlaintext(held, manager);
    }
}

// The client protects what it sends from the moment it sent its proof, and a packet on
// another channel (or unsequenced) may come before the proof does. Such a packet is kept
// until the proof is checked; the decryption works on a copy, since a plaintext proof
// must stay as it came.
bool ENetConnection::holdEarlyPacket(const u8* data, u32 length) {
    if (length < PacketProtection::Overhead) return false;
    std::vector<u8> copy(data, data + length);
    std::size_t plainLength = length;
    if (!protection.decrypt(copy.data(), plainLength)) return false;
    // Checked only after a successful decryption, so a plaintext proof still gets through when the
    // list is full. True means the packet needs no further handling, even when it was dropped.
    if (heldPackets.size() >= MaxHeldPackets) {
        logText("Warning: ENetConnection dropped a packet that came before the handshake ended\n");
        return true;
    }
    copy.resize(plainLength);
    heldPackets.push_back(std::move(copy));
    return true;
}

// Ping, pong and handshake messages come first in a packet; a packet without them (most
// packets of an established connection) goes straight to its user data.
void ENetConnection::processPlaintext(BitStream& stream, ENetworkManager& manager) {
    if (beginsWithControlMessage(stream)) {
        BitStream reply;
        BitStream unanswered;
        // An unanswered ping is still read, with its reply thrown away, so that a handshake
        // message behind it is reached.
        BitStream& pingReply = answersPings() ? reply : unanswered;
        const u32 now = manager.getTime();
        // Called twice because one packet can hold two: a server answers a challenge packet with a
        // pong, its own ping and then the answer.
        processPing(stream, pingReply, now);
        processPing(stream, pingReply, now);
        processHandshake(stream, reply, manager);
        if (hasEnded()) return;
        if (reply.getWriteOffset() != 0) send(reply, ENET_PACKET_FLAG_RELIABLE, 0);
    } else if (hasEnded()) {
        return;
    }
    // Set after the reply is sent: the client's proof must leave in plaintext, since the server
    // takes it in that form.
    if (state == Established) secure = true;
    if (stream.getNumberOfUnreadBits() != 0) queueUserData(stream, manager);
}

bool ENetConnection::answersPings() {
    // Ping replies are sent reliably, so each would add to the backlog the peer is not
    // acknowledging. The flag keeps the warning from being repeated.
    if (peer->queuedReliableBytes <= MaxBacklogForPingReplies) return true;
    if (!pingsUnanswered)
        logText("Warning: ENetConnection leaves pings unanswered while its peer acknowledges "
                "too little\n");
    pingsUnanswered = true;
    return false;
}

bool ENetConnection::beginsWithControlMessage(const BitStream& stream) {
    if (stream.getNumberOfUnreadBits() < 8) return false;
    const u8 id = stream.getBuffer()[stream.getReadOffset() / 8];
    return id >= PingId && id <= ProofId;
}

bool ENetConnection::hasEnded() const {
    return state == Disconnecting || state == HandshakeFailed;
}

// Handles at most one ping or pong at the read offset; another id is put back for the next reader.
// A ping with time 1000 is answered by a pong with 1000 and our time, a ping with time 0 by a ping
// of our own.
void ENetConnection::processPing(BitStream& stream, BitStream& reply, u32 now) {
    if (stream.getNumberOfUnreadBits() < 16) return;
    const u32 start = stream.getReadOffset();
    u8 id = 0;
    stream.readUInt8(id);
    if (id == PingId) {
        u32 time = 0;
        if (!stream.readUInt32(time)) return;
        if (time != 0) {
            reply.writeUInt8(PongId);
            reply.writeUInt32(time);
        } else {
            reply.writeUInt8(PingId);
        }
        reply.writeUInt32(now);
    } else if (id == PongId) {
        u32 echoed = 0, peerTime = 0;
        if (stream.readUInt32(echoed) && stream.readUInt32(peerTime))
            addClockSample(echoed, peerTime, now);
    } else {
        stream.setReadOffset(start);
    }
}

// Takes the peer's clock to have been read halfway through the round trip. Sent at 1000, peer time
// 5000, now 1100: the ping time is 100 and the offset 1100 - 50 - 5000 = -3950, held modulo 2^32.
void ENetConnection::addClockSample(u32 echoedTime, u32 peerTime, u32 now) {
    const u32 pingTime = now - echoedTime;
    clockSamples.push_front({pingTime, now - pingTime / 2 - peerTime});
    if (clockSamples.size() > MaxClockSamples) clockSamples.pop_back();
    // The shortest round trip leaves the least room for error, so its offset wins. Among equals
    // the newest wins, since the search starts at the front and replaces only on a smaller time.
    const ClockSample* best = &clockSamples.front();
    for (const ClockSample& sample : clockSamples)
        if (sample.pingTime < best->pingTime) best = &sample;
    clockOffset = best->offset;
}

void ENetConnection::processHandshake(BitStream& stream, BitStream& reply,
                                      ENetworkManager& manager) {
    const u32 start = stream.getReadOffset();
    u8 id = 0;
    // The id is consumed only when it is a handshake message; otherwise the offset returns to
    // start and the byte is left for queueUserData.
    stream.readUInt8(id);
    switch (id) {
    case ChallengeId:
        processChallenge(stream, reply, manager.getTime());
        break;
    case AnswerId:
        processAnswer(stream, reply, manager);
        break;
    case ProofId:
        processProof(stream, manager);
        break;
    default:
        stream.setReadOffset(start);
        break;
    }
}

// A handshake message counts when its body is complete and it comes in the state that
// waits for it; else the log names what was wrong.
bool ENetConnection::isExpected(const BitStream& stream, std::size_t bodyBytes, bool expected,
                                const char* name) const {
    // Size is tested first, so a truncated message is logged as invalid in whatever state it
    // comes. A true result also means that the read of the body cannot fail.
    const char* const problem = unreadBytes(stream) < bodyBytes ? "Invalid"
                                : !expected                     ? "Unexpected"
                                                                : nullptr;
    if (problem == nullptr) return true;
    logText((std::string(" ENetworkManager: ") + problem + " " + name + " received\n").c_str());
    return false;
}

void ENetConnection::processChallenge(BitStream& stream, BitStream& reply, u32 now) {
    if (!isExpected(stream, ChallengeBytes,
                    state == AwaitingChallenge && serverHandshake != nullptr, "challenge"))
        return;
    u8 challenge[ChallengeBytes];
    u8 answer[AnswerBytes];
    stream.readAlignedBytes(challenge, ChallengeBytes);
    if (!serverHandshake->processChallenge(challenge, ChallengeBytes, answer, AnswerBytes,
                                           protection)) {
        failHandshake();
        return;
    }
    // This ping makes the client put a pong ahead of its proof, which gives the server a clock
    // sample.
    reply.writeUInt8(PingId);
    reply.writeUInt32(now);
    reply.writeUInt8(AnswerId);
    reply.writeAlignedBytes(answer, AnswerBytes);
    state = AwaitingProof;
    peer->standing = ENET_PEER_STANDING_PROVING;
}

void ENetConnection::processAnswer(BitStream& stream, BitStream& reply, ENetworkManager& manager) {
    if (!isExpected(stream, AnswerBytes, state == AwaitingAnswer && clientHandshake != nullptr,
                    "answer"))
        return;
    u8 answer[AnswerBytes];
    stream.readAlignedBytes(answer, AnswerBytes);
    u8 proof[ProofBytes];
    // The proof needs the key that processAnswer sets, so the order of the two calls matters. A
    // failure in either is reported as a key mismatch, queued before the connection is taken down.
    if (!clientHandshake->processAnswer(answer, AnswerBytes, protection) ||
        !protection.generateProof(proof, ProofBytes)) {
        queueEvent(manager, NetworkPacket::TypeRsaPublicKeyMismatch);
        failHandshake();
        return;
    }
    reply.writeUInt8(ProofId);
    reply.writeAlignedBytes(proof, ProofBytes);
    state = Established;
    queueEvent(manager, NetworkPacket::TypeConnectionRequestAccepted);
}

void ENetConnection::processProof(BitStream& stream, ENetworkManager& manager) {
    if (!isExpected(stream, ProofBytes, state == AwaitingProof, "proof")) return;
    u8 proof[ProofBytes];
    stream.readAlignedBytes(proof, ProofBytes);
    if (!protection.validateProof(proof, ProofBytes)) {
        failHandshake();
        return;
    }
    // The manager is told while the state is still AwaitingProof. The event below is queued before
    // the rest of this packet and the held packets are handled, so it comes ahead of their user
    // data.
    manager.onConnectionEstablished(*this);
    state = Established;
    peer->standing = ENET_PEER_STANDING_TRUSTED;
    queueEvent(manager, NetworkPacket::TypeNewIncomingConnection);
}

// The timestamp is optional: without its id the offset goes back and the byte is read as the app
// id. A sender time of 5000 with a clock offset of -3950 gives the local time 1050 by 32-bit
// wraparound.
u32 ENetConnection::readTimestamp(BitStream& stream) const {
    const u32 start = stream.getReadOffset();
    u8 id = 0;
    if (!stream.readUInt8(id) || id != TimestampId) {
        stream.setReadOffset(start);
        return NetworkPacket::NoTimestamp;
    }
    u32 time = 0;
    return stream.readUInt32(time) ? time + clockOffset : NetworkPacket::NoTimestamp;
}

void ENetConnection::queueUserData(BitStream& stream, ENetworkManager& manager) {
    if (state != Established) {
        logText("Warning: ENetConnection received user data during handshake\n");
        return;
    }
    const u32 timestamp = readTimestamp(stream);
    u8 appId = 255;
    stream.readUInt8(appId);
    // An id one below FirstAppId gives -1, and a difference of 200 becomes -56 in the cast, so
    // both are refused as negative.
    const auto kind = static_cast<i8>(appId - NetworkManager::FirstAppId);
    if (kind < 0 || kind >= static_cast<i8>(NetworkManager::KindCount)) {
        logText("Warning: ENetworkManager received packet with invalid app id\n");
        return;
    }
    NetworkPacket packet;
    // The stream begins after the app id. Dividing the offset by 8 is exact because everything
    // before it was read in whole bytes.
    packet.stream = manager.makeReceivedStream(stream.getBuffer() + stream.getReadOffset() / 8,
                                               unreadBytes(stream));
    packet.address = address.address;
    packet.port = address.port;
    packet.type = NetworkPacket::TypeApplication;
    packet.timestamp = timestamp;
    manager.queueReceivedPacket(static_cast<u8>(kind), std::move(packet));
}

void ENetConnection::handleDisconnected(ENetworkManager& manager, u32 reason) {
    if (state == Disconnected) {
        logText("ENetConnection::handleDisconnected called on disconnected peer\n");
        return;
    }
    // The old state is kept to choose the event below; the new one makes a repeated call report
    // nothing more.
    const State oldState = state;
    state = Disconnected;
    heldPackets.clear();
    // A connection that must stay silent (refused, or a newcomer while another connection
    // holds its address) reports nothing, whatever reason its peer gave.
    if (!reportDisconnect) return;
    const u32 reasonType = eventOfReason(reason);
    if (reasonType != 0) queueEvent(manager, reasonType);
    // A wrong password also ends the attempt as its state says; the other reasons say all.
    if (reasonType != 0 && reason != ENetworkManager::ReasonPassword) return;
    // The default covers a client that was never established and a failed handshake. A client
    // awaiting the answer that is turned away for its password thus gets TypeInvalidPassword, then
    // TypeConnectionAttemptFailed.
    switch (oldState) {
    case AwaitingChallenge:
    case AwaitingProof:
    case Disconnecting:
        queueEvent(manager, NetworkPacket::TypeDisconnectionNotification);
        break;
    case Established:
        queueEvent(manager, reason == ENetworkManager::ReasonTimeout
                                ? NetworkPacket::TypeConnectionLost
                                : NetworkPacket::TypeDisconnectionNotification);
        break;
    default:
        queueEvent(manager, NetworkPacket::TypeConnectionAttemptFailed);
        break;
    }
}

// Orderly and Later end with a disconnect event from ENet; Now and Silently raise none, and
// Silently does not tell the peer either.
void ENetConnection::disconnect(u32 reason, Ending ending) {
    switch (ending) {
    case Ending::Orderly:
        enet_peer_disconnect(peer, reason);
        break;
    case Ending::Later:
        enet_peer_disconnect_later(peer, reason);
        break;
    case Ending::Now:
        enet_peer_disconnect_now(peer, reason);
        break;
    case Ending::Silently:
        enet_peer_reset(peer);
        break;
    }
}

// A closed connection stays closed. The final HandshakeFailed makes hasEnded true, so
// processPlaintext drops the reply and the rest of the packet, and it makes handleDisconnected
// report a failed attempt instead of a notification.
void ENetConnection::failHandshake() {
    if (state == Disconnected) return;
    if (server) peer->standing = ENET_PEER_STANDING_REFUSED;
    state = Disconnecting;
    disconnect(ENetworkManager::ReasonHandshakeFailed, Ending::Orderly);
    state = HandshakeFailed;
}

void ENetConnection::queueEvent(ENetworkManager& manager, u32 type) const {
    NetworkPacket event;
    event.address = address.address;
    event.port = address.port;
    event.type = type;
    manager.queueReceivedPacket(NetworkManager::KindEvent, std::move(event));
}
