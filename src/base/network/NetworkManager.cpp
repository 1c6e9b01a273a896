/*
 * Supplies the transport-independent part of the network manager: installing and checking the
 * server key pair, starting outgoing streams with their header bytes, and holding the packet
 * listeners. Construction runs setKeys, which takes each key half from its argument, the settings
 * or the built-in default, and then records whether the two halves match. The derived
 * ENetworkManager does the transport work, and getInstance keeps one such object for the process.
 */
#include "base/network/NetworkManager.h"

#include "base/core/DomXMLFile.h"
#include "base/core/Log.h"
#include "base/network/DefaultServerKey.h"
#include "base/network/ENetworkManager.h"
#include "base/network/EdwardsCurve.h"
#include "base/network/NetworkSettings.h"
#include "base/network/ServerKeyAgreement.h"
#include "platform/crypto/SecureWipe.h"

#include <cstring>

namespace {

constexpr char PublicKeySetting[] = "game.network.publicKey";
constexpr char PrivateKeySetting[] = "game.network.privateKey";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2 * length hexadecimal digits.
bool parseHex(const char* text, u8* out, std::size_t length) {
    // The length check comes first because the loop reads exactly 2 * length characters: 128 for
    // the public key, 64 for the private one.
    if (std::strlen(text) != 2 * length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The first digit is the high half: "4f" gives 4 << 4 | 15 = 79. Bytes already written
        // stay in out when a later digit fails.
        out[i] = static_cast<u8>(high << 4 | low);
    }
    return true;
}

// One half of the configured pair: the setting when present, else the built-in key. A
// setting that is not a key of that size is logged (by name only) and fails.
bool loadConfiguredKey(const char* setting, const u8* fallback, u8* out, std::size_t length) {
    DomXMLFile* const config = NetworkSettings::current().config;
    const char* const text = config != nullptr ? config->getValue(setting) : nullptr;
    // An empty setting counts as absent, so it selects the built-in key instead of failing.
    if (text == nullptr || text[0] == '\0') {
        std::memcpy(out, fallback, length);
        return true;
    }
    if (parseHex(text, out, length)) return true;
    // A parse that failed midway may have left part of a key in out.
    secureWipe(out, length);
    Log::getInstance()
        .writeText("Error: the setting ")
        .writeText(setting)
        .writeText(" is not a key of ")
        .writeUInt(static_cast<u32>(length))
        .writeText(" bytes in hexadecimal\n");
    return false;
}

bool verifyPair(const u8* publicKey, const u8* privateKey) {
    // Built on the first call and shared by later ones.
    static const EdwardsCurve curve;
    return ServerKeyAgreement::verifyKeyPair(curve, publicKey, NetworkManager::PublicKeyBytes,
                                             privateKey, NetworkManager::PrivateKeyBytes);
}

} // namespace

NetworkManager& NetworkManager::getInstance() {
    static ENetworkManager instance;
    return instance;
}

NetworkManager::NetworkManager() {
    // A virtual call in a constructor does not reach a derived override, so this runs the base
    // version even while an ENetworkManager is being made.
    setKeys(nullptr, nullptr);
}

NetworkManager::~NetworkManager() {
    secureWipe(serverPrivateKey, sizeof(serverPrivateKey));
}

void NetworkManager::setKeys(const u8* publicKey, const u8* privateKey) {
    bool loaded = true;
    if (privateKey != nullptr)
        std::memcpy(serverPrivateKey, privateKey, PrivateKeyBytes);
    else
        loaded = loadConfiguredKey(PrivateKeySetting, DefaultServerPrivateKey, serverPrivateKey,
                                   PrivateKeyBytes);
    // The load call stands before "&& loaded" so that the public half is read, and a bad setting
    // logged, even when the private half has already failed.
    if (publicKey != nullptr)
        std::memcpy(serverPublicKey, publicKey, PublicKeyBytes);
    else
        loaded = loadConfiguredKey(PublicKeySetting, DefaultServerPublicKey, serverPublicKey,
                                   PublicKeyBytes) &&
                 loaded;
    keyPairValid = loaded && verifyPair(serverPublicKey, serverPrivateKey);
}

BitStream* NetworkManager::createPacket(u8 kind, bool timestamped) const {
    // A timestamped packet starts with byte 25, the 32-bit time and then the app id; for
    // KindScript that id is 91 + 2 = 93. Without a timestamp the app id comes first.
    if (timestamped) return createTimestampedPacket(kind, getTime());
    auto* const stream = new BitStream();
    stream->writeUInt8(static_cast<u8>(FirstAppId + kind));
    return stream;
}

BitStream* NetworkManager::createTimestampedPacket(u8 kind, u32 time) {
    auto* const stream = new BitStream();
    stream->writeUInt8(TimestampId);
    stream->writeUInt32(time);
    stream->writeUInt8(static_cast<u8>(FirstAppId + kind));
    return stream;
}

void NetworkManager::setListener(u8 kind, PacketReceivedListener* listener) {
    // There are three slots, so KindEvent (3) and above are ignored here and read back as null
    // from getListener.
    if (kind < 3) listeners[kind] = listener;
}

NetworkManager::PacketReceivedListener* NetworkManager::getListener(u8 kind) const {
    return kind < 3 ? listeners[kind] : nullptr;
}
