/*
 * Checks HMAC-MD5 against the RFC 2202 cases, against the openssl command-line tool on random
 * input, and for reuse of one key. The order of calls is setKey once, then begin, update as often
 * as needed, and finish for each message. Digests are compared as lower-case hex text.
 */
#include "platform/crypto/HmacMd5.h"

#include "support/ExternalTool.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

namespace {

// Runs the whole sequence on a new object, so no state passes from one case to the next.
std::string hmacHex(const std::vector<u8>& key, const std::vector<u8>& message) {
    HmacMd5 hmac;
    hmac.setKey(key.data(), key.size());
    hmac.begin();
    hmac.update(message.data(), message.size());
    u8 digest[HmacMd5::DigestBytes];
    hmac.finish(digest);
    return toHex(digest, sizeof(digest));
}

std::vector<u8> text(const std::string& s) {
    return {s.begin(), s.end()};
}

} // namespace

TEST(HmacMd5Test, MatchesRfc2202) {
    struct Case {
        std::vector<u8> key, message;
        std::string digest;
    };
    // The 80-byte keys are longer than MD5's 64-byte block, so HMAC hashes them before use; the
    // shorter keys are padded instead.
    const Case cases[] = {
        {std::vector<u8>(16, 0x0b), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {text("Jefe"), text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {std::vector<u8>(16, 0xaa), std::vector<u8>(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<u8>(50, 0xcd),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::vector<u8>(16, 0x0c), text("Test With Truncation"),
         "56461ef2342edc00f9bab995690efd4c"},
        {std::vector<u8>(80, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::vector<u8>(80, 0xaa),
         text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hmacHex(c.key, c.message), c.digest);
    // The protection keeps the first 8 bytes: RFC 2202's truncated case gives 56461ef2342edc00.
    EXPECT_EQ(hmacHex(cases[4].key, cases[4].message).substr(0, 16), "56461ef2342edc00");
}

TEST(HmacMd5Test, MatchesOpenSsl) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    for (unsigned seed = 1; seed <= 12; ++seed) {
        // Key lengths run from 8 to 85 bytes in steps of 7. Seed 9 gives exactly the 64-byte block
        // size, and seeds 10 to 12 go beyond it.
        const auto key = randomBytes(seed * 7 % 100 + 1, seed);
        const auto message = randomBytes(seed * 37 % 300, seed + 1000);
        const std::string path = folder.file("message");
        ASSERT_TRUE(writeBinaryFile(path, message));
        const CommandResult result = runCommand(
            "openssl mac -digest MD5 -macopt hexkey:" + toHex(key) + " -in " + path + " HMAC");
        ASSERT_EQ(result.exitCode, 0);
        std::string expected = result.text();
        // The tool's line end must go before the compare. If the output held nothing but line
        // ends, npos + 1 would wrap to 0 and the whole string be erased, so the compare fails.
        expected.erase(expected.find_last_not_of("\r\n") + 1);
        for (char& c : expected)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(hmacHex(key, message), expected) << seed;
    }
}

TEST(HmacMd5Test, OneKeyServesManyMessages) {
    HmacMd5 hmac;
    const auto key = text("Jefe");
    hmac.setKey(key.data(), key.size());
    // The second round passes only if begin clears the previous message but keeps the key. The
    // 28-byte text is split 11 + 17 to show that updates join up.
    for (int i = 0; i < 2; ++i) {
        hmac.begin();
        hmac.update("what do ya ", 11);
        hmac.update("want for nothing?", 17);
        u8 digest[16];
        hmac.finish(digest);
        EXPECT_EQ(toHex(digest, 16), "750c783e6ab0b503eaa86e310a5db738");
    }
}
