/*
 * Checks readDdsImage on files from real texture tools and on headers built by hand. makeDds turns
 * a DdsHeader into a file in memory, and read passes the bytes to the reader under the name that
 * the expected log messages quote. For tool files, levelSpans finds each mipmap level and
 * levelAsRgba decodes it, so stored bytes, pixels and flipped rows can all be compared. The
 * remaining tests cover level skipping, cube maps, grey with alpha, and the message and null data
 * expected when a file is refused.
 */
#include "base/image/DdsImage.h"
#include "base/image/ImageFile.h"
#include "base/image/PixelFormat.h"

#include "ImageTestSupport.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Packs four characters with the first in the lowest byte, so that writing the value little-endian
// restores the text: "DXT1" becomes 0x31545844. The text must have at least four characters. The
// u8 casts keep a negative char from spreading its sign bits.
constexpr u32 fourCC(const char* text) {
    return u32(u8(text[0])) | u32(u8(text[1])) << 8 | u32(u8(text[2])) << 16 |
           u32(u8(text[3])) << 24;
}

// The defaults describe a 4 x 4 DXT1 image with a single level, which needs one block of 8 bytes.
// Tests change just the fields they are about.
struct DdsHeader {
    u32 width = 4, height = 4, mipMaps = 0, caps = 0x1000, caps2 = 0;
    // The member hides the function of the same name inside the struct, so the call needs the
    // leading colons.
    u32 pixelFlags = 0x4, fourCC = ::fourCC("DXT1"), bits = 0;
    u32 redMask = 0, blueMask = 0, alphaMask = 0;
};

// A DDS file with the given header fields followed by dataSize bytes of counting data.
std::vector<u8> makeDds(const DdsHeader& h, size_t dataSize) {
    // The 128 bytes are the 4-byte magic and the 124-byte header. The vector starts zeroed, so
    // header fields that are not written below stay 0.
    std::vector<u8> file(128 + dataSize);
    // Writes byte by byte, lowest first, so the file layout does not depend on the byte order of
    // the machine running the test.
    const auto put = [&](size_t offset, u32 v) {
        for (int i = 0; i < 4; ++i)
            file[offset + i] = static_cast<u8>(v >> (8 * i));
    };
    std::memcpy(file.data(), "DDS ", 4);
    put(4, 124);
    put(12, h.height);
    put(16, h.width);
    put(28, h.mipMaps);
    put(76, 32);
    put(80, h.pixelFlags);
    put(84, h.fourCC);
    put(88, h.bits);
    put(92, h.redMask);
    put(100, h.blueMask);
    put(104, h.alphaMask);
    put(108, h.caps);
    put(112, h.caps2);
    for (size_t i = 0; i < dataSize; ++i)
        file[128 + i] = static_cast<u8>(i * 7 + 3);
    return file;
}

bool read(const std::vector<u8>& file, OwnedImage& out, u32 skip = 0) {
    return readDdsImage("t.dds", file.data(), static_cast<u32>(file.size()), out.image, skip);
}

// Maps the layout numbers of the images whose levels are measured here to a format for size
// computation. Any other number falls through to DXT5, so layouts such as 2 must not be passed.
PixelFormat levelFormat(u32 layout) {
    switch (layout) {
    case 4:
        return PF_BYTE_BGR24;
    case 6:
        return PF_BYTE_BGRA32;
    case 7:
        return PF_DXT1;
    case 8:
        return PF_DXT3;
    default:
        return PF_DXT5;
    }
}

