/*
 * Runs reliable-UDP connections on a service thread and hands what arrives to listeners on the
 * thread that calls dispatchReceivedPackets. Each service turn takes the transport's events under
 * the mutex, matches them to a connection by address and peer pointer, and queues the results;
 * dispatch swaps that queue out and delivers it with the mutex released. An incoming connection
 * passes the ban, password and capacity checks before its handshake starts, and waits in newcomers
 * while an established one holds its address. The host must exist before connecting or dispatching
 * has an effect, and it is destroyed under the mutex before the thread is stopped.
 */
#include "base/network/ENetworkManager.h"

#include "base/core/DomXMLFile.h"
#include "base/core/Log.h"
#include "base/network/ENetHost.h"
#include "base/network/NetworkSettings.h"
#include "base/network/SocketUtil.h"
#include "base/util/Md5.h"
#include "base/util/Thread.h"
#include "platform/crypto/SecureWipe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

namespace {

Log& log() {
    return Log::getInstance();
}

u64 monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds, the rest cut off: 2 s and 3,999,999 ns give 2003.
    return static_cast<u64>(now.tv_sec) * 1000 + static_cast<u64>(now.tv_nsec) / 1000000;
}

// The process's network clock starts with its first manager.
u64 timeBase() {
    // The static is set once, on the first call, so managers created later share the base and
    // their getTime values agree.
    static const u64 base = monotonicMilliseconds();
    return base;
}

void sleepMilliseconds(u32 milliseconds) {
    // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500,000,000 ns.
    timespec delay{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000};
    // An interrupted nanosleep writes the time left to its second argument, so passing the same
    // struct resumes the remainder instead of starting the whole delay again.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

void initializeTransportOnce() {
    // The initializer runs once per process even if managers are built on several threads, so the
    // deinitializer is registered once and runs at exit, not when one manager dies.
    static const bool initialized = [] {
        enet_initialize();
        std::atexit(enet_deinitialize);
        return true;
    }();
    (void)initialized;
}

NetworkAddress addressOf(const ENetAddress& address) {
    return {address.host, address.port};
}

std::string dottedText(u32 address) {
    char text[INET_ADDRSTRLEN] = {};
    addressToString(ENetAddress{address, 0}, text);
    return text;
}

// This machine's IPv4 addresses toward others: those of the interfaces that are up and
// not loopback, in the system's order, else what the host name resolves to (Debian
// resolves it to 127.0.1.1, which reaches nobody, so it comes last).
std::size_t findLocalIpv4(u32* out, std::size_t capacity) {
    std::size_t count = 0;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* entry = interfaces; entry != nullptr && count < capacity;
             entry = entry->ifa_next) {
            // getifaddrs may list an interface that has no address, so the null test has to come
            // before the family is read.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
                !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
                continue;
            out[count++] = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        }
        freeifaddrs(interfaces);
    }
    if (count > 0) return count;
    // The array is zeroed and gethostname gets one byte less, so a name that is cut short still
    // ends in a zero. The fallback writes out[0], so the capacity must be at least 1.
    char name[81] = {};
    if (gethostname(name, sizeof(name) - 1) == 0 && lookUpIpv4Address(name, out[0])) return 1;
    return 0;
}

} // namespace

// The empty password is in force from the start: a peer that connects without one carries the same
// word and passes the password check until setIncomingPassword changes it.
ENetworkManager::ENetworkManager() : passwordWord(computePasswordWord(nullptr, 0)) {
    initializeTransportOnce();
    timeBase();
    PacketProtection::derivePasswordKey(nullptr, 0, passwordKey);
    // Dispatch caps the list at this number, so its push_back under the mutex does not have to
    // reallocate.
    spareStreams.reserve(MaxSpareStreams);
    for (NetworkAddress& address : localAddresses)
        address = UnassignedNetworkAddress;
}

ENetworkManager::~ENetworkManager() {
    {
        std::lock_guard<std::mutex> guard(lock);
        destroyHost();
        receivedQueue.clear();
    }
    // Runs after the guard's scope has closed: the service thread needs the mutex to finish its
    // turn and see the null host, so waiting for it with the mutex held would deadlock.
    stopServiceThread();
    secureWipe(passwordKey, sizeof(passwordKey));
}

u32 ENetworkManager::computePasswordWord(const void* password, std::size_t length) {
    Md5Digest digest;
    // A null password counts as empty whatever length came with it, so the hash never reads
    // through a null pointer.
    computeMd5(password != nullptr ? password : "", password != nullptr ? length : 0, digest);
    // Digest bytes 0x11, 0x22, 0x33 and 0x44 at these places give 0x44332211. The last is widened
    // to u32 first, because a byte of 0x80 or more shifted by 24 as an int would reach the sign
    // bit.
    return digest[0] | digest[4] << 8 | digest[8] << 16 | static_cast<u32>(digest[12]) << 24;
}

