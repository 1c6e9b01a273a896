/*
 * Plays the master server for a client under test and keeps every message both as bytes and as
 * readable text. pump() dispatches packets into onPacketReceived, which cuts off the bytes already
 * read and passes the rest to onMessage; that records the message, offers it to intercept, then
 * branches on the id byte. In the back role Hello fills clientInfo and Announce fills games, and
 * listing, details and brokering read those maps, so both sides must have said Hello before they
 * can be brokered. Decoder serves the text forms and the handlers alike, so a change of field
 * order must be made in both.
 */
#include "support/TestMasterServer.h"

#include <arpa/inet.h>
#include <cstdio>

namespace {

// Message ids of the protocol tables.
enum : u8 {
    Hello = 0,
    HelloRefused = 1,
    HelloAccepted = 2,
    ListRequest = 3,
    ServerList = 4,
    DetailsRequest = 5,
    ServerDetails = 6,
    ServerDetailsUnknown = 7,
    Announce = 8,
    ServerInfo = 9,
    PlayerCount = 11,
    BackServerList = 13,
    ConnectRequest = 15,
    // Shares its number with ConnectRequest: a client sends 15 to ask for a connection, and the
    // server sends 15 to start one, so the direction tells them apart.
    BrokerStart = 15,
    BrokerFailed = 16,
    BrokerDone = 17,
    PortReport = 18,
};

// Takes the address in host byte order, highest byte first: 0x7F000001 gives 127.0.0.1. The buffer
// just holds the longest form, 15 characters and the ending null.
std::string dotted(u32 hostOrder) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", hostOrder >> 24, hostOrder >> 16 & 255,
                  hostOrder >> 8 & 255, hostOrder & 255);
    return text;
}

std::string hex(const u8* bytes, std::size_t count) {
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Reads fields in wire order and writes their text; a failed read marks the message short.
class Decoder {
public:
    // The stream is a view of the caller's bytes, so they must outlive the decoder.
    explicit Decoder(const MasterBytes& bytes)
        : stream(bytes.data(), static_cast<u32>(bytes.size()), BitStream::Ownership::View) {}

    // The read stands before "&& ok" so that it is still made after an earlier failure, while ok,
    // once false, stays false.
    u32 u8v() {
        u8 value = 0;
        ok = stream.readUInt8(value) && ok;
        return value;
    }
    u32 u16v() {
        u16 value = 0;
        ok = stream.readUInt16(value) && ok;
        return value;
    }
    u32 u32v() {
        u32 value = 0;
        ok = stream.readUInt32(value) && ok;
        return value;
    }
    // The low half comes first on the wire; reading it in its own statement fixes that order.
    u64 u64v() {
        const u64 low = u32v();
        return low | static_cast<u64>(u32v()) << 32;
    }
    u32 bit() {
        u8 value = 0;
        ok = stream.readBool(value) && ok;
        return value;
    }
    std::string text() {
        std::string value;
        ok = stream.readString(value) && ok;
        return value;
    }
    std::string digest() {
        u8 bytes[16] = {};
        ok = stream.readAlignedBytes(bytes, 16) && ok;
        return hex(bytes, 16);
    }
    // Addresses travel complemented: 0x80FFFFFE on the wire is turned back into 0x7F000001, or
    // 127.0.0.1. The host is read before the port is, as the operands of + have no fixed order.
    std::string address() {
        const std::string host = dotted(~u32v());
        return host + ":" + std::to_string(u16v());
    }
    Decoder& field(const char* name, const std::string& value) {
        out += std::string(" ") + name + "=" + value;
        return *this;
    }
    Decoder& field(const char* name, u64 value) { return field(name, std::to_string(value)); }
    u32 unreadBits() const { return stream.getNumberOfUnreadBits(); }
    // After three flag bits in a last byte, 5 bits stay unread and nothing is added; one spare
    // byte behind a full one gives " (+8 bits)". A short message gets only the short mark.
    std::string finish() {
        if (!ok) out += " (short)";
        // Only padding of the last byte may stay unread.
        if (ok && unreadBits() >= 8) out += " (+" + std::to_string(unreadBits()) + " bits)";
        return out;
    }

    BitStream stream;
    std::string out;
    bool ok = true;
};

// The dlcs list exists from version 8 on; an older Hello goes straight from the start value to the
// four local addresses. The category byte is read only for a front server.
void decodeHello(Decoder& d, bool toFront) {
    const u32 version = d.u32v();
    d.field("v", version).field("start", d.u64v());
    if (version >= 8) {
        const u32 count = d.u32v();
        std::string list = std::to_string(count) + "[";
        // Testing d.ok ends the loop at the first failed read, so a huge count in a damaged
        // message cannot keep it running.
        for (u32 i = 0; i < count && d.ok; ++i) {
            const u32 word = d.u32v();
            const u32 kind = d.u8v();
            list += (i ? "," : "") + std::to_string(word) + "/" + std::to_string(kind) + "/" +
                    std::to_string(d.u64v());
        }
        d.field("dlcs", list + "]");
    }
    std::string local;
    for (int i = 0; i < 4; ++i)
        local += (i ? "," : "") + d.address();
    d.field("local", local);
    if (toFront) d.field("cat", d.u8v());
}

void decodeListRequest(Decoder& d) {
    const u32 count = d.u16v();
    std::string mods;
    for (u32 i = 0; i < count && d.ok; ++i)
        mods += (i ? "," : "") + d.digest();
    // Chained calls read in wire order because C++17 evaluates the object of a call before its
    // arguments.
    d.field("mods", mods).field("cat", d.u8v()).field("t1", d.text()).field("byte", d.u8v());
    d.field("t2", d.text());
    // The first two bits get their own statements, since reads within one + expression could
    // happen in either order.
    const u32 f1 = d.bit();
    const u32 f2 = d.bit();
    d.field("flags", std::to_string(f1) + std::to_string(f2) + std::to_string(d.bit()));
}

void decodeAnnounce(Decoder& d) {
    d.field("ip", d.text()).field("port", d.u16v()).field("name", d.text());
    d.field("cat", d.u8v()).field("word", d.u16v()).field("players", d.u16v());
    d.field("t1", d.text()).field("t2", d.text()).field("flag", d.bit());
    const u32 count = d.u16v();
    std::string mods;
    for (u32 i = 0; i < count && d.ok; ++i) {
        const std::string name = d.text();
        mods += (i ? "," : "") + name + ":" + d.digest();
    }
    d.field("mods", mods);
}

} // namespace

