/*
 * Checks MD5 against the published test strings, against itself with the input cut in two, and
 * against the md5sum program. Digests are compared as lowercase hex text, the form md5sum prints.
 * Piecewise hashing runs md5Init, any number of md5Update calls, then md5Final, which also clears
 * the context.
 */
#include "base/util/Md5.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

// Writes the high half of each byte first, so 0xd4 becomes "d4".
std::string hex(const Md5Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const u8 b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string md5Hex(const void* data, std::size_t length) {
    Md5Digest digest;
    computeMd5(data, length, digest);
    return hex(digest);
}

TEST(Md5, Rfc1321TestSuite) {
    // The 62-character string fits in one 64-byte block but leaves no room for the padding, and
    // the 80 digits run past a block.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890"
         "1234567890"
         "1234567890"
         "1234567890"
         "1234567890"
         "1234567890"
         "1234567890"
         "1234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5Hex(c.text, std::strlen(c.text)), c.expected);
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdateAndFinalWipesTheContext) {
    const auto data = randomBytes(300, 5);
    const std::string whole = md5Hex(data.data(), data.size());
    // Splits around the 56-byte padding boundary and the 64-byte block.
    for (std::size_t split : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 299u, 300u}) {
        Md5Context context;
        md5Init(context);
        md5Update(context, data.data(), split);
        // The second piece continues a partly filled block: after 55 bytes it must supply 9 more
        // to complete it. Splits 0 and 300 make one piece empty.
        md5Update(context, data.data() + split, data.size() - split);
        Md5Digest digest;
        md5Final(context, digest);
        EXPECT_EQ(hex(digest), whole) << split;

        Md5Context zero;
        // Clearing with memset also zeroes any padding bytes, so the whole object can be compared.
        std::memset(&zero, 0, sizeof(zero));
        EXPECT_EQ(std::memcmp(&context, &zero, sizeof(context)), 0);
    }
}

TEST(Md5, MatchesMd5sumOnRandomFiles) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // Padding needs one marker byte and an 8-byte length: 55 + 1 + 8 = 64 just fills a block,
    // while 56 spills into another. 119 and 120 are the same pair one block later.
    const std::size_t sizes[] = {0, 1, 55, 56, 57, 64, 119, 120, 1001, 65537, 1 << 20};
    std::string paths;
    std::vector<std::string> ours;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const auto data = randomBytes(sizes[i], 200 + static_cast<unsigned>(i));
        const std::string path = folder.file("random" + std::to_string(i));
        ASSERT_TRUE(writeBinaryFile(path, data));
        paths += " " + path;
        ours.push_back(md5Hex(data.data(), data.size()));
    }
    // md5sum prints one line per file in argument order, so line i belongs to ours[i].
    const auto result = runCommand("md5sum" + paths);
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.text());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        std::string reference, name;
        ASSERT_TRUE(lines >> reference >> name);
        EXPECT_EQ(ours[i], reference) << "size " << sizes[i];
    }
}

} // namespace
