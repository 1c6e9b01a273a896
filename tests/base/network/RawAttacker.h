#pragma once

// Floods from a client that speaks the transport by hand, and the attacker that runs them.
// The client proves itself as a player with the password would: once trusted, the host
// keeps it as long as it answers, so what a flood shows does not hang on how fast the
// machine lets it push its data before a time limit of the host's.

#include "TransportTestSupport.h"

#include "base/network/ClientHandshake.h"
#include "base/network/DefaultServerKey.h"
#include "base/network/ENetConnection.h"
#include "base/network/ENetworkManager.h"
#include "base/network/PacketProtection.h"

#include <chrono>
#include <string>
#include <thread>

// A LiveRawClient that runs the connection's handshake and protects what it sends after it.
class ProvenRawClient : public LiveRawClient {
public:
    // A host that sends nothing this long to a client that keeps sending has dropped it,
    // though its DISCONNECT (sent once, unreliably) was lost.
    static constexpr std::chrono::seconds SilenceLimit{10};

    // After connect(): sends the challenge, takes the answer, sends the proof and a ping under
    // the protection, and waits for the ping's reply; false when the host dropped the client
    // (refused it, or ended its handshake for taking too long) or the wait ran out first.
    bool prove(const std::string& password, std::chrono::milliseconds wait) {
        lastHeard = std::chrono::steady_clock::now();
        u8 key[PacketProtection::PasswordKeyBytes];
        PacketProtection::derivePasswordKey(password.data(), password.size(), key);
        protection.setPasswordKey(key);
        ClientHandshake handshake;
        Bytes challenge(ClientKeyAgreement::ChallengeBytes);
        if (!handshake.initialize(DefaultServerPublicKey, sizeof(DefaultServerPublicKey)) ||
            !handshake.generateChallenge(challenge.data(), challenge.size()))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        Bytes answer;
        const Bytes challengeCommand =
            nextReliable(Wire{}.b(ENetConnection::ChallengeId).data(challenge).bytes);
        if (!exchange(challengeCommand, deadline, [&](const Bytes& data) {
                answer = answerIn(data);
                return !answer.empty();
            }))
            return false;
        Bytes proof(PacketProtection::ProofBytes);
        if (!handshake.processAnswer(answer.data(), answer.size(), protection) ||
            !protection.generateProof(proof.data(), proof.size()))
            return false;
        const Bytes proofAndPing =
            Wire{}
                .data(nextReliable(Wire{}.b(ENetConnection::ProofId).data(proof).bytes))
                .data(nextReliable(protect(ping())))
                .bytes;
        return exchange(proofAndPing, deadline, [&](Bytes data) {
            std::size_t length = data.size();
            return protection.decrypt(data.data(), length) && length != 0 &&
                   data[0] == ENetConnection::PongId;
        });
    }

    // A connection-layer ping that asks for a reply.
    static Bytes ping() { return Wire{}.b(ENetConnection::PingId).l(0x01020304).bytes; }

    Bytes protect(const Bytes& plaintext) {
        Bytes packet = plaintext;
        packet.resize(plaintext.size() + PacketProtection::Overhead);
        std::size_t length = plaintext.size();
        protection.encrypt(packet.data(), packet.size(), length);
        packet.resize(length);
        return packet;
    }

    // A reliable command on channel 0 carrying data, with the channel's next number.
    Bytes nextReliable(const Bytes& data) {
        return Wire{}.b(0x86).b(0).w(++reliableNumber).w(u32(data.size())).data(data).bytes;
    }

    // Reads what the host sent, acknowledging up to that many of its reliable commands;
    // false once the host dropped the client: it told it to go, or went silent.
    bool heedHost(u32 acknowledgements) {
        return read(acknowledgements, [](const Bytes&) { return false; }) != Heard::Dropped;
    }

    u16 reliableNumber = 0; // the last one used on channel 0

private:
    enum class Heard { Nothing, Taken, Dropped };

    // Reads the host's datagrams, acknowledging up to that many reliable commands and handing
    // the data of each reliable packet to take until it takes one.
    template <typename Take>
    Heard read(u32 acknowledgements, const Take& take) {
        const auto now = std::chrono::steady_clock::now();
        Heard heard = Heard::Nothing;
        for (const Bytes& datagram : receiveAll()) {
            lastHeard = now;
            for (const SeenCommand& command : commandsOf(datagram)) {
                if ((command.command & 0x0F) == ENET_PROTOCOL_COMMAND_DISCONNECT)
                    return Heard::Dropped;
                if (!(command.command & 0x80) || acknowledgements == 0) continue;
                acknowledge(datagram, command);
                --acknowledgements;
                if (heard == Heard::Nothing &&
                    (command.command & 0x0F) == ENET_PROTOCOL_COMMAND_SEND_RELIABLE &&
                    take(Bytes(datagram.begin() + command.dataOffset,
                               datagram.begin() + command.dataOffset + command.dataLength)))
                    heard = Heard::Taken;
            }
        }
        return now - lastHeard < SilenceLimit ? heard : Heard::Dropped;
    }

