/*
 * Checks the PNG reader and writer against independent tools. For reading, ImageMagick or Pillow
 * makes a file, pngcheck confirms its format, and the decoded samples are compared with
 * ImageMagick's decode. Damaged and oversized files are built in memory by PngBuilder, so that a
 * single property is wrong while the checksums still match. For writing, random samples are saved
 * through the disk loader, examined by pngcheck and decoded by Pillow or netpbm.
 */
#include "base/image/PngImage.h"
#include "base/image/ImageFile.h"

#include "ImageTestSupport.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace {

bool read(const std::vector<u8>& file, OwnedImage& out) {
    return readPngImage(file.data(), static_cast<u32>(file.size()), out.image);
}

struct ToolCase {
    const char* name;
    const char* command; // {src8}/{src16} the 8- or 16-bit RGBA source, {out} the PNG
    // Guards the test's own input: a tool may choose another colour type than the one asked for,
    // and the case would then test the wrong path. The bit counts are per pixel, so 8-bit grey
    // with alpha is listed as 16-bit.
    const char* pngcheckText;
    // What the reader must report, which can differ from what is stored: one-bit grey comes out as
    // whole bytes, a palette with tRNS as four channels, and grey with tRNS as two.
    u32 channels, bytesPerChannel, layout;
};

// PNG files of every colour type and depth written by ImageMagick and Pillow decode to the
// same samples as ImageMagick's own decode, and flipped reads store the rows bottom-up.
TEST(PngImageTest, FilesFromStandardToolsMatchTheirReferenceDecode) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string src8 = folder.file("src8.pam"), src16 = folder.file("src16.pam");
    writeRandomPam(src8, 13, 10, 4, 8, 21);
    writeRandomPam(src16, 13, 10, 4, 16, 22);
    const std::string src8Png = folder.file("src8.png"); // Pillow reads no PAM
    ASSERT_EQ(0, runCommand("/usr/bin/convert " + src8 + " PNG32:" + src8Png).exitCode);
    // Replaces the word GREY in the commands below; colour type 0 forces plain greyscale.
    const std::string grey = "-alpha off -colorspace gray -define png:color-type=0";
    const ToolCase cases[] = {
        {"grey", "convert {src8} GREY -depth 8 -define png:bit-depth=8 {out}", "8-bit grayscale", 1,
         1, 1},
        {"grey 1-bit", "convert {src8} GREY -depth 1 -define png:bit-depth=1 {out}",
         "1-bit grayscale", 1, 1, 1},
        {"grey 16-bit", "convert {src16} GREY -depth 16 {out}", "16-bit grayscale", 1, 2, 1},
        {"grey and alpha",
         "convert {src8} -colorspace gray -depth 8 -define png:color-type=4 "
         "-define png:bit-depth=8 {out}",
         "16-bit grayscale+alpha", 2, 1, 3},
        {"grey with tRNS",
         "python3 -c \"from PIL import Image; im=Image.open('{src8png}').convert('L'); "
         "im.save('{out}', transparency=im.getpixel((0,0)))\"",
         "8-bit grayscale", 2, 1, 3},
        {"palette with tRNS", "convert {src8} -channel A -threshold 50% +channel PNG8:{out}",
         "8-bit palette+trns", 4, 1, 5},
        {"rgb", "convert {src8} -alpha off PNG24:{out}", "24-bit RGB", 3, 1, 3},
        {"rgba", "convert {src8} PNG32:{out}", "32-bit RGB+alpha, non-interlaced", 4, 1, 5},
        {"rgba interlaced", "convert {src8} -interlace PNG PNG32:{out}",
         "32-bit RGB+alpha, interlaced", 4, 1, 5},
        {"rgb 16-bit", "convert {src16} -alpha off PNG48:{out}", "48-bit RGB", 3, 2, 3},
        {"rgba 16-bit", "convert {src16} PNG64:{out}", "64-bit RGB+alpha", 4, 2, 5},
    };
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = folder.file("out.png");
        std::string command = std::string("/usr/bin/") + c.command;
        const auto substitute = [&](const std::string& key, const std::string& value) {
            // Searches from the start until the key is gone, so every occurrence is replaced. A
            // value that contained its own key would keep the loop running forever.
            for (size_t at; (at = command.find(key)) != std::string::npos;)
                command.replace(at, key.size(), value);
        };
        substitute("{src8png}", src8Png);
        substitute("{src8}", src8);
        substitute("{src16}", src16);
        substitute("{out}", png);
        substitute("GREY", grey);
        // The command must succeed, because out.png is reused and a failed tool would leave the
        // previous case's file to be tested.
        ASSERT_EQ(0, runCommand(command).exitCode) << command;
        const CommandResult check = runCommand("pngcheck " + png);
        ASSERT_NE(std::string::npos, check.text().find(c.pngcheckText)) << check.text();
        const std::vector<u8> file = readBinaryFile(png);

        // The second record asks for bottom-up rows by setting flip before the read.
        OwnedImage plain, flipped(1);
        ASSERT_TRUE(read(file, plain));
        ASSERT_TRUE(read(file, flipped));
        const RawImage& image = plain.image;
        EXPECT_EQ(13u, image.width);
        EXPECT_EQ(10u, image.height);
        EXPECT_EQ(c.channels, image.channels);
        EXPECT_EQ(c.bytesPerChannel, image.bytesPerChannel);
        EXPECT_EQ(c.layout, image.layout);
        EXPECT_EQ(0u, image.numMipMaps);
        EXPECT_EQ(0u, image.textureType);
        const u32 rowBytes = 13 * c.channels * c.bytesPerChannel;
        // The size must be exact, with no row padding: 16-bit RGBA gives 13 * 4 * 2 = 104 bytes a
        // row and 1040 in all. The row comparison below copies that many bytes.
        ASSERT_EQ(rowBytes * 10, image.dataSize);
        // The reference is requested at the decoded sample width, so 16-bit files are compared in
        // full and not rounded to 8 bits.
        EXPECT_EQ(imageMagickRgba(png, 8 * c.bytesPerChannel), topLevelAsRgba(image));
        EXPECT_EQ(reversedRows(std::vector<u8>(image.data, image.data + image.dataSize), rowBytes),
                  std::vector<u8>(flipped.image.data, flipped.image.data + image.dataSize));
    }
}