MasterMessageWriter& MasterMessageWriter::address(const std::string& text, u16 portValue) {
    return uint32(~ntohl(inet_addr(text.c_str()))).uint16(portValue);
}

MasterBytes MasterMessageWriter::take() const {
    return MasterBytes(stream.getBuffer(), stream.getBuffer() + stream.getNumberOfBytesUsed());
}

// Each case sets out before it reads fields, because field() appends to it. An id without a case
// is shown by number, and its remaining bytes show up in the unread count.
std::string decodeClientMessage(const MasterBytes& message, bool toFront) {
    Decoder d(message);
    const u32 id = d.u8v();
    switch (id) {
    case Hello:
        d.out = "Hello";
        decodeHello(d, toFront);
        break;
    case ListRequest:
        d.out = "ListRequest";
        decodeListRequest(d);
        break;
    case DetailsRequest:
        d.out = "DetailsRequest";
        d.field("id", d.u32v());
        break;
    case Announce:
        d.out = "Announce";
        decodeAnnounce(d);
        break;
    case ServerInfo:
        d.out = "ServerInfo";
        d.field("name", d.text()).field("word", d.u16v()).field("players", d.u16v());
        d.field("flag", d.bit());
        break;
    case PlayerCount:
        d.out = "PlayerCount";
        d.field("players", d.u16v());
        break;
    case ConnectRequest:
        d.out = "ConnectRequest";
        d.field("id", d.u32v());
        break;
    case BrokerDone:
        d.out = "BrokerDone";
        break;
    case PortReport:
        d.out = "PortReport";
        d.field("token", d.u16v()).field("port", d.u16v());
        break;
    default:
        d.out = "Unknown";
        d.field("id", id);
        break;
    }
    return d.finish();
}

std::string decodeProbe(const MasterBytes& datagram) {
    Decoder d(datagram);
    const u32 id = d.u8v();
    d.out = id == 0 ? "Probe" : id == 1 ? "ProbeReply" : "Unknown";
    d.field("token", d.u16v());
    // Only the reply, sub-id 1, carries a port between the token and the flag.
    if (id == 1) d.field("port", d.u16v());
    d.field("flag", d.bit());
    return d.finish();
}

TestMasterServer::TestMasterServer(Role role, const char* bindHost, u16 portValue) : role(role) {
    network.setListener(NetworkManager::KindMasterServer, this);
    network.setMaximumIncomingConnections(64);
    started = network.startup(64, 0, portValue, bindHost);
    // The bound port is asked for, not copied from portValue, so that a caller who passed 0 learns
    // the real one. It stays 0 when startup failed.
    port = started ? network.getBoundPort() : 0;
}

