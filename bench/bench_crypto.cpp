// The connection cryptography side by side with its references: packet protection against
// OpenSSL's ChaCha20 plus HMAC-MD5, both keyed once (BM_OpenSslChaCha20HmacMd5; the two halves
// apart below it), Skein-512 against Botan's, and the two handshake halves against one
// X25519 key derivation of OpenSSL.

#include "base/network/ClientHandshake.h"
#include "base/network/DefaultServerKey.h"
#include "base/network/ENetConnection.h"
#include "base/network/ENetPeer.h"
#include "base/network/ENetworkManager.h"
#include "base/network/PacketProtection.h"
#include "base/network/ServerHandshake.h"
#include "platform/crypto/Skein512.h"

#include "BenchData.h"

#include <benchmark/benchmark.h>
#include <botan/hash.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

namespace {

// Times packet protection, hashing and handshakes, each engine routine next to a library doing
// comparable work. The packet and hash benchmarks prepare random buffers before the loop and
// report bytes per second from their size argument through one shared helper, while the handshakes
// and the key derivation are reported in microseconds. The engine's two handshake sides run
// against each other in process: a client's challenge feeds the server, and the server's answer
// feeds the client. The fixed key keys both packet protections, so their runs need no key exchange
// first.
const u8 kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Absorbs the key in two stages, a key stage and a KDF stage, each closed by end() before the next
// begins. The state is returned with no output drawn from it, which is the form
// BM_PacketProtection hands to setKey.
Skein512 benchKeyHash() {
    Skein512 keyHash;
    keyHash.beginKey(256);
    keyHash.absorb(kKey, sizeof(kKey));
    keyHash.end();
    keyHash.beginKdf();
    keyHash.absorb(kKey, sizeof(kKey));
    keyHash.end();
    return keyHash;
}

// Takes the benchmark's first argument as the message bytes per iteration, so it fits only
// benchmarks registered with Arg. It is called after the loop, when the iteration count is final:
// 1000 iterations of Arg(512) report 512,000 bytes. Bytes added around the message are not
// counted.
void setThroughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}

void BM_PacketProtection(benchmark::State& state) {
    PacketProtection protection;
    protection.setKey(benchKeyHash(), PacketProtection::KeyBytes, true);
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    Bytes buffer = randomBytes(size + PacketProtection::Overhead);
    for (auto _ : state) {
        // Set again for every packet, so each iteration starts from the same message length
        // whatever the call leaves in the variable.
        std::size_t length = size;
        protection.encrypt(buffer.data(), buffer.size(), length);
        benchmark::DoNotOptimize(buffer.data());
    }
    setThroughput(state);
}
BENCHMARK(BM_PacketProtection)->Arg(64)->Arg(512)->Arg(1372);

// The references are keyed once, as PacketProtection is in setKey: per packet only the
// nonce changes and the MAC starts again from its key.
class OpenSslProtection {
public:
    // The member initialisers have already made the contexts, so only algorithm, key and first IV
    // are set here, outside any timed loop.
    OpenSslProtection() {
        EVP_EncryptInit_ex(cipher, EVP_chacha20(), nullptr, kKey, iv);
        // HMAC learns its digest from this list, which OpenSSL reads up to the end marker.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("MD5"), 0),
            OSSL_PARAM_construct_end()};
        EVP_MAC_init(mac, kKey, sizeof(kKey), params);
    }
    ~OpenSslProtection() {
        EVP_CIPHER_CTX_free(cipher);
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(macAlgorithm);
    }
    // Works in place, which a stream cipher permits because the output is exactly as long as the
    // input. The size must fit in an int.
    void encrypt(u8* data, std::size_t size) {
        // The 16-byte IV begins with the block counter, and byte 8 lies in the nonce behind it, so
        // the counter restarts from the same value while the nonce changes from one packet to the
        // next.
        ++iv[8];
        // Null for cipher and key keeps those already loaded; only the IV is replaced.
        EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, iv);
        int length = 0;
        EVP_EncryptUpdate(cipher, data, &length, data, static_cast<int>(size));
    }
    void authenticate(const u8* data, std::size_t size, u8* digest) {
        std::size_t digestLength = 0;
        // With no key given, the context starts over under the key it already holds. This has to
        // come before each message, because the previous one was finalised.
        EVP_MAC_init(mac, nullptr, 0, nullptr);
        EVP_MAC_update(mac, data, size);
        // 16 is the room offered for the result, the full length of an MD5 digest, so callers must
        // pass at least that many bytes.
        EVP_MAC_final(mac, digest, &digestLength, 16);
    }

