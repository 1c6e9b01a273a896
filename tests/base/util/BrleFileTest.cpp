/*
 * Saves and loads maps through RLEUtil with an in-memory loader, so the tests can compare a file
 * byte by byte, damage it or make writing fail. saveBRLE() puts its output into the loader's file
 * map under the given name, and loadBRLE() reads it from there. A file is a 21-byte header
 * followed by the run-length code. The loader is global, so its failure switches carry over to
 * later tests unless they are reset.
 */
#include "base/io/RLEUtil.h"
#include "base/util/BitVector.h"

#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Four magic bytes, a version byte and four little-endian 32-bit fields make the 21 bytes, with no
// padding between them.
std::string header(const char* magic, u8 version, u32 width, u32 height, u32 charWidth,
                   u32 dataSize) {
    std::string bytes(magic, 4);
    bytes += static_cast<char>(version);
    for (u32 field : {width, height, charWidth, dataSize})
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(field >> (8 * i));
    return bytes;
}

// Only the file map is cleared around each test; a test that sets writeLimit or failClose has to
// restore it itself.
class BrleFileTest : public testing::Test {
protected:
    BrleFileTest() { files().clear(); }
    ~BrleFileTest() override { files().clear(); }

    static std::map<std::string, std::string>& files() { return MemoryFileLoader::global().files; }

    static bool load(const std::string& name, u32 bits, std::unique_ptr<BitVector>& vector,
                     u32& width, u32& height, u32& charWidth) {
        return RLEUtil::loadBRLE(name.c_str(), vector, bits, width, height, charWidth);
    }
};

// A saved file has the exact layout and loads back into the same values.
TEST_F(BrleFileTest, SavedFileHasTheHeaderLayoutAndLoadsBack) {
    const u32 width = 5, height = 3, bits = 10;
    // The seven values of 700 form a run (700, 700, 5) and the other eight all differ, the largest
    // being 14 * 61 = 854, which fits into 10 bits. That makes 11 units, or 22 bytes of code.
    auto map = BitVector::create(width * height * bits);
    for (u32 k = 0; k < width * height; ++k)
        map->writeRange(k * bits, bits, k < 7 ? 700 : k * 61);
    ASSERT_TRUE(RLEUtil::saveBRLE("memory/map.brle", *map, width, height, bits));

    std::vector<u8> code;
    ASSERT_TRUE(RLEUtil::encode(*map, width * height, bits, code));
    const std::string& file = files()["memory/map.brle"];
    EXPECT_EQ(file, header("BRLE", 1, width, height, 2, static_cast<u32>(code.size())) +
                        std::string(code.begin(), code.end()));

    std::unique_ptr<BitVector> loaded;
    u32 w = 0, h = 0, charWidth = 0;
    ASSERT_TRUE(load("memory/map.brle", bits, loaded, w, h, charWidth));
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(charWidth, 2u);
    ASSERT_EQ(loaded->getNumBits(), map->getNumBits());
    EXPECT_EQ(std::memcmp(loaded->getData(), map->getData(), map->getNumBytes()), 0);
}

TEST_F(BrleFileTest, EmptyMapHasNoCode) {
    const auto map = BitVector::create(0);
    ASSERT_TRUE(RLEUtil::saveBRLE("memory/empty.brle", *map, 0, 7, 4));
    EXPECT_EQ(files()["memory/empty.brle"], header("BRLE", 1, 0, 7, 1, 0));
    std::unique_ptr<BitVector> loaded;
    u32 w, h, c;
    ASSERT_TRUE(load("memory/empty.brle", 4, loaded, w, h, c));
    EXPECT_EQ(loaded->getNumBits(), 0u);
}

// A char-width-1 file in a 12-bit map: the high four bits of every value stay 0.
TEST_F(BrleFileTest, ByteFileLoadsIntoAWiderMap) {
    // A pair of 0xFF with one repeat, then 0x81, gives the four values of the 2 x 2 map.
    const std::string code = {'\xFF', '\xFF', '\x01', '\x81'};
    files()["memory/bytes.brle"] = header("BRLE", 1, 2, 2, 1, 4) + code;
    std::unique_ptr<BitVector> loaded;
    u32 w, h, c;
    ASSERT_TRUE(load("memory/bytes.brle", 12, loaded, w, h, c));
    EXPECT_EQ(c, 1u);
    for (u32 k = 0; k < 3; ++k)
        EXPECT_EQ(loaded->readRange(k * 12, 12), 0xFFu);
    EXPECT_EQ(loaded->readRange(36, 12), 0x81u);
}

struct RefusedFile {
    const char* name;
    std::string bytes;
    // False for files that are not recognised (wrong magic or version, or shorter than the
    // header), which are refused without an error. Recognised files with bad contents log one.
    bool logsError;
};

