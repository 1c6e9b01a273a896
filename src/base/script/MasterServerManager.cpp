/*
 * Keeps a client's session with a master server, reports its events to script callbacks and helps
 * two peers reach each other through their routers. A session first joins a front server, which
 * sends a list of back servers, then one back server, whose acceptance makes the state Ready.
 * Calls from outside start connections and requests, onPacketReceived feeds in the answers, and
 * update runs the timed probes. They share the session state, the pending flags and the attempt
 * fields, where attemptTime 0 means no brokering. init must come before connecting, because the
 * hello carries its version.
 */
#include "base/script/MasterServerManager.h"

#include "base/core/DomXMLFile.h"
#include "base/core/Log.h"
#include "base/core/PropertyValues.h"
#include "base/network/NetworkSettings.h"
#include "base/network/SocketUtil.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"
#include "base/script/ScriptFunctionReference.h"
#include "base/util/Md5Hex.h"
#include "base/util/Random.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

using Stream = std::unique_ptr<BitStream>;

// Values wider than the script's 32-bit integers travel as exact numbers.
constexpr i32 MaxScriptArray = 0x7FFF;
// id, name, category, word, players, text and three flags.
constexpr u32 ServerEntryArgs = 9;

Log& log() {
    return Log::getInstance();
}

// An IPv4 address on the wire is the complement of the address read as a number with its
// first octet most significant.
void writeAddress(BitStream& stream, const NetworkAddress& address) {
    stream.writeUInt32(~ntohl(address.address));
    stream.writeUInt16(address.port);
}

// The inverse of writeAddress for the address alone; callers read the port themselves. A failed
// read leaves address as it was.
bool readAddress(BitStream& stream, u32& address) {
    u32 value = 0;
    if (!stream.readUInt32(value)) return false;
    address = htonl(~value);
    return true;
}

std::string dottedText(u32 address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{address};
    inet_ntop(AF_INET, &value, text, sizeof(text));
    return text;
}

