// The decoder against ffmpeg's own decodes of the same files: pictures through the integer
// conversion, sound within two steps of 16 bits, the length from ffprobe.
#include "VideoFixtures.h"

#include "base/video/theora/TheoraVideoDecoder.h"
#include "base/video/theora/YCbCrConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

namespace {

using Bytes = std::vector<unsigned char>;

std::unique_ptr<TheoraVideoDecoder> openDecoder(const std::string& file) {
    File* const opened = VideoFixtures::open(file);
    return opened != nullptr ? std::make_unique<TheoraVideoDecoder>(opened) : nullptr;
}

std::unique_ptr<TheoraVideoDecoder> openBytes(const Bytes& bytes, const std::string& name) {
    const std::string file = VideoFixtures::get().scratch(name);
    writeBinaryFile(file, bytes);
    return openDecoder(file);
}

// The engine's conversion of frame index of ffmpeg's yuv420p decode (planes of a w x h
// picture with chroma of (w + 1) / 2 x (h + 1) / 2).
Bytes expectedPicture(const Bytes& yuv, u32 width, u32 height, u32 index) {
    const u32 chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const std::size_t frameBytes = std::size_t{width} * height + 2 * chromaWidth * chromaHeight;
    const u8* const luma = yuv.data() + frameBytes * index;
    const u8* const cb = luma + std::size_t{width} * height;
    const u8* const cr = cb + std::size_t{chromaWidth} * chromaHeight;
    Bytes image(std::size_t{width} * height * 4);
    convertYCbCr420ToBgra({luma, static_cast<i32>(width)}, {cb, static_cast<i32>(chromaWidth)},
                          {cr, static_cast<i32>(chromaWidth)}, 0, 0, width, height,
                          image.data());
    return image;
}

TEST(YCbCrConversion, LumaRangeAndAnyWidthWithinTheImage) {
    // Luma 16 with neutral chroma is black, 235 is 253; widths need not be a multiple of 4.
    for (const u32 width : {1u, 2u, 3u, 5u, 8u, 322u}) {
        SCOPED_TRACE(width);
        const u32 height = 3, chromaWidth = (width + 1) / 2;
        Bytes luma(std::size_t{width} * height, 16);
        std::fill(luma.begin(), luma.begin() + width, 235); // the top row
        const Bytes chroma(std::size_t{chromaWidth} * 2, 128);
        Bytes image(std::size_t{width} * height * 4 + 16, 0xEE); // a guard after the image
        convertYCbCr420ToBgra({luma.data(), static_cast<i32>(width)},
                              {chroma.data(), static_cast<i32>(chromaWidth)},
                              {chroma.data(), static_cast<i32>(chromaWidth)}, 0, 0, width,
                              height, image.data());
        for (u32 x = 0; x < width; ++x) {
            // The top picture row is the last image row.
            const u8* const top = &image[(std::size_t{height - 1} * width + x) * 4];
            EXPECT_EQ(Bytes(top, top + 4), Bytes({253, 253, 253, 255}));
            const u8* const bottom = &image[x * 4];
            EXPECT_EQ(Bytes(bottom, bottom + 4), Bytes({0, 0, 0, 255}));
        }
        EXPECT_EQ(Bytes(image.end() - 16, image.end()), Bytes(16, 0xEE));
    }
}

TEST(YCbCrConversion, ChromaPairsAndTheIntegerFormula) {
    const u8 luma[4] = {100, 100, 200, 200};
    const u8 cb[2] = {90, 240}, cr[2] = {200, 20};
    u8 image[16];
    convertYCbCr420ToBgra({luma, 4}, {cb, 2}, {cr, 2}, 0, 0, 4, 1, image);
    for (int x = 0; x < 4; ++x) {
        const int l = 74 * luma[x] - 1152, b = cb[x / 2] - 128, r = cr[x / 2] - 128;
        const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
        EXPECT_EQ(image[4 * x], clamp((l + 127 * b) >> 6));
        EXPECT_EQ(image[4 * x + 1], clamp((l - 52 * r - 25 * b) >> 6));
        EXPECT_EQ(image[4 * x + 2], clamp((l + 102 * r) >> 6));
        EXPECT_EQ(image[4 * x + 3], 255);
    }
}

// The vector path and the pixel pairs give the integer formula, written out here pixel by
// pixel, on random planes of many widths at odd picture offsets.
TEST(YCbCrConversion, RandomPlanesFollowTheFormulaPixelByPixel) {
    std::mt19937 random(3);
    for (const u32 width : {1u, 15u, 16u, 17u, 31u, 33u, 64u, 333u}) {
        SCOPED_TRACE(width);
        const u32 height = 5, stride = width + 40, pictureX = 3, pictureY = 1;
        Bytes luma(std::size_t{stride} * (height + 2)), cb(std::size_t{stride} * 4), cr(cb.size());
        for (Bytes* plane : {&luma, &cb, &cr})
            for (u8& value : *plane)
                value = static_cast<u8>(random());
        Bytes image(std::size_t{width} * height * 4);
        const i32 s = static_cast<i32>(stride);
        convertYCbCr420ToBgra({luma.data(), s}, {cb.data(), s}, {cr.data(), s}, pictureX, pictureY,
                              width, height, image.data());
        for (u32 y = 0; y < height; ++y)
            for (u32 x = 0; x < width; ++x) {
                const std::size_t chroma = std::size_t{(pictureY >> 1) + (y >> 1)} * stride +
                                           (pictureX >> 1) + (x >> 1);
                const int l = 74 * luma[std::size_t{pictureY + y} * stride + pictureX + x] - 1152;
                const int b = cb[chroma] - 128, r = cr[chroma] - 128;
                const auto clamp = [](int v) { return static_cast<u8>(std::clamp(v, 0, 255)); };
                const Bytes expected = {clamp((l + 127 * b) >> 6), clamp((l - 52 * r - 25 * b) >> 6),
                                        clamp((l + 102 * r) >> 6), 255};
                const u8* const pixel = &image[(std::size_t{height - 1 - y} * width + x) * 4];
                ASSERT_EQ(Bytes(pixel, pixel + 4), expected) << x << ", " << y;
            }
    }
}

// Every decoded picture equals the conversion of ffmpeg's decode of the same frame.
TEST(TheoraVideoDecoder, PicturesEqualFfmpegsPlanesConverted) {
    for (const TestVideo video : {TestVideo{256, 128, 2, 1.0f}, TestVideo{320, 240, 1, 1.0f},
                                  TestVideo{322, 242, 2, 1.0f}, TestVideo{98, 50, 1, 0.6f},
                                  TestVideo{97, 51, 1, 0.6f}, TestVideo{33, 17, 2, 0.6f}}) {
        SCOPED_TRACE(std::to_string(video.width) + "x" + std::to_string(video.height));
        const std::string file = VideoFixtures::get().path(video);
        ASSERT_FALSE(file.empty());
        const Bytes yuv = VideoFixtures::decodeWithFfmpeg(file, "-f rawvideo -pix_fmt yuv420p");
        const auto decoder = openDecoder(file);
        ASSERT_TRUE(decoder->hasVideo() && decoder->hasAudio());
        EXPECT_EQ(decoder->getWidth(), video.width);
        EXPECT_EQ(decoder->getHeight(), video.height);
        Bytes image(std::size_t{video.width} * video.height * 4);
        Bytes chunk(decoder->getAudioChunkSize());
        int compared = 0;
        // Stepped as the player does: the sound's position advances a frame period a step.
        for (u32 step = 1; decoder->decodeNextFrame(); ++step) {
            decoder->readAudioChunk(chunk.data());
            decoder->setAudioPosition(step * decoder->getSamplesPerFrame());
            const i64 index = decoder->getPictureIndex();
            if (!decoder->getFrameImage(image.data())) continue;
            ASSERT_EQ(image, expectedPicture(yuv, video.width, video.height, u32(index)))
                << "picture " << index;
            ++compared;
        }
        EXPECT_GE(compared, static_cast<int>(video.seconds * 25) - 2);
    }
}

// The sound as 16-bit samples within 2 of ffmpeg's (which rounds where the engine
// truncates), and the length within one frame of ffprobe's.
TEST(TheoraVideoDecoder, SoundAndDurationAgreeWithFfmpeg) {
    for (const u32 channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        const TestVideo video{256, 128, channels, 2.0f};
        const std::string file = VideoFixtures::get().path(video);
        ASSERT_FALSE(file.empty());
        const Bytes pcm = VideoFixtures::decodeWithFfmpeg(file, "-vn -f s16le");
        const auto decoder = openDecoder(file);
        ASSERT_EQ(decoder->getChannels(), channels);
        EXPECT_EQ(decoder->getAudioRate(), 44100u);
        EXPECT_NEAR(decoder->getTotalFrameCount() / decoder->getFrameRate(), 2.0, 1.0 / 25);
        Bytes ours;
        Bytes chunk(decoder->getAudioChunkSize());
        while (decoder->decodeNextFrame()) {
            decoder->readAudioChunk(chunk.data());
            ours.insert(ours.end(), chunk.begin(), chunk.end());
        }
        ASSERT_GE(ours.size(), pcm.size() - chunk.size());
        int worst = 0;
        for (std::size_t i = 0; i + 1 < std::min(ours.size(), pcm.size()); i += 2) {
            i16 a, b;
            std::memcpy(&a, &ours[i], 2);
            std::memcpy(&b, &pcm[i], 2);
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, 2);
    }
}

TEST(TheoraVideoDecoder, FirstStepEndOfSoundAndFrameCounter) {
    const std::string file = VideoFixtures::get().path({256, 128, 2, 0.6f});
    const auto decoder = openDecoder(file);
    ASSERT_TRUE(decoder->hasAudio());
    EXPECT_FALSE(decoder->isFrameReady());
    // The first step: a frame period of sound and the first picture.
    EXPECT_TRUE(decoder->decodeNextFrame());
    EXPECT_TRUE(decoder->isFrameReady());
    EXPECT_EQ(decoder->getPictureIndex(), 0);
    EXPECT_EQ(decoder->getFrameCounter(), 1);
    // A step that finds a frame period queued already decodes nothing and is not counted.
    EXPECT_TRUE(decoder->decodeNextFrame());
    EXPECT_EQ(decoder->getFrameCounter(), 1);
    Bytes chunk(decoder->getAudioChunkSize());
    decoder->readAudioChunk(chunk.data());
    int steps = 1;
    while (decoder->decodeNextFrame()) {
        decoder->readAudioChunk(chunk.data());
        ++steps;
    }
    // The step at the end pads with silence and still counts.
    EXPECT_EQ(decoder->getFrameCounter(), steps + 1);
    decoder->readAudioChunk(chunk.data());
    EXPECT_EQ(chunk, Bytes(chunk.size(), 0));
    EXPECT_NEAR(steps, 15, 2); // 0.6 s at 25 frames per second
}

TEST(TheoraVideoDecoder, PositionsLandOnKeyframesAndZeroStartsOver) {
    const std::string file = VideoFixtures::get().path({256, 128, 2, 2.0f});
    const auto decoder = openDecoder(file);
    const Bytes yuv = VideoFixtures::decodeWithFfmpeg(file, "-f rawvideo -pix_fmt yuv420p");
    // ffprobe's key-frame flags, one line per picture.
    const std::string flags =
        runCommand("ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 " +
                   file)
            .text();
    std::vector<bool> keyframes;
    for (const char c : flags)
        if (c == '0' || c == '1') keyframes.push_back(c == '1');
    for (const f32 fraction : {0.3f, 0.6f}) {
        SCOPED_TRACE(fraction);
        ASSERT_TRUE(decoder->setPosition(fraction));
        // The counter is the index of a keyframe past the start, the sound's position the end
        // of that picture.
        const i32 counter = decoder->getFrameCounter();
        ASSERT_GT(counter, 0);
        ASSERT_LT(static_cast<std::size_t>(counter), keyframes.size());
        EXPECT_TRUE(keyframes[counter]) << counter;
        EXPECT_EQ(decoder->getAudioPosition(),
                  static_cast<u32>(44100.0 * (counter + 1) / 25));
        // The keyframe is the picture shown, and the pictures after it follow in order.
        Bytes image(256 * 128 * 4), chunk(decoder->getAudioChunkSize());
        ASSERT_TRUE(decoder->getFrameImage(image.data()));
        EXPECT_EQ(image, expectedPicture(yuv, 256, 128, u32(counter)));
        for (u32 step = 1; step <= 3; ++step) {
            decoder->decodeNextFrame();
            decoder->readAudioChunk(chunk.data());
            decoder->setAudioPosition(decoder->getAudioPosition() + decoder->getSamplesPerFrame());
            if (decoder->getFrameImage(image.data())) {
                EXPECT_EQ(image, expectedPicture(yuv, 256, 128, u32(decoder->getPictureIndex())));
            }
        }
    }
    EXPECT_FALSE(decoder->setPosition(0.9999f)) << "no keyframe after the last";
    ASSERT_TRUE(decoder->setPosition(0.0f));
    EXPECT_EQ(decoder->getFrameCounter(), 0);
    EXPECT_EQ(decoder->getAudioPosition(), 0u);
    // From the start again, pictures come back.
    Bytes chunk(decoder->getAudioChunkSize());
    for (int i = 0; i < 3; ++i) {
        decoder->decodeNextFrame();
        decoder->readAudioChunk(chunk.data());
    }
    EXPECT_TRUE(decoder->isFrameReady());
}

// The identification header is looked for in the first 1,024 bytes, starting at 0 to 1,015.
TEST(TheoraVideoDecoder, SignatureOffsetsAndStreamChoice) {
    const Bytes video = readBinaryFile(VideoFixtures::get().path({256, 128, 1, 0.4f}));
    ASSERT_GT(video.size(), 2000u);
    const std::size_t signatureAt = 28; // after the first page's header and lacing byte
    ASSERT_EQ(video[signatureAt], 0x80);
    for (const std::size_t offset : {signatureAt, std::size_t{1015}, std::size_t{1016}}) {
        SCOPED_TRACE(offset);
        Bytes shifted(offset - signatureAt, 'x');
        shifted.insert(shifted.end(), video.begin(), video.end());
        const auto decoder = openBytes(shifted, "shifted.ogv");
        EXPECT_EQ(decoder->hasVideo(), offset <= 1015);
    }
    const auto shortFile = openBytes(Bytes(video.begin(), video.begin() + 1023), "short.ogv");
    EXPECT_FALSE(shortFile->hasVideo());
    EXPECT_FALSE(openBytes(Bytes(), "empty.ogv")->hasVideo());
}

// The pages of an Ogg file with every header page (granule position 0) moved before the
// first data page, as a multiplexed file must have them; oggz-merge orders by time only.
Bytes headersFirst(const Bytes& bytes) {
    Bytes headers, data;
    for (std::size_t i = 0; i + 27 <= bytes.size();) {
        std::size_t size = 27 + bytes[i + 26];
        for (u32 s = 0; s < bytes[i + 26]; ++s)
            size += bytes[i + 27 + s];
        u64 granule;
        std::memcpy(&granule, &bytes[i + 6], 8);
        Bytes& to = granule == 0 ? headers : data;
        to.insert(to.end(), bytes.begin() + i, bytes.begin() + i + size);
        i += size;
    }
    headers.insert(headers.end(), data.begin(), data.end());
    return headers;
}

// Two picture streams: the one of the smaller serial number (as a signed number) plays.
TEST(TheoraVideoDecoder, TheSmallerSerialOfTwoPictureStreamsPlays) {
    VideoFixtures& fixtures = VideoFixtures::get();
    const std::string small = fixtures.path({256, 128, 0, 0.4f});
    const std::string large = fixtures.path({320, 240, 2, 0.4f});
    const std::string merged = fixtures.scratch("merged.ogv");
    ASSERT_EQ(runCommand("oggz-merge -o " + merged + " " + small + " " + large).exitCode, 0);
    const Bytes bytes = headersFirst(readBinaryFile(merged));
    // The serial numbers of the picture streams' first pages, with their widths.
    std::vector<std::pair<i32, u32>> pictureStreams;
    for (std::size_t i = 0; i + 60 < bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "OggS", 4) != 0 || (bytes[i + 5] & 2) == 0) continue;
        const std::size_t packet = i + 27 + bytes[i + 26];
        if (bytes[packet] != 0x80 || std::memcmp(&bytes[packet + 1], "theora", 6) != 0) continue;
        i32 serial;
        std::memcpy(&serial, &bytes[i + 14], 4);
        const u32 width = bytes[packet + 14] << 16 | bytes[packet + 15] << 8 | bytes[packet + 16];
        pictureStreams.emplace_back(serial, width);
    }
    ASSERT_EQ(pictureStreams.size(), 2u);
    const auto decoder = openBytes(bytes, "headers-first.ogv");
    ASSERT_TRUE(decoder->hasVideo());
    EXPECT_EQ(decoder->getWidth(), std::min(pictureStreams[0], pictureStreams[1]).second);
    EXPECT_TRUE(decoder->hasAudio());
    // The other picture stream's pages are dropped: the chosen one decodes to its end.
    Bytes chunk(decoder->getAudioChunkSize());
    int pictures = 0;
    for (u32 step = 1; step < 100 && decoder->decodeNextFrame(); ++step) {
        decoder->readAudioChunk(chunk.data());
        decoder->setAudioPosition(step * decoder->getSamplesPerFrame());
        pictures += decoder->isFrameReady() ? 1 : 0;
        Bytes image(std::size_t{decoder->getWidth()} * decoder->getHeight() * 4);
        decoder->getFrameImage(image.data());
    }
    EXPECT_GE(pictures, 8);
}

// Damaged and cut files never crash the decoder: they decode what they can.
TEST(TheoraVideoDecoder, DamagedFilesDecodeWhatTheyCan) {
    const Bytes video = readBinaryFile(VideoFixtures::get().path({256, 128, 2, 0.4f}));
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        Bytes damaged = video;
        if (round % 2 == 0) damaged.resize(random() % damaged.size());
        for (int i = 0; i < 20 && !damaged.empty(); ++i)
            damaged[random() % damaged.size()] = static_cast<u8>(random());
        const auto decoder = openBytes(damaged, "damaged.ogv");
        if (!decoder->hasVideo() || !decoder->hasAudio() || !decoder->isPictureSizeValid())
            continue;
        Bytes image(std::size_t{decoder->getWidth()} * decoder->getHeight() * 4);
        Bytes chunk(decoder->getAudioChunkSize());
        for (int step = 0; step < 40 && decoder->decodeNextFrame(); ++step) {
            decoder->getFrameImage(image.data());
            decoder->readAudioChunk(chunk.data());
        }
        decoder->setPosition(0.5f);
    }
}

} // namespace
