/*
 * Checks the JPEG reader and writer against the cjpeg and djpeg tools. For reading, cjpeg encodes
 * a small random picture, and the decoded samples must equal what djpeg gives for the same file.
 * The failure tests cut or patch such a file in memory and compare the logged text as well as the
 * result. For writing, known samples are saved through the disk loader, then read back or compared
 * as whole files. RecordingLogSink objects are created before the reads whose messages they check.
 */
#include "base/image/JpegImage.h"
#include "base/image/ImageFile.h"

#include "ImageTestSupport.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool read(const std::vector<u8>& file, OwnedImage& out) {
    return readJpegImage(file.data(), static_cast<u32>(file.size()), out.image);
}

// The samples of a binary PNM (P5 or P6, maxval 255) after its three header lines.
std::vector<u8> pnmSamples(const std::vector<u8>& pnm) {
    size_t at = 0;
    // Stops just past the third newline, so sample bytes that happen to equal a newline are not
    // counted. Input with fewer lines gives an empty result.
    for (int lines = 0; lines < 3 && at < pnm.size(); ++at)
        if (pnm[at] == '\n') ++lines;
    return {pnm.begin() + static_cast<std::ptrdiff_t>(at), pnm.end()};
}

// With -pnm, djpeg writes P5 for grey and P6 for colour files, so one header parser serves both.
std::vector<u8> djpegSamples(const std::string& path) {
    return pnmSamples(runCommand("djpeg -pnm " + path).output);
}

std::vector<u8> data(const RawImage& image) {
    return {image.data, image.data + image.dataSize};
}

// Writes a random 13 x 10 RGB source and returns the cjpeg output for the given options.
std::vector<u8> cjpeg(const ScratchFolder& folder, const std::string& options,
                      const std::string& name = "out.jpg") {
    const std::string ppm = folder.file("src.ppm"), jpg = folder.file(name);
    // The fixed seed gives every call the same pixels, so files made by different calls differ by
    // their options alone.
    const std::vector<u8> samples = randomBytes(13 * 10 * 3, 41);
    std::string header = "P6\n13 10\n255\n";
    std::vector<u8> file(header.begin(), header.end());
    file.insert(file.end(), samples.begin(), samples.end());
    writeBinaryFile(ppm, file);
    runCommand("cjpeg " + options + " " + ppm + " > " + jpg);
    return readBinaryFile(jpg);
}

// JPEG files from cjpeg decode to exactly the samples djpeg gives (same library, same
// default decoding), in both row orders.
TEST(JpegImageTest, FilesFromCjpegMatchDjpeg) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    struct Case {
        const char* options;
        u32 channels;
    } const cases[] = {
        {"-quality 90", 3},
        {"-grayscale", 1},
        {"-progressive", 3},
        {"-restart 1 -sample 1x1", 3},
        {"-quality 100 -optimize", 3},
        {"-arithmetic", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::vector<u8> file = cjpeg(folder, c.options);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(ImageFileJpeg, detectImageFileKind(file.data(), static_cast<u32>(file.size())));
        RecordingLogSink log;
        // The row order is requested through the record: flip is set before the read, and the
        // reader fills the buffer accordingly.
        OwnedImage plain, flipped(1);
        ASSERT_TRUE(read(file, plain));
        ASSERT_TRUE(read(file, flipped));
        // A clean decode must log nothing, not even a libjpeg warning.
        EXPECT_EQ("", log.joined());
        EXPECT_EQ(13u, plain.image.width);
        EXPECT_EQ(10u, plain.image.height);
        EXPECT_EQ(c.channels, plain.image.channels);
        EXPECT_EQ(c.channels == 1 ? 1u : 3u, plain.image.layout);
        EXPECT_EQ(1u, plain.image.bytesPerChannel);
        EXPECT_EQ(djpegSamples(folder.file("out.jpg")), data(plain.image));
        // Rows are packed without padding, so a row is 13 bytes for grey and 39 for colour.
        EXPECT_EQ(reversedRows(data(plain.image), 13 * c.channels), data(flipped.image));
    }
}

