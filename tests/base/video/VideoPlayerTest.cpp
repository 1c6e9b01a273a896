// The player and the overlay on the recording render device and a sound device whose
// source plays as the test says, with the player's clock in the test's hands.
#include "VideoFixtures.h"

#include "base/app/EngineManager.h"
#include "base/audio/NullAudioDevice.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/video/VideoOverlay.h"
#include "base/video/VideoPlayer.h"
#include "base/video/theora/TheoraVideoDecoder.h"
#include "support/RecordingAudioSource.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

f64 testNow = 0.0;
f64 testClock() {
    return testNow;
}

// A source that is playing, or not, at the sample offset the test sets.
class ScriptedSource : public RecordingAudioSource {
public:
    bool isPlaying() override { return playing; }
    u32 getSampleOffset() override { return offset; }
    void pause() override { ++pauses; }
    void setGain(f32 value) override { gain = value; }
    f32 getGain() const override { return gain; }
    bool playing = false;
    u32 offset = 0;
    int pauses = 0;
    f32 gain = 0.0f;
};

class ScriptedAudioDevice : public NullAudioDevice {
public:
    IAudioSource* createSource(const AudioSourceDesc&) override {
        source = new ScriptedSource();
        return source;
    }
    ScriptedSource* source = nullptr;
};

class VideoPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineManager& engine = EngineManager::getInstance();
        engine.renderDevice = &device;
        engine.audioDevice = &audio;
        VideoPlayer::setClock(testClock);
        testNow = 1000.0;
    }
    void TearDown() override {
        EngineManager& engine = EngineManager::getInstance();
        engine.renderDevice = nullptr;
        engine.audioDevice = nullptr;
        VideoPlayer::setClock(nullptr);
    }

    std::unique_ptr<VideoPlayer> makePlayer(const TestVideo& video, bool rewindAtEnd) {
        const std::string file = VideoFixtures::get().path(video);
        return std::make_unique<VideoPlayer>(new TheoraVideoDecoder(VideoFixtures::open(file)),
                                             rewindAtEnd, 0.5f);
    }

    RecordingRenderDevice device;
    ScriptedAudioDevice audio;
};

TEST_F(VideoPlayerTest, ChunksAfterConstructionAndTheirReads) {
    const auto player = makePlayer({256, 128, 2, 0.4f}, false);
    VideoPlayer::StreamedData& data = *player->getStreamedData();
    // 15 chunks of silence and the first frame period.
    EXPECT_EQ(data.getChunkCount(), 16u);
    EXPECT_TRUE(data.isReady());
    const u32 chunk = player->getDecoder().getAudioChunkSize();
    EXPECT_EQ(data.getChunkSize(), 5 * chunk);
    Bytes out(5 * chunk + 8, 0xEE);
    EXPECT_EQ(data.read(static_cast<int>(5 * chunk), out.data()), static_cast<int>(5 * chunk));
    EXPECT_EQ(data.getChunkCount(), 11u);
    // A short read writes no more than it was asked for.
    EXPECT_EQ(data.read(10, out.data()), 10);
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE));
    data.clear();
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_FALSE(data.isReady());
    EXPECT_EQ(data.read(static_cast<int>(5 * chunk), out.data()), static_cast<int>(5 * chunk));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5 * chunk), Bytes(5 * chunk, 0));
}

TEST(VideoStreamedData, PartReadsKeepTheRestAndLongReadsReportWhatTheyWrote) {
    constexpr u32 Chunk = 8;
    VideoPlayer::StreamedData data(Chunk);
    for (unsigned char c = 1; c <= 7; ++c) data.append(Bytes(Chunk, c));
    const auto bytes = [](std::initializer_list<std::pair<std::size_t, unsigned char>> runs) {
        Bytes joined;
        for (const auto& [count, value] : runs) joined.insert(joined.end(), count, value);
        return joined;
    };
    Bytes out(64, 0xEE);
    EXPECT_EQ(data.read(3, out.data()), 3);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), bytes({{3, 1}}));
    // The rest of a chunk read in part comes first.
    EXPECT_EQ(data.read(Chunk, out.data()), static_cast<int>(Chunk));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + Chunk), bytes({{5, 1}, {3, 2}}));
    // More than five chunks asked for: five are written, and only those are reported, so
    // that the device fills the rest itself.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(data.read(static_cast<int>(out.size()), out.data()), static_cast<int>(5 * Chunk));
    EXPECT_EQ(out, bytes({{5, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 6}, {3, 7}, {24, 0xEE}}));
    // What is left, then silence.
    EXPECT_EQ(data.read(2 * Chunk, out.data()), static_cast<int>(2 * Chunk));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2 * Chunk), bytes({{5, 7}, {11, 0}}));
    EXPECT_EQ(data.getChunkCount(), 0u);
}