u32 ENetworkManager::getTime() const {
    // The subtraction is done in 64 bits and only the result is cut to 32, so the value wraps to 0
    // after 2^32 ms, about 49.7 days.
    return static_cast<u32>(monotonicMilliseconds() - timeBase());
}

bool ENetworkManager::startup(u16 maximumConnections, u32, u16 port, const char* bindHost) {
    // The host pointer marks a running manager, so a new start is possible once shutdown or a
    // failed start has left it null.
    if (host != nullptr) {
        log().writeText("ENetworkManager::startup: startup called multiple times without calling "
                        "shutdown\n");
        return false;
    }
    if (maximumConnections > MaxConnections) {
        log()
            .writeText("ENetworkManager::startup: maxConnections is too big. Maximal number of "
                       "connections allowed: ")
            .writeInt(MaxConnections)
            .writeText("\n");
        return false;
    }
    if (!isKeyPairValid()) {
        log().writeText("Error: ENetworkManager::startup: the server key pair is not valid\n");
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        ENetAddress address{ENET_HOST_ANY, port};
        // A bind address that does not resolve fails the start rather than opening the
        // port on every interface.
        if (bindHost != nullptr && bindHost[0] != '\0' &&
            !lookUpIpv4Address(bindHost, address.host)) {
            log().writeText("Warning: getaddrinfo() failed\n");
            return false;
        }
        host = enet_host_create(&address, maximumConnections);
        if (host == nullptr) {
            // The system's reason (a port in use, one that needs privileges) is what an
            // operator can act on.
            const int reason = errno;
            // errno was copied before the first log call, as library calls made while logging may
            // overwrite it.
            log()
                .writeText("Error: ENetworkManager::startup: could not open UDP port ")
                .writeUInt(port)
                .writeText(": ")
                .writeText(std::strerror(reason))
                .writeText("\n");
            return false;
        }
        // Installed before the service thread starts, so its first turn already has the handler.
        // The context pointer leads the static function back to this manager.
        host->evictionHandler = &ENetworkManager::onPeerEvicted;
        host->evictionContext = this;
        fillLocalAddresses();
        loadConfiguredBans();
    }
    // Created after the host is in place, because the thread's loop returns as soon as it finds a
    // null host.
    serviceThread =
        std::make_unique<Thread>(&ENetworkManager::serviceThreadMain, this, ServiceStackBytes);
    // stopServiceThread destroys the Thread object right after stop, and the loop uses this
    // manager and its mutex, so stop has to wait until the loop has returned.
    serviceThread->setJoinOnStop(true);
    if (serviceThread->start()) return true;
    // Without its thread the host would never be serviced, so it is torn down and a later startup
    // can try again. The earlier guard has gone out of scope, so the mutex is free to take.
    std::lock_guard<std::mutex> guard(lock);
    destroyHost();
    serviceThread.reset();
    return false;
}

// The deployment's own list: "bannedAddress" elements under "game.network" in game.xml.
void ENetworkManager::loadConfiguredBans() {
    DomXMLFile* const config = NetworkSettings::current().config;
    if (config == nullptr) return;
    // Indices run from 0 until the first missing or empty value, so a gap ends the list: with
    // element 1 empty, only element 0 is loaded. The set ignores addresses it already holds, so
    // reading the same list at a restart changes nothing.
    for (u32 i = 0; i < MaxConfiguredBans; ++i) {
        const std::string path = "game.network.bannedAddress(" + std::to_string(i) + ")";
        const char* const address = config->getValue(path.c_str());
        if (address == nullptr || address[0] == '\0') return;
        bannedAddresses.insert(address);
    }
}

void ENetworkManager::fillLocalAddresses() {
    u32 addresses[4];
    const std::size_t count = findLocalIpv4(addresses, 4);
    ENetAddress bound{};
    // Asks the socket instead of using startup's argument, because a request for port 0 lets the
    // system choose one. If the query fails, the addresses are stored with port 0.
    const u16 port = enet_socket_get_address(host->socket, &bound) == 0 ? bound.port : 0;
    for (std::size_t i = 0; i < count; ++i)
        localAddresses[i] = {addresses[i], port};
}

