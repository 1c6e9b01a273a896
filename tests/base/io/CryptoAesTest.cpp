#include "base/io/CryptoAesContext.h"
#include "base/io/CryptoAesInstructions.h"

#include "support/ArchiveCipherWriter.h"
#include "support/ExternalTool.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<u8>;

constexpr u8 kSentinel = 0xee;

// Decrypts with a fresh context into a destination of exactly the source's size, filled
// with a sentinel, and gives the written prefix; the rest must still be sentinel.
Bytes decrypt(const Bytes& key, const Bytes& cipher) {
    CryptoAesContext context;
    aesSetContextKey(context, key.data());
    Bytes out(cipher.size(), kSentinel);
    const i32 written =
        aesDecryptBuffer(context, cipher.data(), static_cast<i32>(cipher.size()), out.data());
    EXPECT_GE(written, 0);
    for (std::size_t i = written; i < out.size(); ++i)
        EXPECT_EQ(out[i], kSentinel) << "byte " << i << " written past the result";
    out.resize(written);
    return out;
}

TEST(CryptoAes, Fips197KeyExpansionAndInverseCipher) {
    // Appendix A.1: the last word of the expanded key.
    AesRoundKeys roundKeys;
    EXPECT_EQ(aesSetKeyEncrypt(fromHex("2b7e151628aed2a6abf7158809cf4f3c").data(), roundKeys), 10);
    EXPECT_EQ(roundKeys[3], 0x09cf4f3cu);
    EXPECT_EQ(roundKeys[40], 0xd014f9a8u);
    EXPECT_EQ(roundKeys[43], 0xb6630ca6u);
    // Decryption keys: the expansion's first key comes last, its last key first.
    AesRoundKeys decryptKeys;
    EXPECT_EQ(aesSetKeyDecrypt(fromHex("2b7e151628aed2a6abf7158809cf4f3c").data(), decryptKeys),
              10);
    EXPECT_EQ(decryptKeys[0], 0xd014f9a8u);
    EXPECT_EQ(decryptKeys[43], 0x09cf4f3cu);

    // Appendix C.1, AES-128.
    const Bytes key = fromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    const Bytes cipher = fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    aesSetKeyDecrypt(key.data(), decryptKeys);
    u8 out[16];
    aesDecryptBlock(decryptKeys, 10, cipher.data(), out);
    EXPECT_EQ(toHex(out, 16), toHex(plain));
    // The test writer's encryption agrees, so fixtures it makes are real AES.
    aesSetKeyEncrypt(key.data(), roundKeys);
    aesEncryptBlock(roundKeys, plain.data(), out);
    EXPECT_EQ(toHex(out, 16), toHex(cipher));
}

TEST(CryptoAes, Sp800_38aCbcDecryption) {
    // F.2.2 CBC-AES128.Decrypt. The buffer always starts from a zero chaining value, so the
    // vector's IV goes first as a ciphertext block: every later block then chains as the
    // vector says. The final block (P4 ends in 0x10 without being padding) is dropped.
    const Bytes key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes cipher = fromHex("000102030405060708090a0b0c0d0e0f"
                                 "7649abac8119b246cee98e9b12e9197d"
                                 "5086cb9b507219ee95db113a917678b2"
                                 "73bed6b8e3c1743b7116e69e22229516"
                                 "3ff1caa1681fac09120eca307586e1a7");
    const Bytes out = decrypt(key, cipher);
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(toHex(out.data() + 16, 48), "6bc1bee22e409f96e93d7e117393172a"
                                          "ae2d8a571e03ac9c9eb76fac45af8e51"
                                          "30c81c46a35ce411e5fbc1191a0a52ef");
    AesRoundKeys roundKeys;
    aesSetKeyDecrypt(key.data(), roundKeys);
    u8 last[16];
    aesDecryptBlock(roundKeys, 10, cipher.data() + 64, last);
    for (int i = 0; i < 16; ++i)
        last[i] ^= cipher[48 + i];
    EXPECT_EQ(toHex(last, 16), "f69f2445df4f9b17ad2b417be66c3710");
}

TEST(CryptoAes, DecryptsWhatOpenSslEncrypts) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const Bytes key = fromHex("8f1c22d07a5be4396c0af27b913e58c4");
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u, 65536u + 7}) {
        SCOPED_TRACE(size);
        const Bytes plain = randomBytes(size, static_cast<unsigned>(size) + 1);
        ASSERT_TRUE(writeBinaryFile(folder.file("plain"), plain));
        const CommandResult result =
            runCommand("openssl enc -aes-128-cbc -K " + toHex(key) +
                       " -iv 00000000000000000000000000000000 -in " + folder.file("plain"));
        ASSERT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output.size(), (size / 16 + 1) * 16);
        EXPECT_EQ(decrypt(key, result.output), plain);
        EXPECT_EQ(aesEncryptPadded(key.data(), plain), result.output);
    }
}