// A PNG built chunk by chunk, with correct CRCs.
class PngBuilder {
public:
    PngBuilder() : bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'} {}

    // The data is 13 bytes: two sizes, depth and colour type, then zeros for compression, filter
    // and no interlacing.
    PngBuilder& header(u32 width, u32 height, u8 depth, u8 colorType) {
        std::vector<u8> data;
        putU32(data, width);
        putU32(data, height);
        data.insert(data.end(), {depth, colorType, 0, 0, 0});
        return chunk("IHDR", data);
    }
    // A chunk is its length, a four-letter type, the data and a CRC. The type must have at least
    // four characters, since exactly four are copied.
    PngBuilder& chunk(const char* type, const std::vector<u8>& data) {
        putU32(bytes, static_cast<u32>(data.size()));
        // Taken after the length is written: the CRC covers the type and the data but not the
        // length.
        const size_t start = bytes.size();
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        putU32(bytes, static_cast<u32>(crc32(0, bytes.data() + start, bytes.size() - start)));
        return *this;
    }
    PngBuilder& compressedData(const std::vector<u8>& raw) {
        // compressBound gives the worst-case size for the buffer; compress then stores the real
        // size, and the rest is cut off so that it does not end up in the chunk.
        uLongf size = compressBound(raw.size());
        std::vector<u8> packed(size);
        compress(packed.data(), &size, raw.data(), raw.size());
        packed.resize(size);
        return chunk("IDAT", packed);
    }
    // Call this once and last, since each call appends another end chunk. The result is a copy, so
    // it outlives a temporary builder.
    std::vector<u8> end() {
        chunk("IEND", {});
        return bytes;
    }

private:
    static void putU32(std::vector<u8>& out, u32 v) {
        // PNG integers are big-endian, so the highest byte goes first: 13 becomes 0, 0, 0, 13.
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<u8>(v >> shift));
    }
    std::vector<u8> bytes;
};