void ENetworkManager::serviceThreadMain(void* manager, const std::atomic<bool>* stopRequested) {
    auto* const self = static_cast<ENetworkManager*>(manager);
    while (!stopRequested->load(std::memory_order_acquire)) {
        {
            std::lock_guard<std::mutex> guard(self->lock);
            // The host is destroyed before the thread is told to stop, so this test ends the loop
            // even when the stop flag is not set yet, and no turn runs on a destroyed host.
            if (self->host == nullptr) return;
            self->serviceTurn();
        }
        // The guard's scope has ended, so other threads can take the mutex while this one sleeps.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const timespec next = nextServiceTurn(now);
        // clock_nanosleep returns the error instead of setting errno. The deadline is absolute, so
        // an interrupted sleep is repeated with the same argument and does not drift.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
}

// The thread rests until the first whole millisecond of the monotonic clock at least half a
// millisecond away: a turn about every millisecond, as the transport expects, and on the
// same ticks for every service thread, as threads that sleep a millisecond under a 1 ms
// system timer period wake together. One timer interrupt then wakes them all and they run
// one after the other, where a relative sleep would wake each on its own interrupt.
timespec ENetworkManager::nextServiceTurn(const timespec& now) {
    constexpr long Millisecond = 1000000;
    constexpr long Second = 1000 * Millisecond;
    // Half a millisecond is added, then the sum is rounded up to a whole one: 1,400,000 ns gives
    // 2,000,000, a rest of 0.6 ms, and 1,600,000 gives 3,000,000, a rest of 1.4 ms. The rest is
    // thus at least 0.5 ms and less than 1.5 ms.
    const long earliest = now.tv_nsec + Millisecond / 2;
    timespec next{now.tv_sec, (earliest + Millisecond - 1) / Millisecond * Millisecond};
    // Rounding can pass the end of the second: 999,600,000 ns rounds to 1,001,000,000, which
    // becomes 1,000,000 ns of the next second. clock_nanosleep rejects a tv_nsec of a full second
    // or more.
    if (next.tv_nsec >= Second) {
        ++next.tv_sec;
        next.tv_nsec -= Second;
    }
    return next;
}

void ENetworkManager::serviceTurn() {
    // The caller holds the mutex for the whole turn, and the handlers below rely on that when they
    // change the maps and the queue.
    enet_host_service(host);
    ENetEvent event{};
    while (enet_host_check_events(host, &event) > 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            onTransportConnect(event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            onTransportDisconnect(event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            onTransportReceive(event.peer, event.packet);
            // The turn owns the event's packet and frees it here, so a handler must copy any bytes
            // it wants to keep.
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_UNCONNECTED:
            onUnconnectedReceive(event.address, event.packet);
            enet_packet_destroy(event.packet);
            break;
        default:
            break;
        }
        // Clears the pointer to the packet just destroyed, so it cannot be seen again through the
        // next event.
        event = ENetEvent{};
    }
    sentPackets.reclaim();
}

void ENetworkManager::onTransportConnect(ENetPeer* peer, u32 data) {
    const NetworkAddress address = addressOf(peer->address);
    auto entry = connections.find(address);
    if (entry != connections.end()) {
        ENetConnection& existing = *entry->second;
        // Here the transport has completed a connect that this side began: the entry holds the
        // same peer and is not a server. The challenge starts the handshake, and nothing needs
        // admitting.
        if (existing.getPeer() == peer && !existing.isServer() &&
            existing.getState() == ENetConnection::Connecting) {
            existing.sendChallenge(*this);
            return;
        }
    }
    // A connection that works keeps its address until the newcomer has proved itself:
    // anyone can send a CONNECT with a forged source address.
    const bool live =
        entry != connections.end() && entry->second->getState() == ENetConnection::Established;
    // An entry that is not established gives way at once. replace erases it, so entry must not be
    // used afterwards; live was worked out beforehand for that reason.
    if (entry != connections.end() && !live) replace(entry);
    auto connection = std::make_unique<ENetConnection>(peer, true, serverPublicKey, passwordKey);
    if (!live) {
        // Admission comes before the insert, so the count in admit leaves this connection out and
        // makeRoom cannot choose it as the one to drop.
        admit(*connection, data, false);
        // Stored even when admission refused it: the transport reports the end of an orderly
        // disconnect later, and findConnection has to find the entry then.
        connections[address] = std::move(connection);
        return;
    }
    // The game knows this address by its live connection, so the failure of a mere candidate must
    // not look like the loss of that one. onConnectionEstablished turns reporting on again.
    connection->setReportDisconnect(false);
    const auto earlier = newcomers.find(address);
    // An address has one candidate at most. The earlier one is erased before admit runs, so it
    // does not count against the limit.
    if (earlier != newcomers.end()) {
        earlier->second->disconnect(ReasonReplaced, ENetConnection::Ending::Silently);
        newcomers.erase(earlier);
    }
    admit(*connection, data, true);
    newcomers[address] = std::move(connection);
}

// Banned before wrong password before full; only an admitted connection costs a key
// agreement. Until its handshake ends, the connection may lose its place to a newcomer, and
// a refused one goes first.
void ENetworkManager::admit(ENetConnection& connection, u32 data, bool replacing) {
    ENetPeer* const peer = connection.getPeer();
    peer->standing = ENET_PEER_STANDING_UNPROVEN;
    // With report true the connection's own setting is left alone, so a candidate for a live
    // address stays silent even after a wrong password.
    const auto refuse = [&](u32 reason, bool report) {
        peer->standing = ENET_PEER_STANDING_REFUSED;
        connection.setState(ENetConnection::Disconnecting);
        connection.disconnect(reason, ENetConnection::Ending::Orderly);
        if (!report) connection.setReportDisconnect(false);
    };
    if (bannedAddresses.count(dottedText(connection.getAddress().address)) != 0) {
        refuse(ReasonBanned, false);
        return;
    }
    if (data != passwordWord) {
        // The host's operator sees who tried; banned and full refusals stay quiet, as they
        // are the host's own choice.
        log().writeText(("Warning: ENetworkManager: refused " +
                         dottedText(connection.getAddress().address) + ":" +
                         std::to_string(connection.getAddress().port) + ": wrong password\n")
                            .c_str());
        refuse(ReasonPassword, true);
        return;
    }
    // The live connection that a newcomer would replace is not counted, as a replaced
    // entry is not.
    const std::size_t count = connections.size() + newcomers.size() - (replacing ? 1 : 0);
    // With a limit of 8 and 8 counted, makeRoom has to free one place. With 9 counted, as after
    // the limit was lowered, one place would not be enough, so the connection is refused outright.
    // Connections opened by connect are counted too.
    if (count > maximumIncomingConnections ||
        (count == maximumIncomingConnections && !makeRoom())) {
        refuse(ReasonFull, false);
        return;
    }
    // Comes last, so a peer refused above never reaches the handshake's cost. A failure here ends
    // like a refusal, with its own reason.
    if (!connection.startServerHandshake(serverPublicKey, serverPrivateKey))
        refuse(ReasonHandshakeFailed, true);
}

// Ends the incoming connection that gives way first among those whose handshake has not
// ended and that may give way by now; false when there is none.
bool ENetworkManager::makeRoom() {
    ENetPeer* first = nullptr;
    for (const ConnectionMap* map : {&connections, &newcomers}) {
        for (const auto& [address, connection] : *map) {
            ENetPeer* const peer = connection->getPeer();
            // Keeps the best candidate so far across both maps; a peer that may not yield yet is
            // passed over even if it would come first.
            if (enet_peer_may_yield(peer, host->serviceTime) &&
                (first == nullptr || enet_peer_yields_before(peer, first)))
                first = peer;
        }
    }
    if (first == nullptr) return false;
    // Must come before the reset, since the lookup needs the peer's address. The loops have ended,
    // so the erase inside does not disturb an iteration.
    dropProvisional(first);
    enet_peer_reset(first);
    return true;
}

void ENetworkManager::onPeerEvicted(void* manager, ENetPeer* peer) {
    // Takes no lock: the manager makes its transport calls with the mutex held, and taking it
    // again on the same thread would deadlock.
    static_cast<ENetworkManager*>(manager)->dropProvisional(peer);
}

// A connection that had not finished connecting loses its place (to a newcomer, or as its
// time ran out); the transport peer is reset next.
void ENetworkManager::dropProvisional(ENetPeer* peer) {
    ConnectionMap* map = nullptr;
    ENetConnection* const connection = findConnection(peer, &map);
    if (connection == nullptr) return;
    log()
        .writeText("Warning: ENetworkManager: dropped ")
        .writeText(dottedText(peer->address.host).c_str())
        .writeChar(':')
        .writeUInt(peer->address.port)
        .writeText(", which had not finished connecting\n");
    // The connection does its own ending first, because the erase that follows destroys it.
    connection->handleDisconnected(*this, ReasonTimeout);
    map->erase(connection->getAddress());
}

// The old transport peer is reset without a DISCONNECT: the newcomer has the same address
// and port, so the datagram could only reach the newcomer's host, which would take it for
// its new connection.
void ENetworkManager::replace(ConnectionMap::iterator entry) {
    ENetConnection& old = *entry->second;
    if (old.getState() != ENetConnection::Disconnected) {
        old.setState(ENetConnection::Disconnected);
        old.disconnect(ReasonReplaced, ENetConnection::Ending::Silently);
    }
    // A silent end brings no event from the transport, so the loss is queued here. This has to
    // happen before the erase, which destroys the key that the event's address is read from.
    if (old.getReportDisconnect()) {
        NetworkPacket event;
        event.address = entry->first.address;
        event.port = entry->first.port;
        event.type = NetworkPacket::TypeConnectionLost;
        queueReceivedPacket(KindEvent, std::move(event));
    }
    connections.erase(entry);
}

void ENetworkManager::onConnectionEstablished(ENetConnection& connection) {
    const auto newcomer = newcomers.find(connection.getAddress());
    // A connection that was stored directly in connections already has its place and needs nothing
    // more. The pointer is compared because another candidate may hold the same address.
    if (newcomer == newcomers.end() || newcomer->second.get() != &connection) return;
    const auto live = connections.find(connection.getAddress());
    // The old connection goes first, so that its loss is in the queue ahead of what the newcomer
    // queues after this call.
    if (live != connections.end()) replace(live);
    connection.setReportDisconnect(true);
    // Only the owning pointer moves, so the connection reference held by the caller stays valid.
    // The emptied entry in newcomers is erased next.
    connections[connection.getAddress()] = std::move(newcomer->second);
    newcomers.erase(newcomer);
}

ENetConnection* ENetworkManager::findConnection(ENetPeer* peer, ConnectionMap** map) {
    const NetworkAddress address = addressOf(peer->address);
    for (ConnectionMap* candidates : {&connections, &newcomers}) {
        const auto entry = candidates->find(address);
        // A live connection and its candidate share an address but have different peers, so the
        // address alone cannot tell them apart. A peer whose connection was already erased gives
        // null.
        if (entry != candidates->end() && entry->second->getPeer() == peer) {
            *map = candidates;
            return entry->second.get();
        }
    }
    return nullptr;
}

void ENetworkManager::onTransportDisconnect(ENetPeer* peer, u32 reason) {
    ConnectionMap* map = nullptr;
    ENetConnection* const connection = findConnection(peer, &map);
    if (connection == nullptr) {
        log().writeText("ENetworkManager: Warning: Received disconnect from unknown client\n");
        return;
    }
    // Handled before the erase, which destroys the connection; after that the address is free for
    // a new one.
    connection->handleDisconnected(*this, reason);
    map->erase(connection->getAddress());
}

void ENetworkManager::onTransportReceive(ENetPeer* peer, ENetPacket* packet) {
    ConnectionMap* map = nullptr;
    ENetConnection* const connection = findConnection(peer, &map);
    if (connection == nullptr) {
        log().writeText(" ENetworkManager: received packet from unknown peer\n");
        return;
    }
    // Receiving can complete the handshake and move the connection from newcomers to connections,
    // so map may no longer be right after this call.
    connection->receive(packet->data, packet->dataLength, *this);
}

void ENetworkManager::onUnconnectedReceive(const ENetAddress& sender, ENetPacket* packet) {
    // The first byte is FirstAppId plus the kind, so FirstAppId + 1 means kind 1. An empty
    // datagram and a byte one below FirstAppId both give -1 and are turned away.
    const auto kind = packet->dataLength != 0 ? static_cast<i8>(packet->data[0] - FirstAppId) : -1;
    if (kind < 0 || kind >= static_cast<i8>(KindCount)) {
        log().writeText(
            "Warning: ENetworkManager received unconnected packet with invalid app id\n");
        return;
    }
    NetworkPacket received;
    // The length is at least 1 here, because an empty packet was turned away above, so the
    // subtraction cannot wrap. The bytes are copied, as the caller destroys the packet on return.
    received.stream = makeReceivedStream(packet->data + 1, packet->dataLength - 1);
    received.address = sender.host;
    received.port = sender.port;
    received.type = NetworkPacket::TypeApplicationUnconnected;
    queueReceivedPacket(static_cast<u8>(kind), std::move(received));
}

void ENetworkManager::queueReceivedPacket(u8 kind, NetworkPacket packet) {
    // The packet is passed by value, so one that is turned down is freed here together with its
    // stream.
    if (accountQueued(packet)) receivedQueue.push_back({kind, std::move(packet)});
}

// Holds the queue to its bounds: unconnected datagrams beyond their share are dropped, a
// peer with too much payload waiting is disconnected. Events always pass.
bool ENetworkManager::accountQueued(const NetworkPacket& packet) {
    if (packet.type == NetworkPacket::TypeApplicationUnconnected) {
        if (queuedUnconnected >= MaxQueuedUnconnected) return false;
        ++queuedUnconnected;
        return true;
    }
    // Events carry no stream and cost nothing against a peer's share.
    if (packet.stream == nullptr) return true;
    const NetworkAddress address{packet.address, packet.port};
    // Indexing creates a zero entry for an address not seen since the last dispatch, which the
    // failure path below removes again if nothing was added.
    u64& bytes = queuedBytes[address];
    const u32 size = packet.stream->getNumberOfBytesUsed();
    // The limit is 8,388,608 bytes: with 8,388,000 waiting, a payload of 608 still fits and one of
    // 609 does not. The sum is taken in 64 bits and cannot overflow.
    if (bytes + size <= MaxQueuedBytesPerPeer) {
        bytes += size;
        return true;
    }
    if (bytes == 0) queuedBytes.erase(address);
    const auto entry = connections.find(address);
    // Once the state is Disconnecting this no longer matches, so further payloads over the limit
    // are dropped without another log line or disconnect.
    if (entry != connections.end() && entry->second->getState() == ENetConnection::Established) {
        log()
            .writeText("Warning: ENetworkManager: ")
            .writeText(dottedText(address.address).c_str())
            .writeChar(':')
            .writeUInt(address.port)
            .writeText(" sends faster than the game reads; disconnecting\n");
        entry->second->setState(ENetConnection::Disconnecting);
        entry->second->disconnect(ReasonClosed, ENetConnection::Ending::Orderly);
    }
    return false;
}

// Only the entries queued when the call began: what comes meanwhile waits for the next
// frame, so a fast sender cannot keep the frame from ending. They are taken out at once,
// and the listeners run without the lock. A delivered payload's stream is freed at once,
// or kept for the packets to come while there is room for it.
void ENetworkManager::dispatchReceivedPackets() {
    if (host == nullptr || !isEventProcessingEnabled()) return;
    PacketQueue taken;
    std::size_t room = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        taken.swap(receivedQueue);
        // The spare queue is empty but keeps its capacity from an earlier frame, so the service
        // thread can append without growing it from nothing.
        receivedQueue.swap(spareQueue);
        // The counts describe what waits in the queue, which is now empty, so each peer starts the
        // next frame with its full share.
        queuedBytes.clear();
        queuedUnconnected = 0;
        // Only dispatch adds spare streams while the service thread takes them, so the room can
        // grow during delivery but not shrink.
        room = MaxSpareStreams - spareStreams.size();
    }
    std::size_t kept = 0;
    for (QueuedPacket& entry : taken) {
        deliver(entry.kind, entry.packet);
        std::unique_ptr<BitStream>& stream = entry.packet.stream;
        if (stream == nullptr) continue;
        // A stream is kept only if it owns its buffer and the buffer is small: 4096 bytes, or
        // 32,768 bits. Larger ones are freed, so a few big payloads do not hold memory for good.
        if (kept < room && stream->isOwningBuffer() &&
            stream->getCapacityBits() <= MaxSpareStreamBytes * 8)
            ++kept;
        else
            stream.reset();
    }
    // The streams still present in taken are exactly those counted in kept, as the loop above
    // reset the others. With none kept the mutex is not taken a second time.
    if (kept != 0) {
        std::lock_guard<std::mutex> guard(lock);
        for (QueuedPacket& entry : taken)
            if (entry.packet.stream != nullptr)
                spareStreams.push_back(std::move(entry.packet.stream));
    }
    // clear destroys the entries but leaves the capacity. It must come before the swap, since the
    // next dispatch makes the spare queue the receiving one and expects it empty.
    taken.clear();
    // The room stays for the next frame's queue, unless a flood made it large.
    if (taken.capacity() <= MaxRetainedQueueEntries) spareQueue.swap(taken);
}

std::unique_ptr<BitStream> ENetworkManager::makeReceivedStream(const u8* bytes, u32 byteCount) {
    if (!spareStreams.empty()) {
        std::unique_ptr<BitStream> stream = std::move(spareStreams.back());
        spareStreams.pop_back();
        // If the copy into the reused stream fails, that stream is dropped and a new one is built
        // below.
        if (stream->assignCopy(bytes, byteCount)) return stream;
    }
    return std::make_unique<BitStream>(bytes, byteCount, BitStream::Ownership::Copy);
}

void ENetworkManager::deliver(u8 kind, NetworkPacket& packet) {
    // A payload goes to the one listener of its kind, and without a listener it is discarded.
    if (kind != KindEvent) {
        if (PacketReceivedListener* const listener = getListener(kind))
            listener->onPacketReceived(packet);
        return;
    }
    // An event has no kind of its own, so listeners 0, 1 and 2 are asked in that order until one
    // returns true; the later ones then do not see it.
    for (u8 listenerKind = 0; listenerKind < 3; ++listenerKind) {
        PacketReceivedListener* const listener = getListener(listenerKind);
        if (listener != nullptr && listener->onPacketReceived(packet)) return;
    }
}

void ENetworkManager::setMaximumIncomingConnections(u16 maximum) {
    std::lock_guard<std::mutex> guard(lock);
    // Read only by admit, so lowering it ends no existing connection.
    maximumIncomingConnections = maximum;
}

// Keeps the word for admission and the password key for the handshake, never the password.
void ENetworkManager::setIncomingPassword(const void* password, std::size_t length) {
    std::lock_guard<std::mutex> guard(lock);
    // Word and key change under one lock, so an incoming CONNECT cannot be checked with the word
    // of one password and given the key of another.
    passwordWord = computePasswordWord(password, length);
    PacketProtection::derivePasswordKey(password, length, passwordKey);
}

void ENetworkManager::addBannedAddress(const char* address) {
    if (address == nullptr) return;
    std::lock_guard<std::mutex> guard(lock);
    // The text is stored as given, and admit looks up the dotted form of the peer's address, so an
    // entry matches only in that spelling. Connections already admitted are not ended.
    bannedAddresses.insert(address);
}

void ENetworkManager::removeBannedAddress(const char* address) {
    if (address == nullptr) return;
    std::lock_guard<std::mutex> guard(lock);
    bannedAddresses.erase(address);
}

bool ENetworkManager::connect(const char* hostText, u16 port, const void* password,
                              std::size_t length) {
    // A null password is replaced by an empty text below, so its length has to be 0 or the key
    // derivation would read past it.
    if (password == nullptr) length = 0;
    u8 key[PacketProtection::PasswordKeyBytes];
    PacketProtection::derivePasswordKey(password != nullptr ? password : "", length, key);
    const bool connected =
        connectWithCredentials(hostText, port, computePasswordWord(password, length), key);
    // Cleared on success and failure alike. The array is local, so no connection may depend on it
    // after this point.
    secureWipe(key, sizeof(key));
    return connected;
}

bool ENetworkManager::connectWithCredentials(const char* hostText, u16 port, u32 word,
                                             const u8* key) {
    if (host == nullptr) return false;
    std::lock_guard<std::mutex> guard(lock);
    ENetAddress address{0, port};
    if (!lookUpIpv4Address(hostText, address.host)) {
        log()
            .writeText("ENetworkManager::connect(): Could not resolve host name ")
            .writeText(hostText != nullptr ? hostText : "")
            .writeText("\n");
        return false;
    }
    const NetworkAddress peerAddress = addressOf(address);
    // The key is the resolved address, so two names for the same host and port count as one
    // connection. An entry that is still disconnecting also blocks a new connect until it is
    // removed.
    if (connections.count(peerAddress) != 0) {
        log().writeText("ENetworkManager::connect(): Already connected to host\n");
        return false;
    }
    // The word travels as the CONNECT's data, which admit on the other side compares with its own.
    ENetPeer* const peer = enet_host_connect(host, address, word);
    if (peer == nullptr) {
        log().writeText("ENetworkManager::connect(): enet_host_connect failed\n");
        return false;
    }
    // Success means only that the attempt has begun. The handshake starts when the transport
    // reports the connect, and send refuses data until the state is Established.
    connections[peerAddress] = std::make_unique<ENetConnection>(peer, false, serverPublicKey, key);
    return true;
}

void ENetworkManager::closeConnection(const NetworkAddress& peer, bool sendNotification, u32) {
    std::lock_guard<std::mutex> guard(lock);
    const auto entry = connections.find(peer);
    if (entry == connections.end()) {
        log().writeText(
            "ENetworkManager::closeConnection(): Warning: disconnecting from unknown target\n");
        return;
    }
    ENetConnection& connection = *entry->second;
    // Without notification the entry goes at once and the address can be used again. With it, the
    // entry stays until the transport reports the disconnect, so that onTransportDisconnect can
    // find it.
    if (!sendNotification) {
        if (connection.getState() != ENetConnection::Disconnected) {
            connection.setState(ENetConnection::Disconnected);
            connection.disconnect(ReasonReplaced, ENetConnection::Ending::Now);
        }
        connections.erase(entry);
        return;
    }
    if (connection.getState() == ENetConnection::Disconnected) return;
    connection.setState(ENetConnection::Disconnecting);
    connection.disconnect(ReasonClosed, ENetConnection::Ending::Later);
    // A transport connect that had not completed ends at once, and no disconnect will be
    // reported for it: the connection ends here.
    if (connection.getPeer()->state == ENET_PEER_STATE_DISCONNECTED) {
        connection.handleDisconnected(*this, ReasonTimeout);
        connections.erase(entry);
    }
}

void ENetworkManager::destroyHost() {
    // The caller holds the mutex. The connections go first because they refer to peers that belong
    // to the host, and the sent packets go last because the transport may hold them until the host
    // is gone. Bans, password and limit stay for the next startup.
    connections.clear();
    newcomers.clear();
    enet_host_destroy(host);
    host = nullptr;
    sentPackets.clear();
}

void ENetworkManager::shutdown(u32 waitMilliseconds, u32) {
    if (host == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (ConnectionMap* map : {&connections, &newcomers}) {
            for (auto& [address, connection] : *map) {
                if (connection->getState() == ENetConnection::Disconnected) continue;
                connection->setState(ENetConnection::Disconnecting);
                connection->disconnect(ReasonClosed, ENetConnection::Ending::Later);
            }
        }
        if (waitMilliseconds != 0) {
            // The service thread cannot take a turn while this thread holds the mutex, so the
            // disconnects are sent from here before the host goes.
            enet_host_flush(host);
            sleepMilliseconds(waitMilliseconds);
        }
        destroyHost();
    }
    // The mutex has been released by now, as the service thread needs it to notice the null host
    // and return.
    stopServiceThread();
}

void ENetworkManager::stopServiceThread() {
    // Null when no thread was started or it was already stopped, which lets the destructor run
    // after shutdown.
    if (serviceThread == nullptr) return;
    serviceThread->stop();
    serviceThread.reset();
}

bool ENetworkManager::send(const BitStream& stream, u32, u32 reliability, u8 channel,
                           const NetworkAddress& peer, bool broadcast) {
    u32 flags = 0;
    // The three reliable kinds map to the same flag. A value matched by neither test keeps flags
    // at 0, which in ENet means unreliable but sequenced.
    if (reliability == Reliable || reliability == ReliableOrdered ||
        reliability == ReliableSequenced)
        flags = ENET_PACKET_FLAG_RELIABLE;
    else if (reliability == Unreliable)
        flags = ENET_PACKET_FLAG_UNSEQUENCED;
    std::lock_guard<std::mutex> guard(lock);
    // User data goes only to connections whose handshake is complete: before that it would
    // travel unprotected.
    if (broadcast) {
        // In the loop, send stands before "&& sent", so one failure does not keep the remaining
        // peers from being served. With no established connection the result is true.
        bool sent = true;
        for (auto& [address, connection] : connections)
            if (connection->getState() == ENetConnection::Established)
                sent = connection->send(stream, flags, channel, &sentPackets) && sent;
        return sent;
    }
    const auto entry = connections.find(peer);
    if (entry == connections.end()) {
        log().writeText("ENetworkManager::send called with unknown target address\n");
        return false;
    }
    if (entry->second->getState() != ENetConnection::Established) {
        log().writeText("Warning: ENetworkManager::send: the connection is not established\n");
        return false;
    }
    return entry->second->send(stream, flags, channel, &sentPackets);
}

bool ENetworkManager::sendUnconnected(const BitStream& stream, u32 address, u16 port) {
    if (host == nullptr) return false;
    std::lock_guard<std::mutex> guard(lock);
    // The receiving side reads the first byte as the app id, so the stream has to begin with it.
    ENetPacket* const packet =
        enet_packet_create(stream.getBuffer(), stream.getNumberOfBytesUsed(), 0);
    if (enet_host_send_unconnected(host, ENetAddress{address, port}, packet) < 0) {
        log().writeText("ENetworkManager::send(): enet_host_send_unconnected failed\n");
        // On success the transport owns the packet; after a failure it still belongs to this call
        // and would leak if not destroyed.
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

NetworkAddress ENetworkManager::getLocalAddress(u32 index) const {
    return index < 4 ? localAddresses[index] : UnassignedNetworkAddress;
}

bool ENetworkManager::isLocalAddress(const NetworkAddress& address) const {
    for (const NetworkAddress& local : localAddresses)
        if (local == address) return true;
    return false;
}

bool ENetworkManager::getDefaultLocalIp(char* out, std::size_t size) const {
    u32 address = 0;
    // Looks the address up afresh instead of reading localAddresses, so it also works before
    // startup.
    if (out == nullptr || size == 0 || findLocalIpv4(&address, 1) == 0) return false;
    const std::string text = dottedText(address);
    // The text needs at most 16 bytes with its terminator; a smaller buffer gets a shortened text
    // that is still terminated.
    std::snprintf(out, size, "%s", text.c_str());
    return true;
}

const char* ENetworkManager::getHostByAddr(const char* address) const {
    static constexpr char Unknown[] = "Unknown hostname";
    // The result stays valid until the next call on the same thread overwrites it; threads do not
    // disturb each other.
    thread_local char name[NI_MAXHOST];
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // NI_NAMEREQD makes the lookup fail when the address has no name, where it would otherwise
    // return the digits as text. That failure, a null pointer and a malformed address all give the
    // fixed text.
    if (address == nullptr || inet_pton(AF_INET, address, &peer.sin_addr) != 1 ||
        getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof(peer), name, sizeof(name),
                    nullptr, 0, NI_NAMEREQD) != 0)
        return Unknown;
    return name;
}

bool ENetworkManager::hasConnection(const NetworkAddress& peer) const {
    std::lock_guard<std::mutex> guard(lock);
    // True for an entry in any state, also while it is connecting or disconnecting; candidates in
    // newcomers do not count.
    return connections.count(peer) != 0;
}

u16 ENetworkManager::getBoundPort() const {
    std::lock_guard<std::mutex> guard(lock);
    ENetAddress bound{};
    // The null test comes first, so without a host the result is 0 and no socket is asked.
    return host != nullptr && enet_socket_get_address(host->socket, &bound) == 0 ? bound.port : 0;
}

std::size_t ENetworkManager::getQueuedCount() const {
    std::lock_guard<std::mutex> guard(lock);
    return receivedQueue.size();
}

void ENetworkManager::setDatagramFilter(IDatagramFilter* filter) {
    std::lock_guard<std::mutex> guard(lock);
    // The filter is stored in the host only: setting it before startup has no effect, and it has
    // to be set again after a restart.
    if (host != nullptr) host->datagramFilter = filter;
}