// The byte offsets and sizes of the levels of one face.
std::vector<std::pair<u32, u32>> levelSpans(const RawImage& image) {
    std::vector<std::pair<u32, u32>> spans;
    u32 w = image.width, h = image.height, offset = 0;
    // numMipMaps counts the levels below the top one, hence the inclusive bound. A 16 x 8 DXT1
    // image with numMipMaps 4 gives sizes 64, 16, 8, 8, 8 at offsets 0, 64, 80, 88, 96.
    for (u32 level = 0; level <= image.numMipMaps; ++level) {
        const u32 size = PixelFormatUtil::getMemorySize(levelFormat(image.layout), w, h, 1);
        spans.emplace_back(offset, size);
        offset += size;
        // Halving rounds down but stops at 1, so a non-square image keeps a side of 1 until the
        // other side gets there too.
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    return spans;
}

std::vector<u8> levelAsRgba(const RawImage& image, u32 level) {
    // A shallow copy: the view points into the pixels of image, which must stay alive during the
    // decode. The level must not exceed numMipMaps, as the span is looked up without a check.
    RawImage view = image;
    const auto span = levelSpans(image)[level];
    view.data = image.data + span.first;
    view.width = std::max(1u, image.width >> level);
    view.height = std::max(1u, image.height >> level);
    return topLevelAsRgba(view);
}

// One tool run and the header values expected from its output. A command may also name {odd}, the
// 13 x 10 picture, in place of {src}.
struct ToolCase {
    const char* name;
    const char* command; // {src} the source PNG, {out} the DDS
    u32 width, height, numMipMaps, channels, layout;
};

// DDS files written by ImageMagick and by the NVIDIA texture tools: the engine keeps the
// stored data as it is, so the blocks and sizes must match the file, and the pixels of
// every level (decoded independently) must match ImageMagick's decode.
TEST(DdsImageTest, FilesFromStandardToolsMatchTheirReferenceDecode) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string pam = folder.file("src.pam"), png = folder.file("src.png"),
                      odd = folder.file("odd.png");
    writeRandomPam(pam, 16, 8, 4, 8, 11);
    ASSERT_EQ(0, runCommand("/usr/bin/convert " + pam + " PNG32:" + png).exitCode);
    ASSERT_EQ(0, runCommand("/usr/bin/convert " + pam + " -resize 13x10! PNG32:" + odd).exitCode);

    // In the alpha case, printf writes the byte 5 at offset 80, where makeDds also puts the pixel
    // flags; conv=notrunc stops dd from cutting the file off after that byte.
    const ToolCase cases[] = {
        {"dxt1", "/usr/bin/convert {src} -alpha off -define dds:compression=dxt1 {out}", 16, 8, 4,
         3, 7},
        {"dxt1 odd size", "/usr/bin/convert {odd} -alpha off -define dds:compression=dxt1 {out}",
         13, 10, 0, 3, 7},
        // The tools leave the alpha-pixels flag off for DXT1 with punch-through alpha; files
        // from others carry it: set here on nvcompress's blocks.
        {"dxt1 with alpha",
         "nvcompress -alpha -bc1a {src} {out} && printf '\\005' | dd of={out} bs=1 seek=80 "
         "conv=notrunc",
         16, 8, 4, 4, 7},
        {"dxt3", "nvcompress -bc2 {src} {out}", 16, 8, 4, 4, 8},
        {"dxt5", "/usr/bin/convert {src} -define dds:compression=dxt5 {out}", 16, 8, 4, 4, 9},
        {"bgra", "/usr/bin/convert {src} -define dds:compression=none {out}", 16, 8, 4, 4, 6},
        {"bgr", "/usr/bin/convert {src} -alpha off -define dds:compression=none {out}", 16, 8, 4, 3,
         4},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dds = folder.file("out.dds");
        std::string command = c.command;
        // The first brace in every command opens the input placeholder, and all placeholders are 5
        // characters long. The output name can occur more than once, as in the alpha case, so the
        // loop below runs until none is left.
        command.replace(command.find('{'), 5,
                        command.find("{src}") != std::string::npos ? png : odd);
        for (size_t at; (at = command.find("{out}")) != std::string::npos;)
            command.replace(at, 5, dds);
        ASSERT_EQ(0, runCommand(command + " > /dev/null 2>&1").exitCode);
        const std::vector<u8> file = readBinaryFile(dds);

        OwnedImage plain, flipped(1);
        ASSERT_TRUE(read(file, plain));
        ASSERT_TRUE(read(file, flipped));
        const RawImage& image = plain.image;
        EXPECT_EQ(c.width, image.width);
        EXPECT_EQ(c.height, image.height);
        EXPECT_EQ(c.numMipMaps, image.numMipMaps);
        EXPECT_EQ(c.channels, image.channels);
        EXPECT_EQ(c.layout, image.layout);
        EXPECT_EQ(1u, image.bytesPerChannel);
        EXPECT_EQ(0u, image.textureType);
        // Everything after the 128-byte header must be kept. The size is asserted first because
        // memcmp reads that many bytes from both buffers.
        ASSERT_EQ(file.size() - 128, image.dataSize);
        EXPECT_EQ(0, std::memcmp(file.data() + 128, image.data, image.dataSize));
        EXPECT_EQ(imageMagickRgba(dds), topLevelAsRgba(image));

        // Block data flips exactly when the rows fill whole blocks (or one partial block).
        for (u32 level = 0; level <= image.numMipMaps; ++level) {
            SCOPED_TRACE(level);
            const u32 levelHeight = std::max(1u, image.height >> level);
            // Reversing rows inside blocks cannot move rows across a partly filled last block. The
            // 13 x 10 image is skipped here since 10 is above 4 and not a multiple of 4, while
            // level heights 8, 4, 2 and 1 are all compared.
            if (image.layout >= 7 && levelHeight > 4 && levelHeight % 4 != 0) continue;
            const u32 rowBytes = std::max(1u, image.width >> level) * 4;
            EXPECT_EQ(reversedRows(levelAsRgba(image, level), rowBytes),
                      levelAsRgba(flipped.image, level));
        }
    }
}