TEST(PngImageTest, TruncatedFilesFailWithAnErrorLine) {
    // 2 x 2 RGB, filter bytes 0.
    const std::vector<u8> raw = {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12};
    // Depth 8 with colour type 2 is RGB, so each row is a filter byte and six samples, 14 bytes in
    // all.
    const std::vector<u8> whole = PngBuilder().header(2, 2, 8, 2).compressedData(raw).end();
    OwnedImage out;
    ASSERT_TRUE(read(whole, out));
    EXPECT_EQ((std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
              std::vector<u8>(out.image.data, out.image.data + 12));

    // The header chunk ends at byte 33. The cuts leave the signature alone, part of the header
    // chunk, and part of the start of the data chunk. The last removes the 12-byte end chunk, the
    // data's CRC and checksum, and two bytes of compressed data.
    for (const size_t cut : {size_t{8}, size_t{20}, size_t{40}, whole.size() - 22}) {
        SCOPED_TRACE(cut);
        RecordingLogSink log;
        OwnedImage partial;
        EXPECT_FALSE(read(std::vector<u8>(whole.begin(), whole.begin() + cut), partial));
        EXPECT_EQ("Error: Truncated png image data\n", log.joined());
        EXPECT_EQ(nullptr, partial.image.data);
    }
}

TEST(PngImageTest, HeadersClaimingMoreThanTheFileCanHoldAreRefused) {
    RecordingLogSink log;
    // 100000 x 100000 RGBA from a few bytes: more than deflate can expand them to.
    OwnedImage out;
    // The image needs 40,000,000,000 bytes, and deflate expands at most about 1032 to 1. This size
    // is also beyond 32 bits, so the expected message shows that the check against the file's
    // length comes first.
    EXPECT_FALSE(read(PngBuilder().header(100000, 100000, 8, 6).compressedData({0}).end(), out));
    EXPECT_EQ("Error: Truncated png image data\n", log.joined());

    // 40000 x 40000 RGBA is 6.4e9 bytes: beyond the 32-bit size of the image record even when
    // the file is large enough to hold the compressed data.
    log.pieces.clear();
    // At about 1032 to 1, seven million bytes could expand to some 7.2e9, more than the 6.4e9
    // needed, so the first check passes and the size limit is reached. The lower-case first letter
    // of the chunk type marks it as one that readers may skip.
    std::vector<u8> padding(7'000'000);
    EXPECT_FALSE(read(
        PngBuilder().header(40000, 40000, 8, 6).chunk("zzPd", padding).compressedData({0}).end(),
        out));
    EXPECT_EQ("Error: Png image too large\n", log.joined());

    // Not a PNG at all: no message.
    log.pieces.clear();
    const std::vector<u8> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    EXPECT_FALSE(read(text, out));
    EXPECT_EQ("", log.joined());
}

struct WriteCase {
    const char* name;
    // These describe the record handed to the writer; flip 1 means that the samples hold the
    // bottom row first.
    u32 channels, bytesPerChannel, layout, flip;
    const char* pngcheckText;
};

// Writes to the binary stream under stdout, so the pixel bytes are not put through a text
// encoding.
std::string pillowBytes(const std::string& path) {
    return runCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                      "sys.stdout.buffer.write(Image.open('" +
                      path + "').tobytes())\"")
        .text();
}

// pngtopnm's 16-bit output with its header removed (samples big-endian).
std::vector<u8> netpbmSamples(const std::string& path, size_t sampleBytes) {
    const std::vector<u8> pnm = runCommand("pngtopnm " + path + " 2>/dev/null").output;
    // Taking the samples from the end avoids parsing the header. The output must hold at least
    // sampleBytes bytes, so the tool has to succeed.
    return {pnm.end() - static_cast<std::ptrdiff_t>(sampleBytes), pnm.end()};
}