TEST(JpegImageTest, TruncatedFilesFailWithAnErrorLine) {
    ScratchFolder folder;
    for (const char* options : {"-quality 90", "-progressive"}) {
        SCOPED_TRACE(options);
        const std::vector<u8> file = cjpeg(folder, options);
        // The cuts fall in the header segments, halfway through the file and shortly before its
        // end, so both header parsing and scan decoding run out of data.
        for (const size_t cut : {size_t{30}, file.size() / 2, file.size() - 40}) {
            SCOPED_TRACE(cut);
            RecordingLogSink log;
            OwnedImage out;
            EXPECT_FALSE(read(std::vector<u8>(file.begin(), file.begin() + cut), out));
            EXPECT_EQ("Error: Truncated jpeg image data\n", log.joined());
            // A failed read must leave no buffer in the record, even when decoding had already
            // begun.
            EXPECT_EQ(nullptr, out.image.data);
        }
    }
}

// Replaces the frame size in the SOF0 segment.
std::vector<u8> withFrameSize(std::vector<u8> file, u16 width, u16 height) {
    // Starts after the two-byte start marker; the bound keeps the four writes inside the file. A
    // file without an FF C0 pair comes back unchanged.
    for (size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            // The marker is followed by two length bytes and one precision byte, so the height
            // starts at offset 5. It comes before the width, and both are big-endian: 30000 is
            // stored as 0x75 0x30.
            file[i + 5] = static_cast<u8>(height >> 8);
            file[i + 6] = static_cast<u8>(height);
            file[i + 7] = static_cast<u8>(width >> 8);
            file[i + 8] = static_cast<u8>(width);
            break;
        }
    }
    return file;
}

TEST(JpegImageTest, HugeFramesAreRefusedOrCostOnlyWhatIsDecoded) {
    ScratchFolder folder;
    const std::vector<u8> file = cjpeg(folder, "-quality 90");
    RecordingLogSink log;
    // 65000 * 65000 * 3 is 12,675,000,000, well above the 32-bit limit of 4,294,967,295.
    OwnedImage out;
    // 65000 x 65000 x 3 bytes does not fit the image record's 32-bit size.
    EXPECT_FALSE(read(withFrameSize(file, 65000, 65000), out));
    EXPECT_EQ("Error: Jpeg image too large\n", log.joined());

    // 30000 x 30000 x 3 fits, but the scan ends after a few rows: only those are paid for.
    log.pieces.clear();
    // 2,700,000,000 bytes pass the size check, so this failure has to come from the scan itself:
    // libjpeg's warning is logged first, then the reader's own line.
    EXPECT_FALSE(read(withFrameSize(file, 30000, 30000), out));
    EXPECT_EQ("Error: libjpeg Corrupt JPEG data: premature end of data segment\n"
              "Error: Truncated jpeg image data\n",
              log.joined());
    EXPECT_EQ(nullptr, out.image.data);
}

TEST(JpegImageTest, WarningsAreLoggedAndFatalErrorsFailWithoutExiting) {
    ScratchFolder folder;
    std::vector<u8> file = cjpeg(folder, "-quality 90");
    // The three bytes inserted before this marker are the three that the expected warning counts.
    const u8 sofMarker[] = {0xFF, 0xC0};
    // Stray bytes between two header segments are a warning: the image still loads.
    file.insert(std::search(file.begin(), file.end(), sofMarker, sofMarker + 2),
                {0x12, 0x34, 0x56});
    RecordingLogSink log;
    OwnedImage warned;
    EXPECT_TRUE(read(file, warned));
    EXPECT_EQ("Error: libjpeg Corrupt JPEG data: 3 extraneous bytes before marker 0xc0\n",
              log.joined());

    // A 12-bit frame is beyond this 8-bit library: a fatal error, no message of ours.
    file = cjpeg(folder, "-quality 90");
    const auto sof = std::search(file.begin(), file.end(), sofMarker, sofMarker + 2);
    ASSERT_NE(file.end(), sof);
    // Offset 4 is the sample precision, after the two marker bytes and the two length bytes.
    sof[4] = 12;
    log.pieces.clear();
    OwnedImage failed;
    EXPECT_FALSE(read(file, failed));
    EXPECT_EQ(nullptr, failed.image.data);
    // The exact libjpeg text is not checked here, only that the failure is not reported as
    // truncation.
    EXPECT_EQ(std::string::npos, log.joined().find("Truncated"));

    const std::vector<u8> noise = randomBytes(300, 5);
    EXPECT_FALSE(read(noise, failed));
}

// The record borrows the vector's memory, so the vector must outlive it and must not be resized
// meanwhile. It must not become an OwnedImage, which would free that memory.
RawImage imageOf(std::vector<u8>& samples, u32 width, u32 height, u32 channels, u32 layout) {
    RawImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bytesPerChannel = 1;
    image.layout = layout;
    image.data = samples.data();
    image.dataSize = static_cast<u32>(samples.size());
    return image;
}