TEST(DdsImageTest, SkippingDropsTheLargestLevels) {
    // The published example: 256 x 256 DXT1, mipmap count 9 with the mipmap cap, skip 2.
    DdsHeader h;
    h.width = h.height = 256;
    h.mipMaps = 9;
    h.caps = 0x401008;
    // DXT1 uses 8 bytes per 4 x 4 block: 256 x 256 is 64 * 64 * 8 = 32768 bytes and 128 x 128 is
    // 8192. The kept levels run from 64 x 64 down to 1 x 1, where the last three take one block
    // each.
    const u32 top = 32768 + 8192, kept = 2048 + 512 + 128 + 32 + 8 + 8 + 8;
    const std::vector<u8> file = makeDds(h, top + kept);
    OwnedImage out;
    ASSERT_TRUE(read(file, out, 2));
    EXPECT_EQ(64u, out.image.width);
    EXPECT_EQ(64u, out.image.height);
    // Seven of the nine levels remain, and the count leaves out the top one.
    EXPECT_EQ(6u, out.image.numMipMaps);
    ASSERT_EQ(kept, out.image.dataSize);
    EXPECT_EQ(0, std::memcmp(file.data() + 128 + top, out.image.data, kept));

    // More levels to skip than the file has: nothing is skipped.
    OwnedImage all;
    // Skipping nine would use up every level, so the full image with its 8 smaller levels comes
    // back.
    ASSERT_TRUE(read(file, all, 9));
    EXPECT_EQ(256u, all.image.width);
    EXPECT_EQ(8u, all.image.numMipMaps);
}

TEST(DdsImageTest, CubeMapsKeepFaceOrderAndFlipTheOtherWay) {
    ScratchFolder folder;
    std::string faces;
    std::vector<std::vector<u8>> expected;
    for (int face = 0; face < 6; ++face) {
        const std::string pam = folder.file("f" + std::to_string(face) + ".pam");
        const std::string png = folder.file("f" + std::to_string(face) + ".png");
        // The last argument differs per face, so the faces get different pixels and a swapped
        // order would show.
        writeRandomPam(pam, 8, 8, 4, 8, 100 + face);
        ASSERT_EQ(0, runCommand("/usr/bin/convert " + pam + " PNG32:" + png).exitCode);
        expected.push_back(imageMagickRgba(png));
        faces += " " + png;
    }
    const std::string dds = folder.file("cube.dds");
    ASSERT_EQ(0,
              runCommand("nvassemble -cube" + faces + " -o " + dds + " > /dev/null 2>&1").exitCode);
    const std::vector<u8> file = readBinaryFile(dds);

    // The flag works in the opposite sense to the plain images above: here 1 keeps the stored rows
    // and 0 reverses them.
    OwnedImage asStored(1), flipped(0);
    ASSERT_TRUE(read(file, asStored));
    ASSERT_TRUE(read(file, flipped));
    EXPECT_EQ(1u, asStored.image.textureType);
    // Each face is 8 * 8 * 4 = 256 bytes. The exact total also shows that no mipmap levels lie
    // between the faces, which the face * 256 offsets below rely on.
    ASSERT_EQ(6u * 256, asStored.image.dataSize);
    EXPECT_EQ(0, std::memcmp(file.data() + 128, asStored.image.data, 6 * 256));
    for (u32 face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        RawImage view = asStored.image;
        view.data = asStored.image.data + face * 256;
        EXPECT_EQ(expected[face], topLevelAsRgba(view));
        // Only the data pointer moves to the flipped image; the view keeps the dimensions and
        // layout of the other one, which was read from the same file.
        view.data = flipped.image.data + face * 256;
        EXPECT_EQ(reversedRows(expected[face], 32), topLevelAsRgba(view));
    }
}

