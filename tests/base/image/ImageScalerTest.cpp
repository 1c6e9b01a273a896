#include "base/image/ImageScale.h"
#include "base/image/ImageScaler.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

struct Sizes {
    u32 width, height, toWidth, toHeight;
};

// Rows asked for one at a time, in rising or falling order, or in uneven bands, from one
// scaler that keeps its blended rows between calls: the bytes of scaling the whole image at
// once.
TEST(ImageScalerTest, RowsInAnyOrderEqualTheWholeImage) {
    // The last: rows wider than the stretch blended down at a time, and more rows sampling the
    // same two source rows than are blended together.
    const Sizes sizes[] = {
        {7, 5, 29, 23}, {33, 40, 9, 11}, {16, 16, 16, 16}, {1, 9, 4, 2}, {3, 2, 700, 40}};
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
            // Bands into rows further apart than their bytes.
            const size_t pitch = rowBytes + 5;
            std::vector<u8> spaced(pitch * size.toHeight);
            for (u32 first = 0, band = 1; first < size.toHeight; first += band, band += 3)
                scaler.scaleRows(source.data(), &spaced[first * pitch], static_cast<u32>(pitch),
                                 first, band);
            rows.assign(rows.size(), 0);
            for (u32 r = 0; r < size.toHeight; ++r)
                std::copy_n(&spaced[r * pitch], rowBytes, &rows[r * rowBytes]);
            EXPECT_EQ(rows, whole) << "spaced bands";
        }
}

// The resampling written out per destination pixel: 16.16 positions at the pixel centres (a
// 64-bit step from one to the next), moved back half a source pixel, 12-bit weights, and the
// four neighbours blended across and then down with rounding.
std::vector<u8> plainScale(const std::vector<u8>& source, const Sizes& size, u32 channels) {
    const auto samples = [](u32 from, u32 to) {
        const u64 step = static_cast<u64>((static_cast<unsigned __int128>(from) << 48) / to);
        std::vector<std::array<u32, 3>> out; // index, next index, weight of the next
        for (u64 i = 0, position = step / 2 - 1; i < to; ++i, position += step) {
            const u32 fixed = static_cast<u32>(position >> 36);
            const u32 s = fixed > 2048 ? fixed - 2048 : 0;
            const u32 i0 = std::min(s >> 12, from - 1);
            out.push_back({i0, std::min(i0 + 1, from - 1), s & 4095});
        }
        return out;
    };
    const auto xs = samples(size.width, size.toWidth);
    const auto ys = samples(size.height, size.toHeight);
    std::vector<u8> out;
    for (const auto& y : ys)
        for (const auto& x : xs)
            for (u32 c = 0; c < channels; ++c) {
                const auto at = [&](u32 row, u32 column) -> u32 {
                    return source[(size_t{row} * size.width + column) * channels + c];
                };
                const u32 top = at(y[0], x[0]) * (4096 - x[2]) + at(y[0], x[1]) * x[2];
                const u32 bottom = at(y[1], x[0]) * (4096 - x[2]) + at(y[1], x[1]) * x[2];
                out.push_back(
                    static_cast<u8>((top * (4096 - y[2]) + bottom * y[2] + (1u << 23)) >> 24));
            }
    return out;
}

// Enlarged, kept and slightly shrunk, over rows of one or several 64-column groups and a part
// group, one and three channels: the bytes of the plain resampling.
TEST(ImageScalerTest, RowsEqualThePlainResampling) {
    const Sizes sizes[] = {{37, 5, 300, 7}, {100, 3, 129, 4}, {512, 2, 4096, 3}, {1, 1, 70, 2},
                           {64, 4, 64, 4},  {65, 2, 64, 3},   {200, 3, 13, 2}};
    unsigned seed = 5;
    for (const Sizes& size : sizes)
        for (const u32 channels : {1u, 3u}) {
            SCOPED_TRACE(testing::Message()
                         << channels << " channels, " << size.width << "x" << size.height << " to "
                         << size.toWidth << "x" << size.toHeight);
            std::vector<u8> source =
                randomBytes(size_t{size.width} * size.height * channels, seed++);
            source[0] = 255; // the extremes, where the products are largest
            source.back() = 0;
            std::vector<u8> scaled(size_t{size.toWidth} * size.toHeight * channels);
            scaleImage(source.data(), size.width, size.height, channels, scaled.data(),
                       size.toWidth, size.toHeight, 0);
            EXPECT_EQ(scaled, plainScale(source, size, channels));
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