TEST_F(VideoPlayerTest, PlayUpdateStopAndTheClock) {
    const auto player = makePlayer({256, 128, 2, 0.8f}, false);
    ScriptedSource& source = *audio.source;
    ASSERT_NE(player->getTexture(), nullptr);
    EXPECT_TRUE(player->play());
    ASSERT_EQ(source.plays.size(), 1u);
    EXPECT_FLOAT_EQ(source.plays[0].gain, 0.5f);
    // The first frame was stepped at construction, play steps the second at once, and the
    // next waits a whole period of 40 ms.
    EXPECT_FLOAT_EQ(player->getCurrentTime(), 80.0f);
    source.playing = true;
    source.offset = VideoPlayer::LeadChunks * player->getDecoder().getSamplesPerFrame();
    player->update(false);
    EXPECT_FLOAT_EQ(player->getCurrentTime(), 80.0f);
    testNow += 40.0;
    player->update(false);
    EXPECT_FLOAT_EQ(player->getCurrentTime(), 120.0f);
    // Stop pauses the sound and keeps what is queued.
    const std::size_t queued = player->getStreamedData()->getChunkCount();
    player->stop();
    EXPECT_EQ(source.pauses, 1);
    EXPECT_EQ(player->getStreamedData()->getChunkCount(), queued);
    EXPECT_TRUE(player->isPlaying()) << "chunks are still queued";
    testNow += 400.0;
    player->update(false);
    EXPECT_FLOAT_EQ(player->getCurrentTime(), 120.0f);
    player->setVolume(0.25f);
    EXPECT_FLOAT_EQ(source.gain, 0.25f);
}

// Without the source running, the clock runs on by a frame period a step, and the end of
// the video clears the queue; with rewind at end the next play starts over.
TEST_F(VideoPlayerTest, EndOfTheVideoAndRewind) {
    for (const bool rewindAtEnd : {false, true}) {
        SCOPED_TRACE(rewindAtEnd);
        const auto player = makePlayer({256, 128, 1, 0.4f}, rewindAtEnd);
        player->play();
        int steps = 0;
        while (player->isPlaying() && steps < 100) {
            testNow += 40.0;
            player->update(false);
            ++steps;
        }
        EXPECT_LT(steps, 100);
        EXPECT_EQ(player->getStreamedData()->getChunkCount(), 0u);
        EXPECT_EQ(player->getDecoder().getFrameCounter() == 0, rewindAtEnd);
        EXPECT_NEAR(player->getDuration(), 400.0f, 40.0f);
    }
}

// Overlays open their files by absolute path.
class VideoOverlayTest : public VideoPlayerTest {
protected:
    static void SetUpTestSuite() {
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>("/"));
    }
    // The overlays' shared programs go with the test's device.
    void TearDown() override {
        Overlay::releaseSharedResources();
        VideoPlayerTest::TearDown();
    }
};

// The three refusals leave the overlay without a player and its texture null.
TEST_F(VideoOverlayTest, RefusalsAndThePowerOfTwoRule) {
    VideoFixtures& fixtures = VideoFixtures::get();
    const std::string silent = fixtures.path({256, 128, 0, 0.4f});
    const std::string wide = fixtures.path({320, 240, 2, 0.4f});
    const std::string square = fixtures.path({256, 128, 2, 0.4f});
    const struct {
        std::string file;
        bool nonPowerOfTwo;
        const char* message; // null: accepted
    } cases[] = {
        {"/no/such/video.ogv", true, "Error: VideoOverlay, failed to open '/no/such/video.ogv'\n"},
        {silent, true, "failed to load"},
        {wide, false, "Error: VideoOverlay, width or height doesn't equal 2^n\n"},
        {wide, true, nullptr},
        {square, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + (c.nonPowerOfTwo ? " on any size" : " on powers of two"));
        device.caps.nonPowerOfTwo = c.nonPowerOfTwo;
        RecordingLogSink log;
        VideoOverlay overlay(c.file, false, 1.0f);
        EXPECT_EQ(overlay.getPlayer() != nullptr, c.message == nullptr);
        EXPECT_EQ(overlay.getTexture() != nullptr, c.message == nullptr);
        if (c.message != nullptr) {
            EXPECT_NE(log.joined().find(c.message), std::string::npos);
        }
    }
}

} // namespace