// Longer texts do not fit the 16-bit length: they are cut at a character boundary rather
// than left out, which would shift every later field for the reader.
void writeText(BitStream& stream, std::string_view text) {
    if (text.size() > MasterServerManager::MaxTextBytes) {
        std::size_t cut = MasterServerManager::MaxTextBytes;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a first
        // byte. When a three-byte character starts at 65534, text[65535] is a continuation byte
        // and the text ends after 65534 bytes.
        while (cut > 0 && (static_cast<u8>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text = text.substr(0, cut);
        log().writeText("Warning: MasterServerManager: a text of more than 65535 bytes is cut\n");
    }
    // A view that was cut has no zero byte at its end, so a terminated copy is written.
    stream.writeString(std::string(text).c_str());
}

// The characters up to a zero byte, seen where they lie in the message; an empty text
// when the read fails.
bool readTextView(BitStream& stream, std::string_view& text) {
    // Points at a literal so that data() is not null even for an empty or failed text.
    text = "";
    u16 length = 0;
    if (!stream.readUInt16(length)) return false;
    // An empty text ends before the alignment, so no padding bits are skipped for it.
    if (length == 0) return true;
    stream.alignReadToByteBoundary();
    // The length is compared after aligning, because the alignment itself uses up bits. The
    // largest length, 65535, gives 524280 bits and cannot overflow.
    const u32 bits = u32{length} * 8;
    if (bits > stream.getNumberOfUnreadBits()) return false;
    const char* const bytes =
        reinterpret_cast<const char*>(stream.getBuffer()) + stream.getReadOffset() / 8;
    // The view lives only as long as the message buffer. A length of 5 over the bytes "ab", zero,
    // "cd" gives "ab", yet all 40 bits are skipped, so that the next field is read from its right
    // place.
    text = {bytes, strnlen(bytes, length)};
    stream.setReadOffset(stream.getReadOffset() + bits);
    return true;
}

// Like readTextView, but makes a copy that may outlive the message; after a failed read the text
// is empty.
bool readText(BitStream& stream, std::string& text) {
    std::string_view view;
    const bool whole = readTextView(stream, view);
    text.assign(view);
    return whole;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first 32 characters as 16 bytes; false for a shorter text or other characters.
bool parseDigest(const char* text, Md5Digest& digest) {
    // A missing digest is refused without the warning that a malformed one gets.
    if (text == nullptr) return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // The second character is looked at only when the first is a digit, so reading never
        // passes the terminating zero of a short text.
        const int high = text[2 * i] != '\0' ? hexValue(text[2 * i]) : -1;
        const int low = high >= 0 ? hexValue(text[2 * i + 1]) : -1;
        if (low < 0) {
            log().writeText("Warning: MasterServerManager: a mod digest is not 32 hexadecimal "
                            "digits; left out\n");
            return false;
        }
        // The first character of a pair is the high half: "3f" gives 3 << 4 | 15, which is 63.
        digest[i] = static_cast<u8>(high << 4 | low);
    }
    return true;
}

std::string textOf(const char* text) {
    return text != nullptr ? text : "";
}

bool isConnectionFailure(u32 type) {
    switch (type) {
    case NetworkPacket::TypeConnectionAttemptFailed:
    case NetworkPacket::TypeNoFreeIncomingConnections:
    case NetworkPacket::TypeRsaPublicKeyMismatch:
    case NetworkPacket::TypeConnectionBanned:
    case NetworkPacket::TypeInvalidPassword:
        return true;
    default:
        return false;
    }
}

// Network times wrap at 32 bits: a is before b when less than half the circle lies between.
bool isBefore(u32 a, u32 b) {
    // With a = 0xFFFFFFF0 and b = 0x10 the difference is 0xFFFFFFE0, or -32 as a signed number, so
    // a is before b across the wrap. Equal times are not before each other.
    return static_cast<i32>(a - b) < 0;
}

} // namespace

MasterServerManager& MasterServerManager::getInstance() {
    static MasterServerManager instance(NetworkManager::getInstance());
    return instance;
}

MasterServerManager::MasterServerManager(NetworkManager& network) : network(network) {}

// At exit the script host may be gone: the references go with its state.
MasterServerManager::~MasterServerManager() {
    // The slot is cleared only while it still holds this object, so a listener set later by others
    // stays in place.
    if (network.getListener(NetworkManager::KindMasterServer) == this)
        network.setListener(NetworkManager::KindMasterServer, nullptr);
    delete callbackTable;
    delete connectCallbackTable;
}

void MasterServerManager::init(u32 version, u32 categoryValue) {
    protocolVersion = version;
    category = categoryValue;
    // The hello sends this copy, so a later change of the settings has no effect until init runs
    // again.
    startupValue = NetworkSettings::current().startupValue;
}

// With a script host the holder and its registry reference are both released, without one just the
// holder. The caller's pointer is cleared so that the same holder is not freed twice.
void MasterServerManager::releaseTable(i32*& table) {
    if (scriptSystem != nullptr)
        scriptSystem->releaseReference(table);
    else
        delete table;
    table = nullptr;
}

// Takes ownership of table, which is kept until the next call or the destructor; the previous
// holder is released first.
void MasterServerManager::setCallbacks(const std::array<std::string, CallbackCount>& names,
                                       i32* table) {
    releaseTable(callbackTable);
    callbackNames = names;
    callbackTable = table;
}

std::vector<MasterServerManager::BackServerEntry> MasterServerManager::configuredFrontServers() {
    Properties* const config = NetworkSettings::current().config;
    std::vector<BackServerEntry> servers;
    for (int i = 0; i < 2; ++i) {
        const std::string path = "game.network.frontServer(" + std::to_string(i) + ")";
        const char* const host = getPropertyValue(config, path.c_str());
        // The first entry without a host ends the list, so frontServer(1) is not looked at when
        // frontServer(0) is missing.
        if (host == nullptr || host[0] == '\0') break;
        const char* const port = getPropertyValue(config, (path + "#port").c_str());
        servers.push_back({host, port != nullptr && port[0] != '\0'
                                     ? static_cast<u16>(std::atoi(port))
                                     : FrontServerPort});
    }
    return servers;
}

// Connections start from Idle only; otherwise the attempt is logged.
bool MasterServerManager::isIdleToConnect(const char* serverKind) const {
    if (state == Idle) return true;
    log()
        .writeText("Error: Connecting to ")
        .writeText(serverKind)
        .writeText(" server, still connected state: ")
        .writeUInt(state)
        .writeText("\n");
    return false;
}

// The listener is set before connecting so that the answer to the attempt arrives here. With no
// server configured the script gets the same failure callback as for an attempt that could not
// start.
void MasterServerManager::connectFront() {
    if (!isIdleToConnect("front")) return;
    const std::vector<BackServerEntry> servers = configuredFrontServers();
    announced = false;
    network.setListener(NetworkManager::KindMasterServer, this);
    if (servers.empty()) {
        log().writeText("Warning: MasterServerManager: no front server is configured "
                        "(game.network.frontServer)\n");
        callback(OnConnectionFailed, FailedToConnect);
        return;
    }
    // Spreads clients over the configured servers: with two of them, a draw of 7 picks index 1.
    // The check for an empty list above also keeps the divisor from being zero.
    connectTo(servers[RandomGenerator::getInstance().next() % servers.size()], ConnectingFront);
}

// The index is a position in the list that onBackServerList filled. One outside the list returns
// without a callback.
void MasterServerManager::connectBack(u32 index) {
    if (!isIdleToConnect("back")) return;
    // A port observed during an earlier session must not be reported to the new server by
    // onPortQuery.
    observedPort = 0;
    if (index >= backServers.size()) return;
    // A copy, because connectTo can run a script callback while it holds the reference.
    const BackServerEntry server = backServers[index];
    announced = false;
    network.setListener(NetworkManager::KindMasterServer, this);
    connectTo(server, ConnectingBack);
}

void MasterServerManager::connectTo(const BackServerEntry& server, State connecting) {
    // A true result only means that the attempt has started; its outcome arrives later through
    // onPacketReceived. On false the state is still Idle when the script is told, so it may try
    // again at once.
    if (!network.connect(server.hostName.c_str(), server.port, nullptr, 0)) {
        callback(OnConnectionFailed, FailedToConnect);
        return;
    }
    // Set before the server accepts: it means that there is a connection or an attempt for
    // disconnect to close.
    connected = true;
    u32 address = 0;
    lookUpIpv4Address(server.hostName.c_str(), address);
    // Messages are sent to this address, and onPacketReceived compares the sender of connected
    // packets with it.
    masterAddress = {address, server.port};
    state = connecting;
    reconnectCount = 0;
}

// Drops waiting requests without calling the script, unlike failPendingRequests, and does nothing
// in Idle.
void MasterServerManager::resetSession() {
    if (state == Idle) return;
    disconnect();
    announced = false;
    listPending = false;
    detailsPending = false;
    requestPending = false;
    // Brokering ends with the session: a stale schedule would hold off the next one.
    attemptTime = 0;
    state = Idle;
}

// Closes at most once for each connection and leaves the state alone; callers set it themselves.
void MasterServerManager::disconnect() {
    if (!connected) return;
    network.closeConnection(masterAddress, true, 0);
    connected = false;
}

void MasterServerManager::addAvailableMod(const char* digestText) {
    Md5Digest digest;
    if (parseDigest(digestText, digest)) availableMods.push_back(digest);
}

void MasterServerManager::addDlc(const DlcRecord& record) {
    // Records of another kind, or with a zero infoValue, are dropped without a message. The check
    // also means that the kind fits the single byte it gets in the hello.
    if ((record.kind == 1 || record.kind == 2) && record.infoValue != 0) dlcs.push_back(record);
}

void MasterServerManager::addServerMod(const char* name, const char* digestText) {
    ServerModRecord record{textOf(name), {}};
    // The record is added only after its digest has parsed, so a bad one leaves the list
    // unchanged.
    if (parseDigest(digestText, record.digest)) serverMods.push_back(std::move(record));
}

// Starts a message to the master with the time stamp header and the id byte; the caller appends
// the fields in wire order. The returned pointer owns the packet and frees it when the sender's
// scope ends.
Stream MasterServerManager::newMessage(u8 id) const {
    Stream stream(
        NetworkManager::createTimestampedPacket(NetworkManager::KindMasterServer, network.getTime()));
    stream->writeUInt8(id);
    return stream;
}

// Session messages go reliable and in order over the connection, whereas the probes of sendProbe
// travel outside it.
void MasterServerManager::sendMessage(const BitStream& stream) {
    network.send(stream, 2, NetworkManager::ReliableOrdered, 0, masterAddress, false);
}

void MasterServerManager::sendHello() {
    const Stream stream = newMessage(MsgHello);
    stream->writeUInt32(protocolVersion);
    stream->writeUInt64(startupValue);
    // This block is written only from protocol version 8 on, so the server has to know the
    // version, sent first, to find the fields after it.
    if (protocolVersion >= 8) {
        stream->writeUInt32(static_cast<u32>(dlcs.size()));
        for (const DlcRecord& record : dlcs) {
            stream->writeUInt32(record.infoWord);
            stream->writeUInt8(static_cast<u8>(record.kind));
            stream->writeUInt64(record.infoValue);
        }
    }
    // Four addresses are written without a count, so their number is part of the message format.
    for (u32 i = 0; i < 4; ++i)
        writeAddress(*stream, network.getLocalAddress(i));
    // Only a front server gets the category. The test relies on onConnectionAccepted having
    // changed the state before it calls this method.
    if (state == FrontConnected) stream->writeUInt8(static_cast<u8>(category));
    sendMessage(*stream);
}

void MasterServerManager::requestFilteredServers(const char* text1, bool flag1, u8 byteFilter,
                                                 bool flag2, const char* text2, bool flag3,
                                                 u8 categoryFilter) {
    // Outside Ready the script still gets a start and an end callback, so a script waiting for the
    // list is not left hanging.
    if (state != Ready) {
        failEmptyList();
        return;
    }
    // A request made while another is open is ignored; the answer to the first one serves the
    // script.
    if (listPending) return;
    const Stream stream = newMessage(MsgListRequest);
    // The count has 16 bits: with 70000 mods, 65535 is written and exactly that many digests
    // follow.
    const u16 count = static_cast<u16>(std::min<std::size_t>(availableMods.size(), 0xFFFF));
    stream->writeUInt16(count);
    for (u16 i = 0; i < count; ++i)
        stream->writeAlignedBytes(availableMods[i].data(), 16);
    // The wire order differs from the parameter order: categoryFilter, text1, byteFilter, text2
    // and then the three flags.
    stream->writeUInt8(categoryFilter);
    writeText(*stream, textOf(text1));
    stream->writeUInt8(byteFilter);
    writeText(*stream, textOf(text2));
    stream->writeBool(flag1);
    stream->writeBool(flag2);
    stream->writeBool(flag3);
    sendMessage(*stream);
    listPending = true;
}

void MasterServerManager::requestServerDetails(u32 serverId) {
    if (state != Ready) {
        ScriptCallFrame frame;
        // Passed as a number because ids use all 32 bits: 4000000000 would not fit a signed
        // integer.
        frame.args[0].setNumber(serverId);
        callback(OnServerDetailsUnknown, &frame, 1);
        return;
    }
    if (detailsPending) return;
    const Stream stream = newMessage(MsgDetailsRequest);
    stream->writeUInt32(serverId);
    sendMessage(*stream);
    detailsPending = true;
    // Kept so that failPendingRequests can name the server when the connection goes before an
    // answer comes.
    requestedServerId = serverId;
}

// The values are stored whatever the state, but sent only in Ready. Setting announced makes
// onHelloAccepted repeat the announcement after a reconnect and makes requestConnectionToServer
// refuse requests.
void MasterServerManager::addServer(u16 port, const char* name, bool flag, u16 word,
                                    u16 playerCount, const char* text1, const char* text2) {
    serverPort = port;
    serverName = textOf(name);
    serverFlag = flag ? 1 : 0;
    serverWord = word;
    numPlayers = playerCount;
    serverText1 = textOf(text1);
    serverText2 = textOf(text2);
    announced = true;
    sendAnnouncement();
}

// Builds the whole message from stored fields, so it can be repeated at any time: when the master
// asks for it, or after a reconnect.
void MasterServerManager::sendAnnouncement() {
    if (state != Ready) return;
    char address[256] = {};
    // The size passed leaves the last byte zero. When no address is found an empty text is sent,
    // which keeps the following fields in place.
    if (!network.getDefaultLocalIp(address, sizeof(address) - 1)) address[0] = '\0';
    const Stream stream = newMessage(MsgAnnounce);
    writeText(*stream, address);
    stream->writeUInt16(serverPort);
    writeText(*stream, serverName);
    stream->writeUInt8(static_cast<u8>(category));
    stream->writeUInt16(serverWord);
    stream->writeUInt16(numPlayers);
    writeText(*stream, serverText1);
    writeText(*stream, serverText2);
    stream->writeBool(serverFlag);
    const u16 count = static_cast<u16>(std::min<std::size_t>(serverMods.size(), 0xFFFF));
    stream->writeUInt16(count);
    for (u16 i = 0; i < count; ++i) {
        writeText(*stream, serverMods[i].name);
        stream->writeAlignedBytes(serverMods[i].digest.data(), 16);
    }
    sendMessage(*stream);
}

void MasterServerManager::setNumPlayers(u16 playerCount) {
    // Stored even when nothing can be sent, so the next announcement carries the current count.
    numPlayers = playerCount;
    if (state != Ready) return;
    const Stream stream = newMessage(MsgPlayerCount);
    stream->writeUInt16(numPlayers);
    sendMessage(*stream);
}

// Updates part of what addServer stored; the port, both texts and the mods stay as announced.
void MasterServerManager::setServerInfo(const char* name, bool flag, u16 word, u16 playerCount) {
    serverName = textOf(name);
    serverFlag = flag ? 1 : 0;
    serverWord = word;
    numPlayers = playerCount;
    if (state != Ready) return;
    const Stream stream = newMessage(MsgServerInfo);
    writeText(*stream, serverName);
    stream->writeUInt16(serverWord);
    stream->writeUInt16(numPlayers);
    stream->writeBool(serverFlag);
    sendMessage(*stream);
}

// Takes ownership of table whether the request is sent or refused. A host with an announced server
// cannot ask for a connection, and only one request may be open at a time.
void MasterServerManager::requestConnectionToServer(u32 serverId, const char* successName,
                                                    const char* failureName, i32* table) {
    if (state != Ready || requestPending || announced) {
        refuseConnectionRequest(failureName, table);
        return;
    }
    releaseTable(connectCallbackTable);
    connectSuccessName = textOf(successName);
    connectFailureName = textOf(failureName);
    connectCallbackTable = table;
    // Ends any earlier brokering on this side: onMessage ignores a broker start while attemptTime
    // is not 0.
    attemptTime = 0;
    const Stream stream = newMessage(MsgConnectRequest);
    stream->writeUInt32(serverId);
    sendMessage(*stream);
    requestPending = true;
}

// Calls the failure function given with this request, not the stored one, because the stored names
// and table may belong to a request that is still open. The table is released after the call that
// uses it.
void MasterServerManager::refuseConnectionRequest(const char* failureName, i32* table) {
    if (scriptSystem != nullptr) scriptSystem->callFunction(failureName, table, nullptr, 0, 0);
    releaseTable(table);
}

// Names are copied: a callback may replace them while it runs.
void MasterServerManager::callback(Callback index, ScriptCallFrame* frame, u32 numArgs) {
    if (scriptSystem == nullptr) return;
    const std::string name = callbackNames[index];
    scriptSystem->callFunction(name.c_str(), callbackTable, frame, numArgs, 0);
}

void MasterServerManager::callback(Callback index, i32 value) {
    ScriptCallFrame frame;
    frame.args[0].setInt(value);
    callback(index, &frame, 1);
}

// Callers clear requestPending first, so that the script may make a new request from inside this
// callback.
void MasterServerManager::callConnectCallback(bool success, ScriptCallFrame* frame, u32 numArgs) {
    if (scriptSystem == nullptr) return;
    const std::string name = success ? connectSuccessName : connectFailureName;
    scriptSystem->callFunction(name.c_str(), connectCallbackTable, frame, numArgs, 0);
}

// Gives the script the callbacks of a list without entries: a start with counts 0 and 0, then the
// end.
void MasterServerManager::failEmptyList() {
    ScriptCallFrame frame;
    frame.args[0].setInt(0);
    frame.args[1].setInt(0);
    callback(OnServerListStart, &frame, 2);
    callback(OnServerListEnd, nullptr, 0);
}

bool MasterServerManager::failPendingRequests() {
    // Remembered before the flags are cleared. Each flag is cleared before its callback so that
    // the script can ask again from there; onConnectionLost uses the result to choose between
    // ending and reconnecting.
    const bool pending = listPending || detailsPending;
    if (listPending) {
        listPending = false;
        failEmptyList();
    }
    if (detailsPending) {
        detailsPending = false;
        ScriptCallFrame frame;
        frame.args[0].setNumber(requestedServerId);
        callback(OnServerDetailsUnknown, &frame, 1);
    }
    return pending;
}

void MasterServerManager::endSession(i32 code) {
    // Idle is set before the callback because connectFront and connectBack start from Idle only,
    // and the script may call them there.
    state = Idle;
    callback(OnConnectionFailed, code);
}

// Each call makes one attempt, and a failed attempt comes back here through onConnectionFailed.
// After MaxReconnects attempts in a row the next call ends the session; an accepted connection
// sets the count back to 0.
void MasterServerManager::reconnect() {
    ++reconnectCount;
    connected = false;
    if (reconnectCount > MaxReconnects) {
        endSession(ConnectionLost);
        return;
    }
    network.setListener(NetworkManager::KindMasterServer, this);
    // Uses the address resolved by connectTo rather than the host name, so the client returns to
    // the same server and masterAddress stays valid.
    if (!network.connect(dottedText(masterAddress.address).c_str(), masterAddress.port, nullptr,
                         0)) {
        endSession(ConnectionLost);
        return;
    }
    connected = true;
    state = Reconnecting;
}

bool MasterServerManager::onPacketReceived(NetworkPacket& packet) {
    const NetworkAddress sender{packet.address, packet.port};
    // Datagrams outside a connection come from peers, so they are taken before the sender is
    // compared with the master; onDatagram makes its own checks.
    if (packet.type == NetworkPacket::TypeApplicationUnconnected) {
        if (packet.stream != nullptr) onDatagram(*packet.stream, sender);
        return true;
    }
    if (sender != masterAddress) return false;
    if (packet.type == NetworkPacket::TypeApplication) {
        if (packet.stream != nullptr) onMessage(*packet.stream, packet.timestamp);
    } else if (packet.type == NetworkPacket::TypeConnectionRequestAccepted) {
        onConnectionAccepted();
    } else if (isConnectionFailure(packet.type)) {
        onConnectionFailed();
    } else if (packet.type == NetworkPacket::TypeDisconnectionNotification ||
               packet.type == NetworkPacket::TypeConnectionLost) {
        onConnectionLost();
    }
    return true;
}

// Each connecting state has its own accepted state, which later tells how to treat the answer to
// the hello. In other states the packet is ignored and no hello goes out.
void MasterServerManager::onConnectionAccepted() {
    if (state == ConnectingFront)
        state = FrontConnected;
    else if (state == ConnectingBack)
        state = BackConnected;
    else if (state == Reconnecting)
        state = Reconnected;
    else
        return;
    reconnectCount = 0;
    sendHello();
}

void MasterServerManager::onConnectionFailed() {
    connected = false;
    // The script hears about open requests before it hears that the session has ended.
    failPendingRequests();
    if (state == ConnectingFront || state == ConnectingBack)
        endSession(FailedToConnect);
    else if (state == Reconnecting)
        reconnect();
}

void MasterServerManager::onConnectionLost() {
    connected = false;
    // With a request open the loss is reported and the session ends; without one, a Ready session
    // reconnects without telling the script.
    if (failPendingRequests()) {
        endSession(ConnectionLost);
        return;
    }
    // Only sessions that have been Ready are taken up again. A loss while a front or back server
    // is still being joined ends the session, and in Idle nothing is reported.
    if (state == Ready) {
        reconnectCount = 0;
        reconnect();
    } else if (state == Reconnected) {
        reconnect();
    } else if (state != Idle) {
        endSession(ConnectionLost);
    }
}

void MasterServerManager::onMessage(BitStream& stream, u32 timestamp) {
    u8 id = 0;
    if (!stream.readUInt8(id)) return;
    switch (id) {
    case MsgHelloRefused:
        onHelloRefused(stream);
        break;
    case MsgHelloAccepted:
        onHelloAccepted();
        break;
    case MsgServerList:
        onServerList(stream);
        break;
    case MsgServerDetails:
        onServerDetails(stream);
        break;
    case MsgServerDetailsUnknown:
        onServerDetailsUnknown(stream);
        break;
    case MsgAnnounceRequest:
    case MsgAnnounceRequestAgain:
        sendAnnouncement();
        break;
    case MsgBackServerList:
        onBackServerList(stream);
        break;
    case MsgBrokerStart:
        // While an attempt runs, another start is ignored, so the token and the peer's addresses
        // do not change halfway.
        if (attemptTime == 0) onBrokerStart(stream, timestamp);
        break;
    case MsgBrokerFailed:
        onBrokerFailed();
        break;
    case MsgPortQuery:
        onPortQuery(stream);
        break;
    default:
        break;
    }
}

void MasterServerManager::onHelloRefused(BitStream& stream) {
    // A refusal counts only while a hello awaits its answer. The connection is closed before
    // endSession, whose callback may open a new one.
    if (state != FrontConnected && state != BackConnected && state != Reconnected) return;
    disconnect();
    u8 reason = 0;
    stream.readUInt8(reason);
    endSession(reason);
}

// The script hears OnReady only for the first acceptance. After a reconnect the announcement is
// repeated instead, if there was one. A front server answers with its list, so FrontConnected is
// not handled here.
void MasterServerManager::onHelloAccepted() {
    if (state == BackConnected) {
        state = Ready;
        callback(OnReady, nullptr, 0);
    } else if (state == Reconnected) {
        state = Ready;
        if (announced) sendAnnouncement();
    }
}

// Reading stops at the first entry that is not whole: a count far beyond the entries
// would otherwise make that many calls.
void MasterServerManager::onServerList(BitStream& stream) {
    // Cleared before any callback so that the script can request the next list from within one of
    // them.
    listPending = false;
    u32 count = 0;
    u32 total = 0;
    stream.readUInt32(count);
    stream.readUInt32(total);
    ScriptCallFrame frame;
    frame.args[0].setNumber(count);
    frame.args[1].setNumber(total);
    callback(OnServerListStart, &frame, 2);
    // Looked up once for the whole list, and each entry pushed straight from the message.
    ScriptFunctionReference onServer(scriptSystem, callbackNames[OnServer].c_str(),
                                     callbackTable);
    onServer.reserve(ServerEntryArgs);
    for (u32 i = 0; i < count; ++i) {
        u32 id = 0;
        std::string_view name;
        u8 entryCategory = 0;
        u16 word = 0;
        u16 players = 0;
        std::string_view text;
        u8 flags[3] = {};
        // The reads run from left to right in wire order, and the first failure stops the rest.
        const bool whole = stream.readUInt32(id) && readTextView(stream, name) &&
                           stream.readUInt8(entryCategory) && stream.readUInt16(word) &&
                           stream.readUInt16(players) && readTextView(stream, text) &&
                           stream.readBool(flags[0]) && stream.readBool(flags[1]) &&
                           stream.readBool(flags[2]);
        if (!whole) break;
        // When the call cannot be prepared only this call is skipped; the entry has already been
        // read, so the next one starts at the right place.
        if (!onServer.begin()) continue;
        onServer.pushNumber(id);
        // The view points into the message and need not end in a zero byte, hence the explicit
        // size.
        onServer.pushText(name.data(), name.size());
        onServer.pushNumber(entryCategory);
        onServer.pushNumber(word);
        onServer.pushNumber(players);
        onServer.pushText(text.data(), text.size());
        // Six values and these three flags make the nine of ServerEntryArgs; the count must change
        // along with the pushes.
        for (const u8 flag : flags)
            onServer.pushBool(flag != 0);
        onServer.invoke(ServerEntryArgs);
    }
    // The end is reported even after a broken list, so the script may have seen fewer entries than
    // the start callback named.
    callback(OnServerListEnd, nullptr, 0);
}

void MasterServerManager::onServerDetails(BitStream& stream) {
    detailsPending = false;
    u32 id = 0;
    u16 port = 0;
    u8 detailsCategory = 0;
    u16 word = 0;
    u16 players = 0;
    u8 flagA = 0;
    u8 flagB = 0;
    u16 modCount = 0;
    std::string address, name, text1, text2;
    stream.readUInt32(id);
    readText(stream, address);
    stream.readUInt16(port);
    readText(stream, name);
    stream.readUInt8(detailsCategory);
    stream.readUInt16(word);
    stream.readUInt16(players);
    readText(stream, text1);
    readText(stream, text2);
    stream.readBool(flagA);
    stream.readBool(flagB);
    stream.readUInt16(modCount);
    // The script's arrays count their elements in 15 bits.
    const u32 limit = std::min<u32>(modCount, MaxScriptArray);
    std::vector<std::string> modNames;
    std::vector<std::unique_ptr<char[]>> modDigests;
    for (u32 i = 0; i < limit; ++i) {
        std::string modName;
        Md5Digest digest;
        // A message that breaks off still delivers the mods read whole before that point, and
        // names and digests stay paired.
        if (!readText(stream, modName) || !stream.readAlignedBytes(digest.data(), 16)) break;
        modNames.push_back(std::move(modName));
        modDigests.push_back(md5DigestToHex(digest));
    }
    const std::size_t mods = modNames.size();
    // Filled only after both lists are complete: the values point into the strings, and a growing
    // vector would move short texts away from under them.
    std::vector<ScriptValue> names(mods), digests(mods);
    for (std::size_t i = 0; i < mods; ++i) {
        names[i].setString(modNames[i].c_str());
        digests[i].setString(modDigests[i].get());
    }
    ScriptCallFrame frame;
    frame.args[0].setNumber(id);
    frame.args[1].setString(address.c_str());
    frame.args[2].setInt(port);
    frame.args[3].setString(name.c_str());
    frame.args[4].setInt(detailsCategory);
    frame.args[5].setInt(word);
    frame.args[6].setInt(players);
    frame.args[7].setString(text1.c_str());
    frame.args[8].setString(text2.c_str());
    frame.args[9].setBool(flagA != 0);
    frame.args[10].setBool(flagB != 0);
    frame.args[11].setArray(names.data(), static_cast<i16>(mods), false);
    frame.args[12].setArray(digests.data(), static_cast<i16>(mods), false);
    callback(OnServerDetails, &frame, 13);
}

// The id reported is the one in the message, not requestedServerId.
void MasterServerManager::onServerDetailsUnknown(BitStream& stream) {
    detailsPending = false;
    u32 id = 0;
    stream.readUInt32(id);
    ScriptCallFrame frame;
    frame.args[0].setNumber(id);
    callback(OnServerDetailsUnknown, &frame, 1);
}

void MasterServerManager::onBackServerList(BitStream& stream) {
    // The list ends the front session, so it is accepted only while that session is open.
    if (state != FrontConnected) return;
    u8 count = 0;
    stream.readUInt8(count);
    state = FrontListReceived;
    disconnect();
    announced = false;
    // Set before the callbacks so that the script can call connectBack from OnBackServerListEnd,
    // when the list is complete.
    state = Idle;
    listPending = false;
    detailsPending = false;
    requestPending = false;
    callback(OnBackServerListStart, count);
    backServers.clear();
    for (u32 i = 0; i < count; ++i) {
        BackServerEntry entry;
        std::string label;
        readText(stream, entry.hostName);
        stream.readUInt16(entry.port);
        readText(stream, label);
        // The script gets just the label. The host name and port stay here, and the order of the
        // callbacks gives the index for connectBack.
        backServers.push_back(std::move(entry));
        ScriptCallFrame frame;
        frame.args[0].setString(label.c_str());
        callback(OnBackServer, &frame, 1);
    }
    callback(OnBackServerListEnd, nullptr, 0);
}

void MasterServerManager::onBrokerStart(BitStream& stream, u32 timestamp) {
    // Only the two sides of a brokering take part: a host with an announced server, or a client
    // with an open request.
    if (!announced && !requestPending) return;
    stream.readUInt16(connectionToken);
    u32 address = 0;
    if (readAddress(stream, address)) {
        peerAddress.address = address;
        stream.readUInt16(peerAddress.port);
    }
    // Kept apart because onDatagram overwrites peerAddress with the sender it hears from, while
    // isPeerAddress still needs the address the master named.
    peerPublicIp = peerAddress.address;
    // Without a time stamp the start is the time of arrival.
    attemptTime = timestamp != NetworkPacket::NoTimestamp ? timestamp : network.getTime();
    if (attemptTime == 0) attemptTime = 1; // 0 means no brokering
    // Limits only PhaseReply; the other phases end by counting their tries.
    attemptDeadline = attemptTime + ReplyPhaseMilliseconds;
    for (NetworkAddress& local : peerLocalAddresses) {
        if (!readAddress(stream, address)) continue;
        local.address = address;
        stream.readUInt16(local.port);
    }
    attemptIndex = 0;
    attemptTries = 0;
    attemptPhase = PhaseLocal;
}

void MasterServerManager::onBrokerFailed() {
    stopBrokering();
    failConnectionRequest();
}

// Echoes the token so that the master can match the report to its query. The port is 0 until a
// peer's reply has told it.
void MasterServerManager::onPortQuery(BitStream& stream) {
    u16 token = 0;
    stream.readUInt16(token);
    const Stream reply = newMessage(MsgPortReport);
    reply->writeUInt16(token);
    reply->writeUInt16(observedPort);
    sendMessage(*reply);
}

// On the host side there is no open request, so a failed brokering ends there without a callback.
void MasterServerManager::failConnectionRequest() {
    if (!requestPending) return;
    requestPending = false;
    callConnectCallback(false, nullptr, 0);
}

void MasterServerManager::update() {
    const u32 t = attemptTime;
    // One step at most runs in each call. The next time is counted from t, not from now: a step
    // due at 1000 but run at 1040 sets the next one relative to 1000, so late calls catch up.
    if (t == 0 || !isBefore(t, network.getTime())) return;
    stepBrokering(t);
}

// The phases run from the local addresses through a pause to the public ports and then give up. A
// probe request from the peer moves any of them to PhaseReply through onDatagram.
void MasterServerManager::stepBrokering(u32 t) {
    switch (attemptPhase) {
    case PhaseLocal:
        // The flag travels with the probe and comes back in the reply: true marks a local target,
        // false a public one, which onDatagram needs to judge the reported port.
        sendProbe(true, peerLocalAddresses[attemptIndex], false);
        if (++attemptTries == LocalProbeTries) {
            ++attemptIndex;
            attemptTries = 0;
        }
        // Indices 0 to 3 are the four local addresses, so 4 means that all have had their tries.
        if (attemptIndex == 4) {
            attemptPhase = PhaseSwitch;
            attemptTime = t + SwitchMilliseconds;
        } else {
            attemptTime = t + LocalStepMilliseconds;
        }
        break;
    case PhaseSwitch:
        attemptPhase = PhasePublic;
        attemptIndex = 0;
        // Runs the first public step at once with the same t. The phase has already changed, so
        // the recursion is one level deep.
        stepBrokering(t);
        break;
    case PhasePublic: {
        // Index 0 tries the public address with the peer's first local port, as routers may keep
        // it; later ones count up from the public port. With public port 40000, index 1 gives
        // 40000 and index 2 gives 40001. A sum of 65536 wraps to 0, which sendProbe skips.
        const u16 port = attemptIndex == 0
                             ? peerLocalAddresses[0].port
                             : static_cast<u16>(peerAddress.port + attemptIndex - 1);
        sendProbe(false, {peerAddress.address, port}, false);
        if (++attemptTries == PublicProbeTries) {
            ++attemptIndex;
            attemptTries = 0;
            attemptTime = t + NextPortMilliseconds;
            // Giving up is a step of its own, NextPortMilliseconds later, so a late answer to the
            // last probe is still accepted.
            if (attemptIndex == PublicPortCount) attemptPhase = PhaseGiveUp;
        } else {
            attemptTime = t + ProbeStepMilliseconds;
        }
        break;
    }
    case PhaseGiveUp:
        // Brokering is stopped before the failure callback runs, so the script can start a new
        // request from it.
        stopBrokering();
        failConnectionRequest();
        break;
    case PhaseReply:
        sendProbe(replyFlag, peerAddress, true);
        attemptTime = t + ProbeStepMilliseconds;
        // Replies repeat until the next one would reach the deadline; then one last wait follows
        // before giving up.
        if (!isBefore(attemptTime, attemptDeadline)) {
            attemptTime = t + NextPortMilliseconds;
            attemptPhase = PhaseGiveUp;
        }
        break;
    default:
        break;
    }
}

void MasterServerManager::sendProbe(bool flag, const NetworkAddress& target, bool reply) {
    // Empty entries and this machine's own addresses are skipped. A skipped probe still uses up
    // its try in stepBrokering, so the timing does not depend on how many addresses are known.
    if (target == UnassignedNetworkAddress || target.address == 0 || target.port == 0 ||
        network.isLocalAddress(target))
        return;
    const Stream stream(network.createPacket(NetworkManager::KindMasterServer, false));
    stream->writeUInt8(reply ? ProbeReply : ProbeRequest);
    stream->writeUInt16(connectionToken);
    // Tells the peer from which port its datagram arrived, which it cannot see itself behind a
    // router.
    if (reply) stream->writeUInt16(target.port);
    stream->writeBool(flag);
    network.sendUnconnected(*stream, target.address, target.port);
}

void MasterServerManager::stopBrokering() {
    // From here on onDatagram ignores probes and onMessage accepts a new broker start. The master
    // is told only in Ready, when the session can carry messages.
    attemptTime = 0;
    if (state != Ready) return;
    sendMessage(*newMessage(MsgBrokerDone));
}

// Brokering datagrams come only from the addresses that the master named for the peer;
// their port is free, since the peer's router picks it.
bool MasterServerManager::isPeerAddress(u32 address) const {
    if (address == peerPublicIp) return true;
    // Unassigned entries are passed over, so a sender cannot match an unused slot.
    for (const NetworkAddress& local : peerLocalAddresses)
        if (local.address == address && local != UnassignedNetworkAddress) return true;
    return false;
}

void MasterServerManager::onDatagram(BitStream& stream, const NetworkAddress& sender) {
    u8 id = 0;
    u16 token = 0;
    // Probes count only while brokering runs, and the token below ties them to the current
    // attempt.
    if (!stream.readUInt8(id) || id > ProbeReply || attemptTime == 0) return;
    stream.readUInt16(token);
    if (token != connectionToken || !isPeerAddress(sender.address)) return;
    if (id == ProbeRequest) {
        u8 flag = 0;
        stream.readBool(flag);
        // The first request fixes the peer's address and the flag that stepBrokering repeats.
        // Later requests are answered too, but to that same address.
        if (attemptPhase != PhaseReply) {
            peerAddress = sender;
            replyFlag = flag != 0;
            attemptPhase = PhaseReply;
        }
        sendProbe(flag != 0, peerAddress, true);
        return;
    }
    u16 port = 0;
    u8 flag = 0;
    stream.readUInt16(port);
    stream.readBool(flag);
    // Only a probe to the public address shows the port that the router chose; a local probe would
    // report the port inside the network.
    if (flag == 0) observedPort = port;
    // Answers the reply so that the peer also learns that the path works in both directions. This
    // does not go on forever: by the time the peer answers again, stopBrokering has cleared
    // attemptTime and the datagram is ignored.
    sendProbe(flag != 0, sender, true);
    peerAddress = sender;
    // Only the side that asked for the connection has a script waiting; the host just stops
    // probing. The flag is cleared first so that success and failure are not both reported for one
    // request.
    if (requestPending) {
        requestPending = false;
        ScriptCallFrame frame;
        const std::string address = dottedText(sender.address);
        frame.args[0].setString(address.c_str());
        frame.args[1].setInt(sender.port);
        callConnectCallback(true, &frame, 2);
    }
    stopBrokering();
}
