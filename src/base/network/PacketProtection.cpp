/*
 * Protects the packets of one connection with a stream cipher, a short authentication code and a
 * counter that rejects repeats. setKey derives separate keys and starting counters for each
 * direction from the key hash and the password key, so both ends must hold the same password key
 * beforehand. encrypt authenticates the plain message and then encrypts message and code together;
 * decrypt rebuilds the full counter, checks it against the window, decrypts, and records it once
 * the code matches. The proof lets the initiator show the responder that it derived the same
 * secrets.
 */
#include "base/network/PacketProtection.h"

#include "platform/crypto/SecureWipe.h"
#include "platform/crypto/Skein512.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t CodeBytes = 8;

// The first four words of the SHA-256 initial hash value, in the cipher's word order.
constexpr u8 CipherConstant[16] = {0x67, 0xe6, 0x09, 0x6a, 0x85, 0xae, 0x67, 0xbb,
                                   0x72, 0xf3, 0x6e, 0x3c, 0x3a, 0xf5, 0x4f, 0xa5};

constexpr std::string_view PasswordLabel = "connection password";

// Each label yields its own secret, so no key or starting counter is shared between purposes or
// directions.
struct DirectionLabels {
    std::string_view mac, cipher, counter;
};
constexpr DirectionLabels InitiatorLabels = {"initiator mac key", "initiator cipher key",
                                             "initiator counter"};
constexpr DirectionLabels ResponderLabels = {"responder mac key", "responder cipher key",
                                             "responder counter"};
constexpr std::string_view ProofLabel = "initiator proof";

// Least significant byte first on every platform: 0x0102 is stored as 02 01 followed by six zero
// bytes. load64 reads the same order.
void store64(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<u8>(v >> (8 * i));
}

u64 load64(const u8* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// MAC of (label, password key) under the key hash: Skein-512-256 with the key hash's key and
// key identifier, the label and the password key as message.
bool derive(const Skein512& keyHash, std::string_view label, const u8* passwordKey, u8 out[32]) {
    Skein512 skein;
    return skein.setKey(keyHash) && skein.beginMac() && skein.absorb(label.data(), label.size()) &&
           skein.absorb(passwordKey, PacketProtection::PasswordKeyBytes) && skein.end() &&
           skein.generate(out, 32);
}

} // namespace

PacketProtection::PacketProtection() {
    derivePasswordKey(nullptr, 0, passwordKey_);
}

PacketProtection::~PacketProtection() {
    wipe();
}

void PacketProtection::wipe() {
    send_.mac.wipe();
    send_.cipher.wipe();
    receive_.mac.wipe();
    receive_.cipher.wipe();
    secureWipe(proof_, sizeof(proof_));
    secureWipe(passwordKey_, sizeof(passwordKey_));
    secureWipe(&sendCounter_, sizeof(sendCounter_));
    secureWipe(&highestReceived_, sizeof(highestReceived_));
    secureWipe(window_, sizeof(window_));
    // From here encrypt, decrypt and both proof methods refuse until setKey succeeds again, which
    // needs setPasswordKey first because the password key is gone too.
    keyed_ = false;
}

// The password enters as the Skein key and the fixed label as the derivation input, so equal
// passwords give equal 32-byte keys. A null password of length 0 stands for the empty one.
bool PacketProtection::derivePasswordKey(const void* password, std::size_t length,
                                         u8 key[PasswordKeyBytes]) {
    Skein512 skein;
    return skein.beginKey(PasswordKeyBytes * 8) && skein.absorb(password, length) && skein.end() &&
           skein.beginKdf() && skein.absorb(PasswordLabel.data(), PasswordLabel.size()) &&
           skein.end() && skein.generate(key, PasswordKeyBytes);
}

void PacketProtection::setPasswordKey(const u8 key[PasswordKeyBytes]) {
    std::memcpy(passwordKey_, key, PasswordKeyBytes);
}

