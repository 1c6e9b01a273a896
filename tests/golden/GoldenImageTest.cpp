// The golden-image comparison itself, on images ImageMagick draws: equal images pass,
// differences within the tolerance pass, others fail and keep the actual and difference
// images.

#include "golden/GoldenImage.h"

#include <gtest/gtest.h>

namespace {

TEST(GoldenImageTest, CountsPixelsBeyondTheFuzzAndKeepsWhatFailed) {
    if (runCommand("command -v compare").exitCode != 0) GTEST_SKIP() << "ImageMagick is missing";
    ScratchFolder scratch;
    unsetenv("BK_GOLDEN_REGENERATE");
    setenv("BK_GOLDEN_OUTPUT", scratch.file("").c_str(), 1);
    setenv("BK_GOLDEN_DIR", scratch.file("").c_str(), 1);
    // The reference: black, 16 x 8, as the window's read-back makes it.
    std::vector<unsigned char> black(16 * 8 * 3, 0);
    const std::string reference = scratch.file("golden-self-check.png");
    ASSERT_TRUE(writeReadbackPng(black, 16, 8, reference));
    const struct {
        const char* what;
        const char* draw; // ImageMagick drawing on the black image
        GoldenTolerance tolerance;
        bool matched;
    } cases[] = {
        {"equal", "", {}, true},
        {"within the fuzz", "-fill \"rgb(2,2,2)\" -draw \"point 3,3\"", {1, 0}, true},
        {"two pixels allowed", "-fill red -draw \"point 3,3\" -draw \"point 5,1\"", {1, 2}, true},
        {"three pixels, two allowed",
         "-fill red -draw \"point 3,3\" -draw \"point 5,1\" -draw \"point 0,7\"",
         {1, 2},
         false},
        {"another size", "-extent 16x9", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string actual = scratch.file("actual.png");
        ASSERT_EQ(runCommand("convert " + reference + " " + c.draw + " " + actual).exitCode, 0);
        const GoldenResult result = compareWithGolden("golden-self-check", actual, c.tolerance);
        EXPECT_EQ(result.matched, c.matched) << result.message;
        EXPECT_EQ(std::filesystem::exists(scratch.file("golden-self-check-actual.png")),
                  !c.matched);
        std::filesystem::remove(scratch.file("golden-self-check-actual.png"));
    }
    unsetenv("BK_GOLDEN_OUTPUT");
    unsetenv("BK_GOLDEN_DIR");
}

} // namespace