TEST(DdsImageTest, GreyAndAlphaIsReadAsTwoChannels) {
    DdsHeader h;
    h.width = 3;
    h.height = 2;
    h.pixelFlags = 0x1;
    h.fourCC = 0;
    h.bits = 16;
    // 3 x 2 pixels at 16 bits are 12 bytes, with no padding at the end of a row.
    const std::vector<u8> file = makeDds(h, 12);
    OwnedImage out;
    ASSERT_TRUE(read(file, out));
    EXPECT_EQ(2u, out.image.channels);
    EXPECT_EQ(2u, out.image.layout);
    ASSERT_EQ(12u, out.image.dataSize);
    EXPECT_EQ(0, std::memcmp(file.data() + 128, out.image.data, 12));
}

// A pixel format the reader must refuse. The message is compared whole, so its wording and final
// newline have to match the reader's output exactly.
struct FormatError {
    const char* name;
    u32 pixelFlags, fourCC, bits, alphaMask;
    const char* message;
};

TEST(DdsImageTest, UnsupportedPixelFormatsAreNamed) {
    const FormatError cases[] = {
        {"DXT2", 0x4, fourCC("DXT2"), 0, 0,
         "'t.dds' has an invalid dxt format, only DXT1, DXT3 and DXT5 are support.\n"},
        {"R5G6B5", 0x40, 0, 16, 0, "'t.dds' has unsupported pixel format DDS_R5G6B5\n"},
        {"X8R8G8B8", 0x40, 0, 32, 0, "'t.dds' has unsupported pixel format DDS_X8R8G8B8\n"},
        {"RGB8", 0x40, 0, 8, 0, "'t.dds' has unsupported pixel format (Unknow RGB format)\n"},
        {"A2R10G10B10", 0x41, 0, 32, 0xC0000000,
         "'t.dds' has unsupported pixel format DDS_A2R10G10B10\n"},
        {"A1R5G5B5", 0x41, 0, 16, 0x8000, "'t.dds' has unsupported pixel format DDS_A1R5G5B5\n"},
        {"A4R4G4B4", 0x41, 0, 16, 0xF000, "'t.dds' has unsupported pixel format DDS_A4R4G4B4\n"},
        {"RGBA24", 0x41, 0, 24, 0xFF, "'t.dds' has unsupported pixel format (unknown format)\n"},
        {"luminance", 0x20000, 0, 8, 0, "'t.dds' has unsupported pixel format (unknown format)\n"},
    };
    for (const FormatError& c : cases) {
        SCOPED_TRACE(c.name);
        DdsHeader h;
        h.pixelFlags = c.pixelFlags;
        h.fourCC = c.fourCC;
        h.bits = c.bits;
        h.alphaMask = c.alphaMask;
        RecordingLogSink log;
        OwnedImage out;
        // 64 bytes are enough for 4 x 4 pixels at 32 bits, so the refusal comes from the format
        // and not from missing data.
        EXPECT_FALSE(read(makeDds(h, 64), out));
        EXPECT_EQ(c.message, log.joined());
        EXPECT_EQ(nullptr, out.image.data);
    }
}