// Gives the loopback address whatever bindHost was, in network byte order as inet_addr returns it.
NetworkAddress TestMasterServer::address() const {
    return {inet_addr("127.0.0.1"), port};
}

TestMasterServer::~TestMasterServer() {
    network.shutdown(0, 0);
}

void TestMasterServer::pump() {
    network.dispatchReceivedPackets();
}

bool TestMasterServer::onPacketReceived(NetworkPacket& packet) {
    const NetworkAddress from{packet.address, packet.port};
    if (packet.type == NetworkPacket::TypeNewIncomingConnection) {
        received.push_back({from, "connected", {}});
        return true;
    }
    if (packet.type == NetworkPacket::TypeDisconnectionNotification ||
        packet.type == NetworkPacket::TypeConnectionLost) {
        received.push_back({from, "disconnected", {}});
        // Only the client's addresses are forgotten. Its games stay listed, and a later
        // ConnectRequest for one of them is answered with BrokerFailed.
        clientInfo.erase(from);
        return true;
    }
    if (packet.type != NetworkPacket::TypeApplication || packet.stream == nullptr) return false;
    const BitStream& stream = *packet.stream;
    // The read offset counts bits, so dividing by 8 gives the first byte not yet read, where the
    // message id stands.
    MasterBytes message(stream.getBuffer() + stream.getReadOffset() / 8,
                        stream.getBuffer() + stream.getNumberOfBytesUsed());
    onMessage(from, message);
    return true;
}

void TestMasterServer::onMessage(const NetworkAddress& from, const MasterBytes& message) {
    received.push_back({from, decodeClientMessage(message, role == Role::Front), message});
    // The message is recorded before the hook runs, so texts() and count() also see what a test
    // answered itself. An intercepted Hello or Announce leaves clientInfo and games unchanged.
    if (intercept && intercept(received.back())) return;
    if (message.empty()) return;
    // This decoder, moved past the id, serves the short cases; answerHello and onAnnounce get the
    // whole message and decode it afresh.
    Decoder d(message);
    d.u8v();
    switch (message[0]) {
    case Hello:
        answerHello(from, message);
        break;
    case Announce:
        onAnnounce(from, message);
        break;
    case ListRequest:
        answerList(from);
        break;
    case DetailsRequest:
        answerDetails(from, d.u32v());
        break;
    case ConnectRequest:
        broker(from, d.u32v());
        break;
    case ServerInfo:
        // Changes the game this connection announced; without an earlier Announce the message has
        // no effect.
        if (Game* game = findGameOf(from)) {
            game->name = d.text();
            game->word = static_cast<u16>(d.u16v());
            game->players = static_cast<u16>(d.u16v());
            game->flag = d.bit() != 0;
        }
        break;
    case PlayerCount:
        if (Game* game = findGameOf(from)) game->players = static_cast<u16>(d.u16v());
        break;
    default:
        break;
    }
}

void TestMasterServer::answerHello(const NetworkAddress& from, const MasterBytes& message) {
    // A front server answers at once with its list and stores nothing about the client. The count
    // is a single byte, so the list can hold at most 255 servers.
    if (role == Role::Front) {
        MasterMessageWriter list(BackServerList);
        list.byte(static_cast<u8>(backServers.size()));
        for (const BackServer& server : backServers)
            list.text(server.host).uint16(server.port).text(server.label);
        send(from, list.take());
        return;
    }
    Decoder d(message);
    d.u8v();
    // These reads only move past the fields that decodeHello prints, and must match its layout, or
    // the local addresses below would be taken from the wrong place.
    if (d.u32v() >= 8) {
        d.u64v();
        const u32 count = d.u32v();
        for (u32 i = 0; i < count && d.ok; ++i) {
            d.u32v();
            d.u8v();
            d.u64v();
        }
    } else {
        d.u64v();
    }
    Client& client = clientInfo[from];
    for (NetworkAddress& local : client.local) {
        // Undoes the complement and stores network order, as packet addresses have: 0xF5FFFFFD on
        // the wire is 0x0A000002, or 10.0.0.2. brokerStart() reverses both steps.
        local.address = htonl(~d.u32v());
        local.port = static_cast<u16>(d.u16v());
    }
    if (refuseReason != 0)
        send(from, MasterMessageWriter(HelloRefused).byte(refuseReason).take());
    else
        send(from, MasterMessageWriter(HelloAccepted).take());
}

