/*
 * Checks the entry points that work on whole image files: kind detection from the leading bytes,
 * loading into an ImageDesc, saving by file name, and bilinear scaling. The load and save tests
 * call useDiskFiles first and work in a ScratchFolder, with source pictures converted by
 * ImageMagick. Scaling is checked on small rows worked out by hand and then against
 * referenceScale, a plain integer version of the same rule that must agree byte for byte.
 */
#include "base/image/ImageFile.h"
#include "base/image/ImageScale.h"

#include "ImageTestSupport.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<u8> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Places the FF D8 start at offset and the JFIF tag six bytes after it, with zeros elsewhere. The
// vector must hold at least offset + 10 bytes.
std::vector<u8> jfifAt(size_t offset, size_t size = 40) {
    std::vector<u8> bytes(size, 0);
    bytes[offset] = 0xFF;
    bytes[offset + 1] = 0xD8;
    std::memcpy(&bytes[offset + 6], "JFIF", 4);
    return bytes;
}

TEST(ImageFileTest, DetectsKindsByTheirFirstBytes) {
    std::vector<u8> dds = bytesOf("DDS ");
    // The rest of the header is zero, so these cases show that detection needs the magic and 128
    // bytes but no valid header fields.
    dds.resize(128);
    std::vector<u8> shortDds = dds;
    shortDds.resize(127);
    const std::vector<u8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> exif = jfifAt(0);
    std::memcpy(&exif[6], "Exif", 4);
    // The real start and its tag sit at 5 and 11. The earlier FF D8 placed at 1 has only zeros
    // where its tag should be, and the search must not go on to the second one.
    std::vector<u8> twoStarts = jfifAt(5); // the first FF D8 decides
    twoStarts[1] = 0xFF;
    twoStarts[2] = 0xD8;
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        ImageFileKind kind;
    } const cases[] = {
        {"dds", dds, ImageFileDds},
        {"127-byte dds", shortDds, ImageFileUnknown},
        {"png", png, ImageFilePng},
        {"7-byte png", {png.begin(), png.end() - 1}, ImageFileUnknown},
        {"jfif", jfifAt(0), ImageFileJpeg},
        {"jfif after junk", jfifAt(15), ImageFileJpeg},
        {"start at 16", jfifAt(16), ImageFileUnknown},
        {"25 bytes", jfifAt(0, 25), ImageFileUnknown},
        {"exif only", exif, ImageFileUnknown},
        {"second start", twoStarts, ImageFileUnknown},
        {"text", bytesOf("plain text, nothing more to it"), ImageFileUnknown},
    };
    // The cases mark the limits: a JPEG start may lie at offset 15 but not 16, and a PNG needs all
    // 8 signature bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.kind, detectImageFileKind(c.bytes.data(), static_cast<u32>(c.bytes.size())));
    }
}

TEST(ImageFileTest, LoadImageFillsTheRecordOrZeroesIt) {
    useDiskFiles();
    ScratchFolder folder;
    const std::string pam = folder.file("src.pam"), png = folder.file("a.png");
    writeRandomPam(pam, 6, 4, 4, 8, 3);
    ASSERT_EQ(0, runCommand("/usr/bin/convert " + pam + " PNG32:" + png).exitCode);

    const ImageDesc desc = loadImage(png.c_str(), 1, 2); // the skip count is for DDS only
    ASSERT_TRUE(desc.valid);
    EXPECT_EQ(6u, desc.width);
    EXPECT_EQ(4u, desc.height);
    EXPECT_EQ(4u, desc.channels);
    EXPECT_EQ(5u, desc.layout);
    EXPECT_EQ(1u, desc.bytesPerChannel);
    EXPECT_EQ(0u, desc.numMipMaps);
    EXPECT_EQ(0u, desc.textureType);
    // The flag 1 given to loadImage turns the picture upside down, so the reference rows of 6 * 4
    // bytes are reversed before the comparison.
    const std::vector<u8> expected = reversedRows(imageMagickRgba(png), 6 * 4);
    EXPECT_EQ(expected, std::vector<u8>(desc.data, desc.data + expected.size()));
    // The descriptor is copied to the heap for this call. The copy shares its data pointer with
    // desc, so desc.data must not be used afterwards.
    deleteImageData(new ImageDesc(desc));

    // An Exif-only JPEG, an unknown kind and a missing file all fail silently.
    std::vector<u8> exif = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0};
    exif.resize(64, 0);
    writeBinaryFile(folder.file("exif.jpg"), exif);
    writeBinaryFile(folder.file("text.png"), bytesOf("no picture here"));
    // The sink is created before the loop and read after it, so a single message from any of the
    // three loads would fail the test.
    RecordingLogSink log;
    for (const std::string& name :
         {folder.file("exif.jpg"), folder.file("text.png"), folder.file("missing.png")}) {
        SCOPED_TRACE(name);
        const ImageDesc failed = loadImage(name.c_str(), 0, 0);
        EXPECT_FALSE(failed.valid);
        EXPECT_EQ(nullptr, failed.data);
        EXPECT_EQ(0u, failed.width + failed.height + failed.channels + failed.layout +
                          failed.bytesPerChannel + failed.numMipMaps + failed.textureType);
    }
    EXPECT_EQ("", log.joined());
}

