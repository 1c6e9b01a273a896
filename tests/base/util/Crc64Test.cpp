/*
 * Checks the 64-bit CRC against fixed values, against itself when the data comes in pieces, and
 * against Python's crcmod. crcOf() starts from kCrc64Start and feeds the data to updateCrc64(),
 * which carries the running value in its first argument; nothing is applied at the end, so the
 * running value is the result. The last test needs python3 with crcmod and a writable scratch
 * folder.
 */
#include "base/util/Crc64.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

std::string crcHex(u64 crc) {
    // Room for 16 hex digits and the terminating zero; leading zeros are kept so the text matches
    // the script's %016x.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(crc));
    return text;
}

u64 crcOf(const void* data, std::size_t length) {
    initCrc64Table();
    u64 crc = kCrc64Start;
    updateCrc64(crc, data, length);
    return crc;
}

TEST(Crc64, CheckValues) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"123456789", "3d9104db9140652b"},
        {"abc", "c40792ffffffffe9"},
        {"", "ffffffffffffffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crcHex(crcOf(c.text, std::strlen(c.text))), c.expected);
}

TEST(Crc64, ZeroLengthLeavesTheValueUnchanged) {
    u64 crc = 0x0123456789ABCDEFull;
    updateCrc64(crc, nullptr, 0);
    EXPECT_EQ(crc, 0x0123456789ABCDEFull);
}

TEST(Crc64, PiecewiseUpdatesEqualOneUpdate) {
    const auto data = randomBytes(1000, 3);
    const u64 whole = crcOf(data.data(), data.size());
    // Split points off the eight-byte stride and at unaligned starts.
    for (std::size_t split : {1u, 3u, 7u, 8u, 9u, 15u, 500u, 999u}) {
        u64 crc = kCrc64Start;
        updateCrc64(crc, data.data(), split);
        updateCrc64(crc, data.data() + split, data.size() - split);
        EXPECT_EQ(crc, whole) << split;
    }
}

// Random files of several sizes against Debian's python3-crcmod with the same polynomial
// (x^64 + bit-reversed 0x800000000000001B), reflected, all-ones start, no final XOR.
TEST(Crc64, MatchesCrcmodOnRandomFiles) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    // Sizes just below, at and above 8, 64 and 128 cover the bytes left over after whole blocks.
    const std::size_t sizes[] = {0,  1,   7,   8,   9,    63,    64,
                                 65, 127, 128, 129, 1001, 65537, (1 << 20) + 3};
    std::string paths;
    std::vector<u64> ours;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const auto data = randomBytes(sizes[i], 100 + static_cast<unsigned>(i));
        const std::string path = folder.file("random" + std::to_string(i));
        ASSERT_TRUE(writeBinaryFile(path, data));
        paths += " " + path;
        ours.push_back(crcOf(data.data(), data.size()));
    }
    // The script is passed to the shell inside double quotes, so it may only use single quotes
    // itself.
    const std::string script =
        "import sys, crcmod\n"
        "f = crcmod.mkCrcFun(0x1D800000000000001, initCrc=0xFFFFFFFFFFFFFFFF, rev=True, "
        "xorOut=0)\n"
        "for p in sys.argv[1:]: print('%016x' % f(open(p, 'rb').read()))\n";
    const auto result = runCommand("/usr/bin/python3 -c \"" + script + "\"" + paths);
    ASSERT_EQ(result.exitCode, 0) << "python3-crcmod is needed";
    std::istringstream lines(result.text());
    // The script prints one line per path in argument order, so line i belongs to ours[i].
    for (std::size_t i = 0; i < ours.size(); ++i) {
        std::string reference;
        ASSERT_TRUE(std::getline(lines, reference));
        EXPECT_EQ(crcHex(ours[i]), reference) << "size " << sizes[i];
    }
}

} // namespace