    // Sends the commands, again every so often as a client whose datagram went astray does,
    // acknowledging what the host sends, until take takes a packet of the host's; false when
    // the host dropped the client or the deadline passed first.
    template <typename Take>
    bool exchange(const Bytes& commands, std::chrono::steady_clock::time_point deadline,
                  const Take& take) {
        constexpr auto Resend = std::chrono::milliseconds(250);
        auto sent = std::chrono::steady_clock::time_point{};
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::chrono::steady_clock::now() - sent >= Resend) {
                sendCommands(commands);
                sent = std::chrono::steady_clock::now();
            }
            const Heard heard = read(~0u, take);
            if (heard != Heard::Nothing) return heard == Heard::Taken;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void acknowledge(const Bytes& datagram, const SeenCommand& command) const {
        const u16 number = be16(datagram, command.offset + 2);
        sendCommands(Wire{}
                         .b(ENET_PROTOCOL_COMMAND_ACKNOWLEDGE)
                         .b(datagram[command.offset + 1])
                         .w(number)
                         .w(number)
                         .w(be16(datagram, 2))
                         .bytes);
    }

    // The server's answer in a plaintext handshake packet (pings and pongs before it), or
    // nothing.
    static Bytes answerIn(const Bytes& data) {
        std::size_t at = 0;
        while (at < data.size() && data[at] != ENetConnection::AnswerId) {
            if (data[at] != ENetConnection::PingId && data[at] != ENetConnection::PongId) return {};
            at += data[at] == ENetConnection::PingId ? 5 : 9;
        }
        const std::size_t size = ClientKeyAgreement::AnswerBytes;
        if (at + 1 + size > data.size()) return {};
        return Bytes(data.begin() + at + 1, data.begin() + at + 1 + size);
    }

    PacketProtection protection;
    std::chrono::steady_clock::time_point lastHeard = std::chrono::steady_clock::now();
};

// A pause now and then, so that a flood tests what the host keeps rather than how many
// datagrams the system's socket buffers hold.
inline void pace() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Reliable packets of 4,000 bytes on 32 channels, numbered from one past the next number of
// channel 0: on every channel a number before them never comes. Each of the host's reliable
// commands is acknowledged. Until stop, or until the host dropped the client.
inline void sendBehindAMissingNumber(ProvenRawClient& client, const std::atomic<bool>& stop) {
    const Bytes payload(4000, 'x');
    for (u16 number = client.reliableNumber + 2; !stop; ++number) {
        for (u8 channel = 0; channel < 32 && !stop; ++channel)
            client.sendCommands(Wire{}.b(0x86).b(channel).w(number).w(4000).data(payload).bytes);
        if (!client.heedHost(~0u)) return;
        pace();
    }
}

// Datagrams of 32 in-order reliable packets that each hold a protected ping, from a client
// that acknowledges one command of the host's now and then: every ping asks for a reliable
// reply. Until stop, or until the host dropped the client.
inline void sendPingsRarelyAcknowledged(ProvenRawClient& client, const std::atomic<bool>& stop) {
    // An acknowledgement at least this often keeps the host's time-out away, however slowly
    // the datagrams go out.
    constexpr auto AcknowledgementInterval = std::chrono::milliseconds(250);
    auto lastAcknowledged = std::chrono::steady_clock::now();
    for (u32 datagrams = 1; !stop; ++datagrams) {
        Wire pings;
        for (int i = 0; i < 32; ++i)
            pings.data(client.nextReliable(client.protect(ProvenRawClient::ping())));
        client.sendCommands(pings.bytes);
        // Paced at every datagram: a host of the sanitizer build on two busy cores drops
        // datagrams beyond what it can read, a joiner's among them.
        pace();
        const auto now = std::chrono::steady_clock::now();
        const bool acknowledging =
            datagrams % 256 == 0 || now - lastAcknowledged >= AcknowledgementInterval;
        if (acknowledging) lastAcknowledged = now;
        if (!client.heedHost(acknowledging ? 1 : 0)) return;
    }
}

// Runs an attack on a thread of its own against the host on a port, as a client that knows
// the password, connecting again whenever the host drops it (during its handshake too), until
// stopped or destroyed; a stopped client leaves. The thread ends early when a connect finds
// no answer within the wait.
class RawAttacker {
public:
    // How long a stopped client sends its DISCONNECT for, until acknowledged. One the host had
    // dropped just before gets no acknowledgement.
    static constexpr std::chrono::seconds LeaveWait{5};
    using Attack = std::function<void(ProvenRawClient&, const std::atomic<bool>&)>;

    RawAttacker(u16 port, const std::string& password, u32 channels, Attack attack,
                std::chrono::milliseconds wait)
        : worker([=, this] {
              const u32 word =
                  ENetworkManager::computePasswordWord(password.data(), password.size());
              while (!stopping) {
                  ProvenRawClient client;
                  if (!client.connect(port, word, channels, wait)) return;
                  if (!client.prove(password, wait)) continue;
                  ++connected;
                  attack(client, stopping);
                  if (stopping) client.leave(LeaveWait);
              }
          }) {}
    ~RawAttacker() { stop(); }
    RawAttacker(const RawAttacker&) = delete;
    RawAttacker& operator=(const RawAttacker&) = delete;

    void stop() {
        stopping = true;
        if (worker.joinable()) worker.join();
    }
    // The clients that proved themselves so far.
    int connects() const { return connected; }

private:
    std::atomic<bool> stopping{false};
    std::atomic<int> connected{0};
    std::thread worker;
};