TEST(DdsImageTest, ShortOrForeignFilesAreInvalid) {
    std::vector<u8> file = makeDds(DdsHeader{}, 8);
    // One byte less than the magic and header together, so the reader must stop before it uses any
    // header field.
    file.resize(127);
    RecordingLogSink log;
    OwnedImage out;
    EXPECT_FALSE(read(file, out));
    EXPECT_EQ("Error: Invalid dds file 't.dds'.\n", log.joined());
    EXPECT_EQ(ImageFileUnknown, detectImageFileKind(file.data(), 127));

    file = makeDds(DdsHeader{}, 8);
    // Spoils only the last byte of the magic; the rest is a complete file, so length alone must
    // not be enough.
    file[3] = 'X';
    EXPECT_FALSE(read(file, out));
}

// Header fields that would overflow a 32-bit size computation, or that promise more data
// than the file holds, are refused before anything is allocated or copied.
TEST(DdsImageTest, SizesBeyondTheFileAreCorrupt) {
    struct Case {
        const char* name;
        DdsHeader header;
        size_t dataSize;
    };
    // 8 x 8 pixels are four DXT1 blocks or 32 bytes, and the case supplies 31.
    DdsHeader truncated;
    truncated.width = truncated.height = 8;
    // 2^29 blocks each way at 16 bytes is 2^62, which is also 0 when cut to 32 bits.
    DdsHeader wideDxt;
    wideDxt.width = wideDxt.height = 0x80000000u;
    wideDxt.fourCC = fourCC("DXT5");
    DdsHeader wrapsTo32Bits; // 65536 x 65536 x 4 bytes is 2^34: 0 in 32 bits
    wrapsTo32Bits.width = wrapsTo32Bits.height = 65536;
    wrapsTo32Bits.pixelFlags = 0x41;
    wrapsTo32Bits.fourCC = 0;
    wrapsTo32Bits.bits = 32;
    wrapsTo32Bits.redMask = 0xFF;
    wrapsTo32Bits.blueMask = 0xFF0000;
    wrapsTo32Bits.alphaMask = 0xFF000000;
    // Every level takes at least one 8-byte block, so the 4096 bytes supplied cover at most 512
    // levels and the claimed count must run out of data.
    DdsHeader endlessMipMaps;
    endlessMipMaps.mipMaps = 0xFFFFFFFFu;
    endlessMipMaps.caps = 0x401008;
    // Six faces of one 8-byte block need 48 bytes; the case supplies only five faces, 40 bytes.
    DdsHeader cubeMissingFaces;
    cubeMissingFaces.caps = 0x1008;
    cubeMissingFaces.caps2 = 0xFE00;
    DdsHeader noPixels;
    noPixels.width = 0;
    // Found by fuzzing: six faces of a level whose size is near 2^63 wrapped the 64-bit total.
    DdsHeader hugeCube;
    hugeCube.width = hugeCube.height = hugeCube.mipMaps = 0xFFFFFFFFu;
    hugeCube.caps = hugeCube.caps2 = 0xFFFFFFFFu;
    DdsHeader hugeDxt5 = hugeCube; // 2^30 x 2^30 blocks of 16 bytes is 2^64
    hugeDxt5.fourCC = fourCC("DXT5");
    hugeDxt5.caps2 = 0;
    const Case cases[] = {
        {"truncated", truncated, 31},
        {"wide dxt", wideDxt, 64},
        {"wraps to 32 bits", wrapsTo32Bits, 64},
        {"endless mipmaps", endlessMipMaps, 4096},
        {"cube missing faces", cubeMissingFaces, 8 * 5},
        {"no pixels", noPixels, 64},
        {"huge cube", hugeCube, 61},
        {"huge dxt5", hugeDxt5, 61},
    };
    for (const Case& c : cases) {
        // Asking to drop levels must not change the outcome: the same header is refused with and
        // without a skip count.
        for (const u32 skip : {0u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", skip " + std::to_string(skip));
            RecordingLogSink log;
            OwnedImage out;
            EXPECT_FALSE(read(makeDds(c.header, c.dataSize), out, skip));
            EXPECT_EQ("Error: Corrupt dds image file 't.dds'.\n", log.joined());
            EXPECT_EQ(nullptr, out.image.data);
        }
    }
}

} // namespace