// Files we write pass pngcheck (with the three empty text chunks) and decode with Pillow or
// netpbm to exactly the samples written.
TEST(PngImageTest, WrittenFilesPassPngcheckAndDecodeElsewhere) {
    useDiskFiles();
    ScratchFolder folder;
    const WriteCase cases[] = {
        {"grey", 1, 1, 1, 0, "8-bit grayscale"},
        {"grey and alpha", 2, 1, 3, 0, "16-bit grayscale+alpha"},
        {"rgb", 3, 1, 3, 0, "24-bit RGB"},
        {"rgba", 4, 1, 5, 0, "32-bit RGB+alpha"},
        {"rgba bottom-up", 4, 1, 5, 1, "32-bit RGB+alpha"},
        {"grey 16-bit", 1, 2, 1, 0, "16-bit grayscale"},
        {"rgb 16-bit bottom-up", 3, 2, 3, 1, "48-bit RGB"},
    };
    const u32 width = 7, height = 5;
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 rowBytes = width * c.channels * c.bytesPerChannel;
        std::vector<u8> samples = randomBytes(rowBytes * height, 31);
        RawImage image;
        image.width = width;
        image.height = height;
        image.channels = c.channels;
        image.bytesPerChannel = c.bytesPerChannel;
        image.layout = c.layout;
        image.flip = c.flip;
        // The pixels stay owned by the vector, which is why this is a plain RawImage and not an
        // OwnedImage.
        image.data = samples.data();
        image.dataSize = static_cast<u32>(samples.size());
        // The upper-case extension checks that the format is still recognised; pngcheck below
        // confirms that a PNG was written.
        const std::string path = folder.file("written.PNG");
        ASSERT_TRUE(saveImageFile(path.c_str(), image));

        // With -t, pngcheck also prints the text chunks, which the keyword search below needs.
        const CommandResult pngcheck = runCommand("pngcheck -t " + path);
        const std::string check = pngcheck.text();
        EXPECT_EQ(0, pngcheck.exitCode) << check;
        EXPECT_NE(std::string::npos, check.find("OK: ")) << check;
        EXPECT_NE(std::string::npos, check.find(c.pngcheckText)) << check;
        for (const char* key : {"Generated by", "Author's name", "Author's comments"})
            EXPECT_NE(std::string::npos, check.find(key)) << check;

        // A PNG stores the top row first, so for a bottom-up record the other decoders must see
        // the rows reversed.
        std::vector<u8> expected = c.flip ? reversedRows(samples, rowBytes) : samples;
        if (c.bytesPerChannel == 1) {
            EXPECT_EQ(std::string(expected.begin(), expected.end()), pillowBytes(path));
        } else {
            // The record holds 16-bit samples low byte first while PNM has the high byte first, so
            // the bytes 34 12 are expected as 12 34.
            for (size_t i = 0; i < expected.size(); i += 2)
                std::swap(expected[i], expected[i + 1]);
            EXPECT_EQ(expected, netpbmSamples(path, expected.size()));
        }
    }
}

TEST(PngImageTest, WriterRefusesLayoutsItCannotStore) {
    useDiskFiles();
    ScratchFolder folder;
    // 64 bytes are more than the 12 or 16 that a 2 x 2 image needs here, so until dataSize is
    // lowered the buffer is no reason to refuse.
    std::vector<u8> samples(64);
    RawImage image;
    image.width = image.height = 2;
    image.channels = 3;
    image.bytesPerChannel = 1;
    image.data = samples.data();
    image.dataSize = 64;
    // Layouts 4 and 6 have blue first and 7 is block-compressed, as topLevelAsRgba reads them.
    for (u32 layout : {2u, 4u, 6u, 7u}) {
        image.layout = layout;
        EXPECT_FALSE(writePngImage(folder.file("x.png").c_str(), image));
    }
    image.layout = 5; // RGBA needs four channels
    EXPECT_FALSE(writePngImage(folder.file("x.png").c_str(), image));
    // Layout 3 fits three channels again, which leaves the size as the one thing wrong.
    image.layout = 3;
    image.dataSize = 11; // smaller than 2 x 2 x 3
    EXPECT_FALSE(writePngImage(folder.file("x.png").c_str(), image));
    // No refused call may leave a file behind, not even an empty one.
    EXPECT_FALSE(std::ifstream(folder.file("x.png")).good());
}

} // namespace