// Files that must not load leave every output as it was.
TEST_F(BrleFileTest, DamagedFilesAreRefused) {
    const std::string good = header("BRLE", 1, 4, 1, 1, 3) + std::string{7, 7, 2};
    // Three code bytes reach 2 + 255 = 257 values at most, so they can't fill 100 x 100, let alone
    // the huge size. In the last case 7, 7, 2 makes four values for a map of two.
    const RefusedFile cases[] = {
        {"version 2", header("BRLE", 2, 4, 1, 1, 3) + std::string{7, 7, 2}, false},
        {"magic B", header("XRLE", 1, 4, 1, 1, 3) + std::string{7, 7, 2}, false},
        {"magic R", header("BXLE", 1, 4, 1, 1, 3) + std::string{7, 7, 2}, false},
        {"magic L", header("BRXE", 1, 4, 1, 1, 3) + std::string{7, 7, 2}, false},
        {"magic E", header("BRLX", 1, 4, 1, 1, 3) + std::string{7, 7, 2}, false},
        {"20 bytes", header("BRLE", 1, 0, 0, 1, 0).substr(0, 20), false},
        {"char width 3", header("BRLE", 1, 4, 1, 3, 3) + std::string{7, 7, 2}, true},
        {"char width 0", header("BRLE", 1, 4, 1, 0, 3) + std::string{7, 7, 2}, true},
        {"truncated code", good.substr(0, good.size() - 1), true},
        {"data size beyond the file", header("BRLE", 1, 4, 1, 1, 0xFFFFFFFF) + "\7", true},
        {"huge size, little code", header("BRLE", 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, 3) + "\7\7\2",
         true},
        {"more size than the code can fill", header("BRLE", 1, 100, 100, 1, 3) + "\7\7\2", true},
        {"code for more values than the size", header("BRLE", 1, 2, 1, 1, 3) + "\7\7\2", true},
    };
    for (const RefusedFile& c : cases) {
        SCOPED_TRACE(c.name);
        files()["memory/bad.brle"] = c.bytes;
        RecordingLogSink log;
        std::unique_ptr<BitVector> loaded;
        // No header below holds these start values, so a write to an output shows even when the
        // load is refused.
        u32 w = 11, h = 12, charWidth = 13;
        EXPECT_FALSE(load("memory/bad.brle", 8, loaded, w, h, charWidth));
        EXPECT_EQ(loaded, nullptr);
        EXPECT_EQ(w, 11u);
        EXPECT_EQ(h, 12u);
        EXPECT_EQ(charWidth, 13u);
        EXPECT_EQ(log.joined().rfind("Error", 0) == 0, c.logsError) << log.joined();
    }
    files()["memory/good.brle"] = good;
    std::unique_ptr<BitVector> loaded;
    u32 w, h, charWidth;
    EXPECT_TRUE(load("memory/good.brle", 8, loaded, w, h, charWidth));
    EXPECT_FALSE(load("memory/missing.brle", 8, loaded, w, h, charWidth));
    EXPECT_FALSE(load("memory/good.brle", 17, loaded, w, h, charWidth));
    EXPECT_FALSE(load("memory/good.brle", 0, loaded, w, h, charWidth));
}

// A save that fails keeps the previous file whole and reports the failure.
TEST_F(BrleFileTest, FailedSavesReportAndKeepTheOldFile) {
    const auto map = BitVector::create(64 * 8);
    files()["memory/keep.brle"] = "old";
    // The 64 zeros encode to 0, 0, 62, so the file needs 21 + 3 = 24 bytes and a limit of 10 is
    // too low for it.
    MemoryFileLoader::global().writeLimit = 10;
    EXPECT_FALSE(RLEUtil::saveBRLE("memory/keep.brle", *map, 8, 8, 8));
    MemoryFileLoader::global().writeLimit = std::string::npos;
    MemoryFileLoader::global().failClose = true;
    EXPECT_FALSE(RLEUtil::saveBRLE("memory/keep.brle", *map, 8, 8, 8));
    // The checks above are EXPECT and not ASSERT, so a failed one still gets here and the global
    // loader is restored.
    MemoryFileLoader::global().failClose = false;
    EXPECT_EQ(files()["memory/keep.brle"], "old");

    RecordingLogSink log;
    EXPECT_FALSE(RLEUtil::saveBRLE("memory/keep.brle", *map, 8, 8, 17));
    // 9 * 8 values of 8 bits need 576 bits, more than the 512 in the map.
    EXPECT_FALSE(RLEUtil::saveBRLE("memory/keep.brle", *map, 9, 8, 8));
    EXPECT_EQ(files()["memory/keep.brle"], "old");
    EXPECT_EQ(log.joined().rfind("Error: ", 0), 0u);
}

} // namespace
