#include "base/image/ImageScale.h"
#include "base/image/ImageScaler.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Sizes {
    u32 width, height, toWidth, toHeight;
};

// Rows asked for one at a time, in rising or falling order, or in uneven bands, from one
// scaler that keeps its blended rows between calls: the bytes of scaling the whole image at
// once.
TEST(ImageScalerTest, RowsInAnyOrderEqualTheWholeImage) {
    const Sizes sizes[] = {{7, 5, 29, 23}, {33, 40, 9, 11}, {16, 16, 16, 16}, {1, 9, 4, 2}};
    unsigned seed = 11;
    for (const Sizes& size : sizes)
        for (const u32 channels : {1u, 3u, 4u, 2u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << size.width << "x"
                                            << size.height << " to " << size.toWidth << "x"
                                            << size.toHeight);
            const std::vector<u8> source =
                randomBytes(size_t{size.width} * size.height * channels, seed++);
            const size_t rowBytes = size_t{size.toWidth} * channels;
            std::vector<u8> whole(rowBytes * size.toHeight);
            scaleImage(source.data(), size.width, size.height, channels, whole.data(),
                       size.toWidth, size.toHeight, 0);
            ImageScaler scaler(size.width, size.height, channels, size.toWidth, size.toHeight);
            std::vector<u8> rows(whole.size());
            for (u32 r = 0; r < size.toHeight; ++r)
                scaler.scaleRows(source.data(), &rows[r * rowBytes], 0, r, 1);
            EXPECT_EQ(rows, whole) << "rising";
            rows.assign(rows.size(), 0);
            for (u32 r = size.toHeight; r-- > 0;)
                scaler.scaleRows(source.data(), &rows[r * rowBytes], 0, r, 1);
            EXPECT_EQ(rows, whole) << "falling";
            rows.assign(rows.size(), 0);
            for (u32 first = 0, band = 1; first < size.toHeight; first += band++)
                scaler.scaleRows(source.data(), &rows[first * rowBytes], 0, first, band);
            EXPECT_EQ(rows, whole) << "bands";
        }
}

// Copies share the column table but keep their own rows: two images scaled a row at a time,
// in turns, each by its own copy, and by one scaler that switches between them.
TEST(ImageScalerTest, CopiesAndSwitchedSourcesKeepTheirOwnRows) {
    const std::vector<u8> first = randomBytes(12 * 10, 1);
    const std::vector<u8> second = randomBytes(12 * 10, 2);
    std::vector<u8> expectedFirst(30 * 27), expectedSecond(30 * 27);
    scaleImage(first.data(), 12, 10, 1, expectedFirst.data(), 30, 27, 0);
    scaleImage(second.data(), 12, 10, 1, expectedSecond.data(), 30, 27, 0);
    const ImageScaler original(12, 10, 1, 30, 27);
    ImageScaler copies[2] = {original, original};
    ImageScaler shared = original;
    std::vector<u8> outFirst(expectedFirst.size()), outSecond(expectedSecond.size());
    std::vector<u8> sharedFirst(expectedFirst.size()), sharedSecond(expectedSecond.size());
    for (u32 r = 0; r < 27; ++r) {
        copies[0].scaleRows(first.data(), &outFirst[r * 30], 0, r, 1);
        copies[1].scaleRows(second.data(), &outSecond[r * 30], 0, r, 1);
        shared.scaleRows(first.data(), &sharedFirst[r * 30], 0, r, 1);
        shared.scaleRows(second.data(), &sharedSecond[r * 30], 0, r, 1);
    }
    EXPECT_EQ(outFirst, expectedFirst);
    EXPECT_EQ(outSecond, expectedSecond);
    EXPECT_EQ(sharedFirst, expectedFirst);
    EXPECT_EQ(sharedSecond, expectedSecond);
}

} // namespace