TEST(CryptoAes, FinalBlockPadding) {
    const Bytes key = randomBytes(16, 3);
    const Bytes first = randomBytes(16, 4);
    const auto lastBlock = [](std::initializer_list<std::pair<int, u8>> changes) {
        Bytes block = randomBytes(16, 5);
        for (const auto& [index, value] : changes)
            block[index] = value;
        return block;
    };
    const struct {
        const char* name;
        Bytes last;
        std::size_t kept; // bytes of the final block that are written
    } cases[] = {
        {"one byte of padding", lastBlock({{15, 1}}), 15},
        {"three bytes", lastBlock({{13, 3}, {14, 3}, {15, 3}}), 13},
        {"count 0", lastBlock({{15, 0}}), 0},
        {"count 17", lastBlock({{15, 17}}), 0},
        {"count 255", lastBlock({{15, 255}}), 0},
        {"unequal padding bytes", lastBlock({{13, 2}, {14, 3}, {15, 3}}), 0},
        {"sixteen bytes of 16", Bytes(16, 16), 0},
        {"count 16, one byte differs", lastBlock({{15, 16}}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes plain = first;
        plain.insert(plain.end(), c.last.begin(), c.last.end());
        Bytes expected = first;
        expected.insert(expected.end(), c.last.begin(), c.last.begin() + c.kept);
        EXPECT_EQ(decrypt(key, aesEncryptUnpadded(key.data(), plain)), expected);
    }
}

TEST(CryptoAes, RefusedBuffersWriteNothing) {
    const Bytes key = randomBytes(16, 6);
    const Bytes cipher = aesEncryptPadded(key.data(), randomBytes(40, 7)); // 48 bytes
    CryptoAesContext keyed;
    aesSetContextKey(keyed, key.data());
    CryptoAesContext unkeyed;
    const struct {
        const char* name;
        CryptoAesContext* context;
        const u8* source;
        i32 length;
    } cases[] = {
        {"zero length", &keyed, cipher.data(), 0},
        {"negative length", &keyed, cipher.data(), -16},
        {"most negative length", &keyed, cipher.data(), INT32_MIN},
        {"one short of a block", &keyed, cipher.data(), 15},
        {"one past a block", &keyed, cipher.data(), 17},
        {"one short of three blocks", &keyed, cipher.data(), 47},
        {"no source", &keyed, nullptr, 48},
        {"context without key", &unkeyed, cipher.data(), 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(cipher.size(), kSentinel);
        EXPECT_EQ(aesDecryptBuffer(*c.context, c.source, c.length, out.data()), 0);
        EXPECT_EQ(out, Bytes(cipher.size(), kSentinel));
    }
}

TEST(CryptoAes, EveryBufferStartsFromAZeroChainingValue) {
    const Bytes key = randomBytes(16, 8);
    const Bytes plains[] = {randomBytes(100, 9), randomBytes(33, 10)};
    CryptoAesContext context;
    aesSetContextKey(context, key.data());
    for (int pass = 0; pass < 2; ++pass)
        for (const Bytes& plain : plains) {
            const Bytes cipher = aesEncryptPadded(key.data(), plain);
            Bytes out(cipher.size());
            out.resize(aesDecryptBuffer(context, cipher.data(), static_cast<i32>(cipher.size()),
                                        out.data()));
            EXPECT_EQ(out, plain);
        }
}

// The processor's AES instructions and the tables give the same bytes: the published vectors
// and random buffers of every length class, in place too.
TEST(CryptoAes, InstructionsAndTablesAgree) {
    if (!aesInstructionsAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
    const auto decryptWith = [](bool instructions, const Bytes& key, const Bytes& cipher) {
        allowAesInstructions(instructions);
        const Bytes out = decrypt(key, cipher);
        allowAesInstructions(true);
        return out;
    };
    const Bytes key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    // The chained vector as above: its final block is not padding and is dropped.
    const Bytes vector = fromHex("000102030405060708090a0b0c0d0e0f"
                                 "7649abac8119b246cee98e9b12e9197d"
                                 "5086cb9b507219ee95db113a917678b2"
                                 "73bed6b8e3c1743b7116e69e22229516");
    const Bytes out = decryptWith(true, key, vector);
    ASSERT_EQ(out.size(), 48u);
    EXPECT_EQ(toHex(out.data() + 16, 32),
              "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes randomKey = randomBytes(16, seed);
        // Block counts around the instructions' batch of eight, and a long buffer.
        const std::size_t size = seed < 40 ? 16 * seed - seed % 16 : 1 << 20;
        const Bytes cipher = aesEncryptPadded(randomKey.data(), randomBytes(size, seed + 100));
        const Bytes tables = decryptWith(false, randomKey, cipher);
        EXPECT_EQ(decryptWith(true, randomKey, cipher), tables);
        // The same buffer decrypted in place.
        CryptoAesContext context;
        aesSetContextKey(context, randomKey.data());
        Bytes inPlace = cipher;
        const i32 written =
            aesDecryptBuffer(context, inPlace.data(), static_cast<i32>(inPlace.size()), inPlace.data());
        inPlace.resize(static_cast<std::size_t>(written));
        EXPECT_EQ(inPlace, tables);
    }
}

} // namespace
