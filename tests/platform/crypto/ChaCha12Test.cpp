/*
 * Checks the ChaCha12 cipher in four ways: against fixed outputs, against Crypto++ at varying
 * start blocks and lengths, with a second constant, and in place. Most checks go through one
 * helper that encrypts zeros, so what they compare is the bare key stream. A cipher object is
 * keyed with a constant and a key first; nonce and starting block are then passed on each crypt
 * call, so one keyed object can serve several calls.
 */
#include "platform/crypto/ChaCha12.h"

#include "support/ExternalTool.h"
#include "support/HexBytes.h"

#include <cryptopp/algparam.h>
#include <cryptopp/argnames.h>
#include <cryptopp/chacha.h>
#include <gtest/gtest.h>

namespace {

const u8 StandardConstant[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '3',
                                 '2', '-', 'b', 'y', 't', 'e', ' ', 'k'};
const u8 Sha256Constant[16] = {0x67, 0xe6, 0x09, 0x6a, 0x85, 0xae, 0x67, 0xbb,
                               0x72, 0xf3, 0x6e, 0x3c, 0x3a, 0xf5, 0x4f, 0xa5};

// XOR with zero bytes leaves the key stream itself in the output. The key goes in as a bare
// pointer with no length, so callers must pass 32 bytes.
std::vector<u8> keyStream(const u8 constant[16], const std::vector<u8>& key, u64 nonce,
                          u64 firstBlock, std::size_t length) {
    ChaCha12 cipher;
    cipher.setKey(constant, key.data());
    std::vector<u8> zeros(length), out(length);
    cipher.crypt(nonce, firstBlock, zeros.data(), out.data(), length);
    return out;
}

} // namespace

TEST(ChaCha12Test, MatchesPublishedTwelveRoundVectors) {
    // ChaCha12 with a 256-bit key and 64-bit nonce, all zero (TC1 of Strombergson's
    // draft-strombergson-chacha-test-vectors), first block.
    EXPECT_EQ(toHex(keyStream(StandardConstant, std::vector<u8>(32, 0), 0, 0, 64)),
              "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
              "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be");
}

TEST(ChaCha12Test, MatchesCryptoPlusPlusFromAnyBlock) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
        // One random draw is cut into a 32-byte key, an 8-byte nonce and an 8-byte block number.
        const auto bytes = randomBytes(32 + 8 + 8, seed);
        const std::vector<u8> key(bytes.begin(), bytes.begin() + 32);
        u64 nonce = 0, block = 0;
        std::memcpy(&nonce, bytes.data() + 32, 8);
        std::memcpy(&block, bytes.data() + 40, 8);
        block %= 1000;                         // Crypto++ seeks by byte offset in 64 bits
        // The carry is only reached if the message runs past its first block. The shortest such
        // case is seed 12: 12 * 97 % 1100 + 1 = 65 bytes, one byte into the second block.
        if (seed % 4 == 0) block = 0xFFFFFFFF; // the low counter word carries into the high one
        // Lengths past four blocks too, which go through the four-lane path.
        const std::size_t length = seed * 97 % 1100 + 1;

        CryptoPP::ChaCha::Encryption reference;
        u8 iv[8];
        std::memcpy(iv, &nonce, 8);
        reference.SetKey(
            key.data(), key.size(),
            CryptoPP::MakeParameters(CryptoPP::Name::Rounds(), 12)(
                CryptoPP::Name::IV(), CryptoPP::ConstByteArrayParameter(
                                          static_cast<const CryptoPP::byte*>(iv), 8, false)));
        // Seek counts bytes and a block has 64 of them, so block 10 is offset 640.
        reference.Seek(block * 64);
        std::vector<u8> zeros(length), expected(length);
        reference.ProcessData(expected.data(), zeros.data(), length);

        EXPECT_EQ(toHex(keyStream(StandardConstant, key, nonce, block, length)), toHex(expected))
            << seed;
    }
}

TEST(ChaCha12Test, ConstantIsOnlyData) {
    // The packet protection runs the cipher with the SHA-256 initial words as constant.
    std::vector<u8> key(32);
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<u8>(i);
    // 80 bytes from block 1 are one whole block and 16 bytes of the next, so a partial last block
    // is covered as well.
    EXPECT_EQ(toHex(keyStream(Sha256Constant, key, 0x0706050403020100ull, 1, 80)),
              "b0d3808572d1ac5eec3de0e65e392ab1cbd08bf3c757144892b1c6ef0fe71afc"
              "4cceb3fb7ac8154e7a4dbb4c9282c745f12e9d679188d877886334f8dfd85b12"
              "084a7631331c951f868957a0ce956517");
    EXPECT_NE(keyStream(Sha256Constant, key, 5, 1, 64), keyStream(StandardConstant, key, 5, 1, 64));
}

TEST(ChaCha12Test, EncryptsInPlace) {
    const auto key = randomBytes(32, 3);
    auto data = randomBytes(150, 4);
    const auto original = data;
    ChaCha12 cipher;
    cipher.setKey(Sha256Constant, key.data());
    cipher.crypt(9, 1, data.data(), data.data(), data.size());
    EXPECT_NE(data, original);
    // The same nonce and block give the same key stream, and XORing it in twice restores the data.
    cipher.crypt(9, 1, data.data(), data.data(), data.size());
    EXPECT_EQ(data, original);
}