// A smooth picture, so that quality 100 keeps every sample close to the original.
std::vector<u8> gradient(u32 width, u32 height, u32 channels) {
    std::vector<u8> samples;
    // The factors keep the values below 256 for the sizes used here, so nothing wraps into a hard
    // edge. At 37 x 21 the largest are 36 * 6 = 216, 20 * 10 = 200 and 56 * 3 = 168.
    for (u32 y = 0; y < height; ++y)
        for (u32 x = 0; x < width; ++x)
            for (u32 c = 0; c < channels; ++c)
                samples.push_back(static_cast<u8>(c == 0 ? x * 6 : c == 1 ? y * 10 : (x + y) * 3));
    return samples;
}

TEST(JpegImageTest, WrittenFilesDecodeIdenticallyWithDjpeg) {
    useDiskFiles();
    ScratchFolder folder;
    for (const u32 channels : {1u, 3u}) {
        SCOPED_TRACE(channels);
        std::vector<u8> samples = gradient(37, 21, channels);
        const RawImage image = imageOf(samples, 37, 21, channels, channels == 1 ? 1 : 3);
        const std::string path = folder.file("written.jpg");
        ASSERT_TRUE(saveImageFile(path.c_str(), image));

        const std::vector<u8> file = readBinaryFile(path);
        EXPECT_EQ(ImageFileJpeg, detectImageFileKind(file.data(), static_cast<u32>(file.size())));
        OwnedImage decoded;
        ASSERT_TRUE(read(file, decoded));
        // This equality covers the decoder alone; the comparison with the source below is what
        // checks the encoder.
        EXPECT_EQ(djpegSamples(path), data(decoded.image));
        // JPEG is lossy even at high quality, so the largest difference of a single sample is
        // limited instead of asking for equal bytes.
        int worst = 0;
        for (size_t i = 0; i < samples.size(); ++i)
            worst = std::max(worst, std::abs(int(samples[i]) - int(decoded.image.data[i])));
        EXPECT_LE(worst, 6);
    }
}

// Bottom-up rows are written from the last row without touching the caller's buffer.
TEST(JpegImageTest, BottomUpImagesAreWrittenFromTheLastRow) {
    useDiskFiles();
    ScratchFolder folder;
    std::vector<u8> samples = gradient(16, 9, 3);
    const std::vector<u8> original = samples;
    RawImage image = imageOf(samples, 16, 9, 3, 3);
    image.flip = 1;
    ASSERT_TRUE(writeJpegImage(folder.file("up.jpg").c_str(), image));
    EXPECT_EQ(original, samples);

    // Saving the same picture with its rows already reversed and no flip must give an identical
    // file, which checks the row order without decoding.
    std::vector<u8> reversed = reversedRows(samples, 16 * 3);
    ASSERT_TRUE(writeJpegImage(folder.file("down.jpg").c_str(), imageOf(reversed, 16, 9, 3, 3)));
    EXPECT_EQ(readBinaryFile(folder.file("down.jpg")), readBinaryFile(folder.file("up.jpg")));
}

TEST(JpegImageTest, WriterRefusesWhatJpegCannotStore) {
    useDiskFiles();
    ScratchFolder folder;
    // 64 bytes hold a 4 x 4 image of four one-byte channels, so the first three refusals come from
    // the format and not from a short buffer.
    std::vector<u8> samples(4 * 4 * 4);
    const std::string path = folder.file("x.jpg");
    EXPECT_FALSE(writeJpegImage(path.c_str(), imageOf(samples, 4, 4, 4, 5)));
    EXPECT_FALSE(writeJpegImage(path.c_str(), imageOf(samples, 4, 4, 2, 3)));
    EXPECT_FALSE(writeJpegImage(path.c_str(), imageOf(samples, 4, 4, 3, 4)));
    RawImage wide = imageOf(samples, 4, 4, 3, 3);
    wide.bytesPerChannel = 2;
    EXPECT_FALSE(writeJpegImage(path.c_str(), wide));
    RawImage small = imageOf(samples, 4, 4, 3, 3);
    // One byte less than the 4 * 4 * 3 = 48 that the image needs.
    small.dataSize = 47;
    EXPECT_FALSE(writeJpegImage(path.c_str(), small));
    // Refusal must come before the output is opened: the disk loader creates a file at close even
    // when nothing was written to it.
    EXPECT_FALSE(std::ifstream(path).good());
}

} // namespace
