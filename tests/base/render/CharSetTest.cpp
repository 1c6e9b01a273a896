/*
 * Checks how a short specification string becomes a set of byte values. Each set is turned back
 * into a string in ascending byte order and compared, while a log sink created first collects the
 * complaints.
 */
#include "base/render/CharSet.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string members(const CharSet& set) {
    std::string text;
    // The counter is wider than a byte; a u8 would wrap from 255 to 0 and never end the loop.
    for (u32 c = 0; c < 256; ++c)
        if (set.contains(static_cast<u8>(c))) text += static_cast<char>(c);
    return text;
}

} // namespace

TEST(CharSetTest, BuildsFromCharactersRangesAndClassCodes) {
    RecordingLogSink log;
    EXPECT_EQ(members(buildCharSet("a-dz")), "abcdz");
    EXPECT_EQ(members(buildCharSet("d-a")), "-ad"); // a range must not run backwards
    EXPECT_EQ(members(buildCharSet("\x07_")), "0123456789_");
    EXPECT_EQ(members(buildCharSet("\x01\x0a")), "\t\n ");
    EXPECT_EQ(members(buildCharSet("\x03")), "\t\n ");
    EXPECT_EQ(members(getBracketCharSet()), "()[]{}");
    EXPECT_EQ(members(getOperatorCharSet()), "!#%&*+-./:<=>?@\\^`|~");
    EXPECT_EQ(members(getIdentifierCharSet()).size(), 63u);
    EXPECT_EQ(log.joined(), "");
}

TEST(CharSetTest, CodesWithoutAClassEndTheBuild) {
    RecordingLogSink log;
    // The build stops at the bad code but keeps what came before it, so y and z are missing.
    EXPECT_EQ(members(buildCharSet("ab\x02yz")), "ab");
    EXPECT_EQ(members(buildCharSet("a\x87z")), "a");
    EXPECT_EQ(log.joined(),
              "Preprocessor:: Special sequence not allowed in charset specifications\n"
              "Preprocessor:: Negated special sequences not allowed in charset specifications\n");
}