TEST(ImageFileTest, LoadImageHonoursTheSkipCountForDds) {
    useDiskFiles();
    ScratchFolder folder;
    const std::string pam = folder.file("src.pam"), dds = folder.file("a.dds");
    writeRandomPam(pam, 16, 16, 4, 8, 9);
    ASSERT_EQ(
        0, runCommand("/usr/bin/convert " + pam + " -define dds:compression=dxt5 " + dds).exitCode);
    const ImageDesc desc = loadImage(dds.c_str(), 0, 2);
    ASSERT_TRUE(desc.valid);
    EXPECT_EQ(4u, desc.width);
    EXPECT_EQ(4u, desc.height);
    EXPECT_EQ(2u, desc.numMipMaps);
    EXPECT_EQ(9u, desc.layout);
    const std::vector<u8> file = readBinaryFile(dds);
    // DXT5 takes 16 bytes per block, so 16 x 16 is 256 bytes and 8 x 8 is 64; both are skipped
    // after the header. The 4 x 4, 2 x 2 and 1 x 1 levels that remain take one block each.
    EXPECT_EQ(0, std::memcmp(file.data() + 128 + 256 + 64, desc.data, 16 + 16 + 16));
    // The descriptor is a local value here, so only its pixel buffer is released.
    std::free(desc.data);
}

TEST(ImageFileTest, SaveChoosesTheFormatByName) {
    useDiskFiles();
    ScratchFolder folder;
    std::vector<u8> samples = randomBytes(4 * 4 * 3, 8);
    RawImage image;
    image.width = image.height = 4;
    image.channels = 3;
    image.bytesPerChannel = 1;
    image.layout = 3;
    // The image only points at samples, which must outlive every save below.
    image.data = samples.data();
    image.dataSize = static_cast<u32>(samples.size());
    struct Case {
        const char* name;
        bool saved;
        ImageFileKind kind;
        const char* message;
    } const cases[] = {
        {"shot.PNG", true, ImageFilePng, ""},
        {"shot.Jpg", true, ImageFileJpeg, ""},
        {"shot.png.jpg", true, ImageFilePng, ""},
        {"shot.dds", false, ImageFileUnknown, ""},
        {"shot.bmp", false, ImageFileUnknown,
         "Error: Can't save image file '{}'. Format not supported\n"},
    };
    // Extensions match in either case, and a name holding both .png and .jpg is saved as PNG. A
    // .dds name fails without a message, while .bmp logs one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        RecordingLogSink log;
        EXPECT_EQ(c.saved, saveImageFile(path.c_str(), image));
        std::string message = c.message;
        // Only the .bmp message has a placeholder; the empty ones must pass through unchanged, as
        // replace would throw on a position that was not found.
        if (const size_t at = message.find("{}"); at != std::string::npos)
            message.replace(at, 2, path);
        EXPECT_EQ(message, log.joined());
        const std::vector<u8> file = readBinaryFile(path);
        if (c.saved)
            EXPECT_EQ(c.kind, detectImageFileKind(file.data(), static_cast<u32>(file.size())));
        else
            EXPECT_TRUE(file.empty());
    }
}

TEST(ImageFileTest, ScaleImageBilinear) {
    const u8 pair[] = {0, 255};
    u8 four[4] = {};
    // Pixel centres are aligned, so the four samples fall at -0.25, 0.25, 0.75 and 1.25. The outer
    // ones clamp to the ends, and the inner ones give 63.75 and 191.25, rounded to 64 and 191. The
    // last argument 0 means tightly packed rows.
    scaleImage(pair, 2, 1, 1, four, 4, 1, 0);
    EXPECT_EQ((std::vector<u8>{0, 64, 191, 255}), std::vector<u8>(four, four + 4));

    const u8 ramp[] = {0, 100, 200, 255};
    u8 two[2] = {};
    scaleImage(ramp, 4, 1, 1, two, 2, 1, 0);
    // The second sample lies a hair below the midpoint of 200 and 255: its fraction is 2047 of
    // 4096, which gives 227.49 and so 227 rather than 228.
    EXPECT_EQ((std::vector<u8>{50, 227}), std::vector<u8>(two, two + 2));

    // Same size is an exact copy; a destination pitch leaves the padding alone.
    const std::vector<u8> source = randomBytes(5 * 3 * 3, 4);
    // Each row has 15 pixel bytes and 2 spare ones. The fill value 0xAB shows whether the spare
    // bytes were written.
    std::vector<u8> padded(3 * 17, 0xAB);
    scaleImage(source.data(), 5, 3, 3, padded.data(), 5, 3, 17);
    for (u32 row = 0; row < 3; ++row) {
        EXPECT_EQ(std::vector<u8>(source.begin() + row * 15, source.begin() + row * 15 + 15),
                  std::vector<u8>(padded.begin() + row * 17, padded.begin() + row * 17 + 15));
        EXPECT_EQ(0xAB, padded[row * 17 + 15]);
        EXPECT_EQ(0xAB, padded[row * 17 + 16]);
    }
}