private:
    u8 iv[16] = {1};
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    // Must stay declared before mac, whose initialiser uses it: members are initialised in
    // declaration order.
    EVP_MAC* macAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac = EVP_MAC_CTX_new(macAlgorithm);
};

// What a protected packet costs with OpenSSL: ChaCha20 over the message and its 8-byte code,
// HMAC-MD5 over the message. The engine's cipher has 12 rounds where this one has 20.
void BM_OpenSslChaCha20HmacMd5(benchmark::State& state) {
    OpenSslProtection protection;
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    Bytes buffer = randomBytes(size + 8);
    u8 digest[16];
    for (auto _ : state) {
        // The MAC is taken over the plain message, before the encryption overwrites it. With
        // Arg(64), 64 bytes are authenticated, 72 encrypted and 64 counted in the throughput.
        protection.authenticate(buffer.data(), size, digest);
        protection.encrypt(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(digest);
    }
    setThroughput(state);
}
BENCHMARK(BM_OpenSslChaCha20HmacMd5)->Arg(64)->Arg(512)->Arg(1372);

void BM_OpenSslChaCha20(benchmark::State& state) {
    OpenSslProtection protection;
    // The 8 extra bytes give the same encrypted length as in BM_OpenSslChaCha20HmacMd5, so this
    // half can be set against the whole.
    Bytes buffer = randomBytes(static_cast<std::size_t>(state.range(0)) + 8);
    for (auto _ : state) {
        protection.encrypt(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    setThroughput(state);
}
BENCHMARK(BM_OpenSslChaCha20)->Arg(64)->Arg(512)->Arg(1372);

void BM_OpenSslHmacMd5(benchmark::State& state) {
    OpenSslProtection protection;
    const Bytes buffer = randomBytes(static_cast<std::size_t>(state.range(0)));
    u8 digest[16];
    for (auto _ : state) {
        protection.authenticate(buffer.data(), buffer.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    setThroughput(state);
}
BENCHMARK(BM_OpenSslHmacMd5)->Arg(64)->Arg(512)->Arg(1372);

void BM_Skein512(benchmark::State& state) {
    const Bytes data = randomBytes(static_cast<std::size_t>(state.range(0)));
    u8 out[64];
    for (auto _ : state) {
        // A new state for each message, so its setup is part of the measured time. The 512 output
        // bits fill the 64 bytes of out.
        Skein512 skein;
        skein.beginHash(512);
        skein.absorb(data.data(), data.size());
        skein.end();
        skein.generate(out, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    setThroughput(state);
}
BENCHMARK(BM_Skein512)->Arg(64)->Arg(65536);

void BM_BotanSkein512(benchmark::State& state) {
    const Bytes data = randomBytes(static_cast<std::size_t>(state.range(0)));
    std::unique_ptr<Botan::HashFunction> skein = Botan::HashFunction::create("Skein-512(512)");
    u8 out[64];
    for (auto _ : state) {
        skein->update(data.data(), data.size());
        // final() also resets the Botan object for the next message, which is why one object made
        // before the loop is enough.
        skein->final(out);
        benchmark::DoNotOptimize(out);
    }
    setThroughput(state);
}
BENCHMARK(BM_BotanSkein512)->Arg(64)->Arg(65536);

void BM_ServerHandshake(benchmark::State& state) {
    ClientHandshake client;
    client.initialize(DefaultServerPublicKey, 64);
    u8 challenge[64], answer[128];
    // One challenge serves all iterations; the server side is made anew each time, so its
    // initialisation is timed together with the answer.
    client.generateChallenge(challenge, sizeof(challenge));
    for (auto _ : state) {
        ServerHandshake server;
        PacketProtection protection;
        server.initialize(DefaultServerPublicKey, 64, DefaultServerPrivateKey, 32);
        benchmark::DoNotOptimize(server.processChallenge(challenge, sizeof(challenge), answer,
                                                         sizeof(answer), protection));
    }
}
BENCHMARK(BM_ServerHandshake)->Unit(benchmark::kMicrosecond);

// What the network manager's service thread does under its lock when a client's first
// packet (ping and challenge) comes: the admitted connection's key agreement and its answer
// (the stand-in transport peer sends nothing).
void BM_NetworkManagerServerHandshakeTurn(benchmark::State& state) {
    ENetworkManager manager;
    ClientHandshake client;
    client.initialize(DefaultServerPublicKey, 64);
    // Layout of the 70 bytes: the ping id at 0, four bytes of which only the first is set, the
    // challenge id at 5, and the 64-byte challenge from 6 to 69.
    std::vector<u8> first(70);
    first[0] = ENetConnection::PingId;
    first[1] = 1;
    first[5] = ENetConnection::ChallengeId;
    client.generateChallenge(first.data() + 6, 64);
    u8 passwordKey[PacketProtection::PasswordKeyBytes];
    PacketProtection::derivePasswordKey(nullptr, 0, passwordKey);
    ENetPeer peer{};
    std::vector<u8> packet(first.size());
    for (auto _ : state) {
        ENetConnection connection(&peer, true, DefaultServerPublicKey, passwordKey);
        connection.startServerHandshake(DefaultServerPublicKey, DefaultServerPrivateKey);
        // receive gets a writable pointer, so the packet is restored from the untouched copy
        // before each turn.
        packet = first;
        connection.receive(packet.data(), static_cast<u32>(packet.size()), manager);
        benchmark::DoNotOptimize(connection.getState());
    }
}
BENCHMARK(BM_NetworkManagerServerHandshakeTurn)->Unit(benchmark::kMicrosecond);

void BM_ClientHandshake(benchmark::State& state) {
    for (auto _ : state) {
        // The server's work is kept off the clock. Timed are the client's setup and challenge,
        // then its processing of the answer, which cannot start until the server has filled that
        // answer in.
        state.PauseTiming();
        ServerHandshake server;
        server.initialize(DefaultServerPublicKey, 64, DefaultServerPrivateKey, 32);
        PacketProtection serverProtection, clientProtection;
        state.ResumeTiming();
        ClientHandshake client;
        u8 challenge[64], answer[128];
        client.initialize(DefaultServerPublicKey, 64);
        client.generateChallenge(challenge, sizeof(challenge));
        state.PauseTiming();
        server.processChallenge(challenge, sizeof(challenge), answer, sizeof(answer),
                                serverProtection);
        state.ResumeTiming();
        benchmark::DoNotOptimize(client.processAnswer(answer, sizeof(answer), clientProtection));
    }
}
BENCHMARK(BM_ClientHandshake)->Unit(benchmark::kMicrosecond);

void BM_OpenSslX25519Derive(benchmark::State& state) {
    // Both pointers must start as null: EVP_PKEY_keygen then allocates the key itself, and the
    // function frees both at the end.
    EVP_PKEY* mine = nullptr;
    EVP_PKEY* peer = nullptr;
    EVP_PKEY_CTX* generator = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY_keygen_init(generator);
    EVP_PKEY_keygen(generator, &mine);
    EVP_PKEY_keygen(generator, &peer);
    EVP_PKEY_CTX_free(generator);
    u8 secret[32];
    for (auto _ : state) {
        EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(mine, nullptr);
        EVP_PKEY_derive_init(derive);
        EVP_PKEY_derive_set_peer(derive, peer);
        // The length is read as the buffer's capacity and overwritten with the bytes produced, so
        // it is set again before each derivation.
        std::size_t length = sizeof(secret);
        EVP_PKEY_derive(derive, secret, &length);
        EVP_PKEY_CTX_free(derive);
        benchmark::DoNotOptimize(secret);
    }
    EVP_PKEY_free(mine);
    EVP_PKEY_free(peer);
}
BENCHMARK(BM_OpenSslX25519Derive)->Unit(benchmark::kMicrosecond);

} // namespace