bool PacketProtection::setKey(const Skein512& keyHash, std::size_t keyLength, bool initiator) {
    // Cleared first so that a failed rekeying leaves the object refusing packets instead of
    // continuing with the old keys.
    keyed_ = false;
    if (keyLength != KeyBytes) return false;
    // The labels are swapped by role: what the initiator derives for sending, the responder
    // derives for receiving, including the starting counter.
    const DirectionLabels& mine = initiator ? InitiatorLabels : ResponderLabels;
    const DirectionLabels& theirs = initiator ? ResponderLabels : InitiatorLabels;
    u8 sendMac[32], sendCipher[32], sendCounter[32];
    u8 receiveMac[32], receiveCipher[32], receiveCounter[32];
    const bool ok = derive(keyHash, mine.mac, passwordKey_, sendMac) &&
                    derive(keyHash, mine.cipher, passwordKey_, sendCipher) &&
                    derive(keyHash, mine.counter, passwordKey_, sendCounter) &&
                    derive(keyHash, theirs.mac, passwordKey_, receiveMac) &&
                    derive(keyHash, theirs.cipher, passwordKey_, receiveCipher) &&
                    derive(keyHash, theirs.counter, passwordKey_, receiveCounter) &&
                    derive(keyHash, ProofLabel, passwordKey_, proof_);
    if (ok) {
        send_.mac.setKey(sendMac, sizeof(sendMac));
        send_.cipher.setKey(CipherConstant, sendCipher);
        receive_.mac.setKey(receiveMac, sizeof(receiveMac));
        receive_.cipher.setKey(CipherConstant, receiveCipher);
        sendCounter_ = load64(sendCounter);
        highestReceived_ = load64(receiveCounter);
        std::memset(window_, 0, sizeof(window_));
        window_[0] = 1; // the starting value itself is never sent
        initiator_ = initiator;
        keyed_ = true;
    }
    // Runs after a failure too, since some of the secrets may already have been derived.
    for (u8* secret : {sendMac, sendCipher, sendCounter, receiveMac, receiveCipher, receiveCounter})
        secureWipe(secret, 32);
    return ok;
}

// HMAC-MD5 over the 8-byte counter followed by the message, cut to the first 8 digest bytes.
// Covering the full counter ties the code to all 64 bits, although the packet carries only 24 of
// them.
void PacketProtection::computeCode(HmacMd5& mac, u64 counter, const u8* message, std::size_t length,
                                   u8 code[CodeBytes]) const {
    u8 encoded[8];
    store64(encoded, counter);
    u8 digest[HmacMd5::DigestBytes];
    mac.begin();
    mac.update(encoded, sizeof(encoded));
    mac.update(message, length);
    mac.finish(digest);
    std::memcpy(code, digest, CodeBytes);
    secureWipe(digest, sizeof(digest));
}

bool PacketProtection::encrypt(u8* buffer, std::size_t bufferSize, std::size_t& length) {
    // The first size test keeps bufferSize - Overhead from wrapping below zero. The buffer needs
    // 11 bytes of room after the message.
    if (!keyed_ || bufferSize < Overhead || length > bufferSize - Overhead) return false;
    // Incremented before use, so the first packet carries the starting value plus one and no two
    // packets under one key share a counter.
    const u64 counter = ++sendCounter_;
    const std::size_t n = length;
    computeCode(send_.mac, counter, buffer, n, buffer + n);
    send_.cipher.crypt(counter, 1, buffer, buffer, n + CodeBytes);
    // The low 24 counter bits are masked with the first three bytes of the encrypted code, so this
    // must follow the encryption; decrypt undoes it from the same bytes.
    const u32 field = (static_cast<u32>(counter) ^ buffer[n] ^ (buffer[n + 1] << 8) ^
                       (buffer[n + 2] << 16) ^ CounterMask) &
                      0xFFFFFF;
    buffer[n + 8] = static_cast<u8>(field);
    buffer[n + 9] = static_cast<u8>(field >> 8);
    buffer[n + 10] = static_cast<u8>(field >> 16);
    length = n + Overhead;
    return true;
}