// The bilinear rule one destination byte at a time: 16.16 positions stepped from half a
// step, shifted back half a texel, 12-bit fractions, four weights summed and rounded.
std::vector<u8> referenceScale(const std::vector<u8>& source, u32 width, u32 height,
                               u32 channels, u32 toWidth, u32 toHeight) {
    auto step = [](u32 from, u32 to) {
        // The step carries 48 fraction bits. The 128-bit type keeps the shift from losing high
        // bits once a size reaches 65536.
        return static_cast<u64>((static_cast<unsigned __int128>(from) << 48) / to);
    };
    auto sample = [](u64 position, u32 size, u32& i0, u32& i1, u64& fraction) {
        // Dropping 32 and then 4 bits leaves 12 fraction bits, in which 2048 is half a texel.
        // Positions before the first texel centre clamp to 0.
        u32 s = static_cast<u32>(position >> 32) >> 4;
        s = s > 2048 ? s - 2048 : 0;
        i0 = std::min(s >> 12, size - 1);
        // At the far edge both indices name the same texel, so the fraction no longer matters
        // there and nothing is read past the end.
        i1 = std::min(i0 + 1, size - 1);
        fraction = s & 4095;
    };
    std::vector<u8> out;
    for (u32 row = 0; row < toHeight; ++row) {
        u32 z0, z1;
        u64 fz;
        // The 1 taken off places samples just below exact midpoints. At equal sizes the second
        // sample gets index 0 with fraction 4095, and rounding still returns texel 1 exactly.
        sample(step(height, toHeight) / 2 - 1 + row * step(height, toHeight), height, z0, z1, fz);
        for (u32 column = 0; column < toWidth; ++column) {
            u32 x0, x1;
            u64 fx;
            sample(step(width, toWidth) / 2 - 1 + column * step(width, toWidth), width, x0, x1, fx);
            for (u32 c = 0; c < channels; ++c) {
                auto at = [&](u32 x, u32 z) { return u64{source[(z * width + x) * channels + c]}; };
                // The four weights add up to 4096 * 4096 = 2^24, so adding 2^23 before the shift
                // by 24 rounds to the nearest value and the result stays within 0 to 255.
                const u64 sum = at(x0, z0) * (4096 - fx) * (4096 - fz) + at(x1, z0) * fx * (4096 - fz) +
                                at(x0, z1) * (4096 - fx) * fz + at(x1, z1) * fx * fz + (u64{1} << 23);
                out.push_back(static_cast<u8>(sum >> 24));
            }
        }
    }
    return out;
}

TEST(ImageFileTest, ScaleImageMatchesTheRuleForEveryChannelCount) {
    struct Size {
        u32 width, height, toWidth, toHeight;
    };
    // The sizes mix shrinking and growing, also in opposite directions on the two axes, with a
    // single texel and an unchanged size among them.
    const Size sizes[] = {{34, 34, 32, 32}, {10, 6, 3, 17}, {1, 1, 5, 2}, {7, 9, 7, 9}, {300, 2, 129, 3},
                          {400, 3, 17, 2}, {3, 2, 70, 3}};
    u32 seed = 1;
    for (const u32 channels : {1u, 2u, 3u, 4u, 5u})
        for (const Size& size : sizes) {
            const std::vector<u8> source =
                randomBytes(size_t{size.width} * size.height * channels, seed++);
            std::vector<u8> scaled(size_t{size.toWidth} * size.toHeight * channels);
            scaleImage(source.data(), size.width, size.height, channels, scaled.data(), size.toWidth,
                       size.toHeight, 0);
            EXPECT_EQ(scaled, referenceScale(source, size.width, size.height, channels,
                                             size.toWidth, size.toHeight))
                << channels << " channels, " << size.width << "x" << size.height << " to "
                << size.toWidth << "x" << size.toHeight;
        }
}

} // namespace