void TestMasterServer::onAnnounce(const NetworkAddress& from, const MasterBytes& message) {
    Decoder d(message);
    d.u8v();
    // A connection owns one game: a second Announce overwrites its fields and keeps its id, so ids
    // already handed out stay good.
    Game* game = findGameOf(from);
    if (game == nullptr) {
        const u32 id = nextGameId++;
        game = &games[id];
        game->id = id;
        game->client = from;
    }
    game->address = d.text();
    game->port = static_cast<u16>(d.u16v());
    game->name = d.text();
    game->category = static_cast<u8>(d.u8v());
    game->word = static_cast<u16>(d.u16v());
    game->players = static_cast<u16>(d.u16v());
    game->text1 = d.text();
    game->text2 = d.text();
    game->flag = d.bit() != 0;
}

void TestMasterServer::answerList(const NetworkAddress& from) {
    MasterMessageWriter list(ServerList);
    // The request's filters are not applied: every game goes out, in id order, and both counts are
    // the full number.
    list.uint32(static_cast<u32>(games.size())).uint32(static_cast<u32>(games.size()));
    for (const auto& [id, game] : games) {
        list.uint32(id).text(game.name).byte(game.category).uint16(game.word).uint16(game.players);
        list.text(game.text1).bit(game.flag).bit(false).bit(true);
    }
    send(from, list.take());
}

void TestMasterServer::answerDetails(const NetworkAddress& from, u32 id) {
    const auto entry = games.find(id);
    if (entry == games.end()) {
        send(from, MasterMessageWriter(ServerDetailsUnknown).uint32(id).take());
        return;
    }
    const Game& game = entry->second;
    MasterMessageWriter details(ServerDetails);
    details.uint32(id).text(game.address).uint16(game.port).text(game.name).byte(game.category);
    details.uint16(game.word).uint16(game.players).text(game.text1).text(game.text2);
    details.bit(game.flag).bit(false).uint16(0);
    send(from, details.take());
}

// Both sides learn the other's public address (as seen here) and local addresses, and a
// common start time a little ahead.
void TestMasterServer::broker(const NetworkAddress& from, u32 id) {
    const auto entry = games.find(id);
    const auto requester = clientInfo.find(from);
    const auto server = entry != games.end() ? clientInfo.find(entry->second.client)
                                             : clientInfo.end();
    // Covers an unknown game id, a game whose client has gone, and a requester that has no stored
    // Hello. Only the requester is told.
    if (server == clientInfo.end() || requester == clientInfo.end()) {
        send(from, MasterMessageWriter(BrokerFailed).take());
        return;
    }
    // Each side gets the other's data: if A asks for B's game, A receives B's addresses and B
    // receives A's, both with the same token.
    send(from, brokerStart(server->first, server->second), !brokerWithoutTimestamp);
    send(server->first, brokerStart(from, requester->second), !brokerWithoutTimestamp);
}

MasterBytes TestMasterServer::brokerStart(const NetworkAddress& peer,
                                          const Client& peerInfo) const {
    MasterMessageWriter start(BrokerStart);
    start.uint16(brokerToken).uint32(~ntohl(peer.address)).uint16(peer.port);
    for (const NetworkAddress& local : peerInfo.local)
        start.uint32(~ntohl(local.address)).uint16(local.port);
    return start.take();
}

TestMasterServer::Game* TestMasterServer::findGameOf(const NetworkAddress& client) {
    for (auto& [id, game] : games)
        if (game.client == client) return &game;
    return nullptr;
}

void TestMasterServer::send(const NetworkAddress& client, const MasterBytes& message,
                            bool timestamped) {
    std::unique_ptr<BitStream> stream(
        timestamped ? NetworkManager::createTimestampedPacket(
                          NetworkManager::KindMasterServer,
                          network.getTime() + brokerDelayMilliseconds * (message[0] == BrokerStart))
                    : network.createPacket(NetworkManager::KindMasterServer, false));
    stream->writeAlignedBytes(message.data(), static_cast<u32>(message.size()));
    network.send(*stream, 2, NetworkManager::ReliableOrdered, 0, client, false);
}

void TestMasterServer::drop(const NetworkAddress& client) {
    // The clientInfo entry is not removed here; it goes when onPacketReceived sees the
    // disconnection.
    network.closeConnection(client, true, 0);
}

// Lists the clients whose Hello a back server has handled, even if it refused them; in the front
// role it stays empty.
std::vector<NetworkAddress> TestMasterServer::clients() const {
    std::vector<NetworkAddress> all;
    for (const auto& [address, info] : clientInfo)
        all.push_back(address);
    return all;
}

std::vector<std::string> TestMasterServer::texts(const std::string& prefix) const {
    std::vector<std::string> all;
    for (const Received& entry : received)
        if (entry.text.compare(0, prefix.size(), prefix) == 0) all.push_back(entry.text);
    return all;
}