u64 PacketProtection::rebuildCounter(u64 highest, u32 field) {
    constexpr u32 Range = 1u << 24;
    // The distance is taken modulo 2^24, so a wrapped field still resolves. With highest
    // 0x1FFFFFE, field 0x000001 is 3 ahead and gives 0x2000001, while field 0xFFFFF0 gives a
    // distance of 0xFFFFF2, past the half range, and so means 14 behind: 0x1FFFFF0.
    const u32 ahead = (field - static_cast<u32>(highest)) & (Range - 1);
    if (ahead <= Range / 2) return highest + ahead;
    return highest - (Range - ahead);
}

bool PacketProtection::isFresh(u64 counter) const {
    if (counter > highestReceived_) return true;
    const u64 age = highestReceived_ - counter;
    // Counters 1024 or more behind have no bit in the window and are refused, as it can't be told
    // whether they were seen.
    if (age >= ReplayWindow) return false;
    return ((window_[age / 64] >> (age % 64)) & 1) == 0;
}

void PacketProtection::accept(u64 counter) {
    if (counter > highestReceived_) {
        const u64 shift = counter - highestReceived_;
        if (shift >= ReplayWindow) {
            std::memset(window_, 0, sizeof(window_));
        } else {
            const std::size_t words = shift / 64, bits = shift % 64;
            constexpr std::size_t count = ReplayWindow / 64;
            // Moves the bits towards higher ages, from the last word down so that each source word
            // is read before it is overwritten. A shift of 70 is one word and 6 bits: bit 0 of
            // word 0 lands in bit 6 of word 1.
            for (std::size_t i = count; i-- > 0;) {
                u64 value = i >= words ? window_[i - words] << bits : 0;
                // The test for bits keeps the right shift below 64; shifting a 64-bit value by 64
                // is undefined.
                if (bits != 0 && i >= words + 1) value |= window_[i - words - 1] >> (64 - bits);
                window_[i] = value;
            }
        }
        highestReceived_ = counter;
    }
    // The index stays inside the window only because decrypt has passed the counter through
    // isFresh first.
    const u64 age = highestReceived_ - counter;
    window_[age / 64] |= u64{1} << (age % 64);
}

bool PacketProtection::decrypt(u8* buffer, std::size_t& length) {
    if (!keyed_ || length < Overhead) return false;
    const std::size_t n = length - Overhead;
    // Must be read before decryption, because the mask is made of the code bytes in their
    // encrypted form. A length of exactly 11 is an empty message.
    const u32 field = (buffer[n + 8] | (buffer[n + 9] << 8) | (buffer[n + 10] << 16)) ^ buffer[n] ^
                      (buffer[n + 1] << 8) ^ (buffer[n + 2] << 16) ^ CounterMask;
    const u64 counter = rebuildCounter(highestReceived_, field & 0xFFFFFF);
    if (!isFresh(counter)) return false;
    receive_.cipher.crypt(counter, 1, buffer, buffer, n + CodeBytes);
    u8 expected[CodeBytes];
    computeCode(receive_.mac, counter, buffer, n, expected);
    const bool valid = secureEqual(expected, buffer + n, CodeBytes);
    secureWipe(expected, sizeof(expected));
    if (!valid) {
        // Restore the received bytes so a rejected packet is left as it came.
        receive_.cipher.crypt(counter, 1, buffer, buffer, n + CodeBytes);
        return false;
    }
    // Done only after the code matched, so a rejected packet neither moves the window nor uses up
    // a counter.
    accept(counter);
    length = n;
    return true;
}

bool PacketProtection::generateProof(u8* proof, std::size_t length) const {
    // Only the initiator produces the proof and only the responder checks it, so neither side can
    // answer with the value it was sent.
    if (!keyed_ || !initiator_ || length != ProofBytes) return false;
    std::memcpy(proof, proof_, ProofBytes);
    return true;
}

bool PacketProtection::validateProof(const u8* proof, std::size_t length) const {
    return keyed_ && !initiator_ && length == ProofBytes && secureEqual(proof, proof_, ProofBytes);
}
