// The voice engine on SDL's disk driver: buffers, loops, resampling, operation sets and the
// buffer-end callback on the mixer thread.

#include "platform/xaudio2/VoiceEngine.h"
#include "platform/xaudio2/MasteringVoice.h"
#include "support/AudioAnalysis.h"
#include "support/SdlDiskOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// Records the contexts of the buffers that ended and the thread that told.
class RecordingCallback : public VoiceCallback {
public:
    // Runs on the mixer thread while the test thread may be calling count(), so both take the
    // lock.
    void onBufferEnd(void* context) override {
        const std::lock_guard guard(lock);
        contexts.push_back(context);
        thread = std::this_thread::get_id();
    }
    size_t count() {
        const std::lock_guard guard(lock);
        return contexts.size();
    }

    std::mutex lock;
    std::vector<void*> contexts;
    std::thread::id thread;
};

class VoiceEngineTest : public testing::Test {
protected:
    void SetUp() override {
        engine = VoiceEngine::create();
        ASSERT_NE(engine, nullptr);
        mastering = engine->createMasteringVoice(0, 0);
        ASSERT_NE(mastering, nullptr);
        ramp.resize(2000);
        // The samples run from 100 to 2099. None repeats, so a shifted or lost frame shows up, and
        // none is zero, so the ramp stands out from silence.
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<i16>(100 + i);
    }

    SourceVoice* makeVoice(VoiceCallback* callback = nullptr, u32 rate = SdlDiskOutput::Rate) {
        // Mono, 16 bits a sample, with 2.0 as the highest frequency ratio the voice will use.
        return engine->createSourceVoice({1, 16, rate}, 2.0f, callback);
    }

    // The buffer points at the ramp's own memory, so the ramp must not be resized while a voice
    // may still read it. Each sample takes 2 bytes, 4000 in all.
    VoiceBuffer rampBuffer(u32 loops = 0, void* context = nullptr) const {
        VoiceBuffer buffer;
        buffer.data = reinterpret_cast<const u8*>(ramp.data());
        buffer.bytes = static_cast<u32>(ramp.size() * 2);
        buffer.loopCount = loops;
        buffer.context = context;
        return buffer;
    }

    // The mixer drains the queue in its own time, so this polls for an empty queue instead of
    // assuming how long playing takes.
    bool playedOut(SourceVoice* voice) {
        return SdlDiskOutput::pollUntil([&] { return voice->getState().buffersQueued == 0; });
    }

    // The engine ends before the output is read, so that the mixer is no longer producing any.
    // After this call the engine, the mastering voice and any source voice are gone; tests take
    // what they need from them first.
    std::vector<i16> close() {
        engine.reset();
        return output.channel(0);
    }

    // Declared before the engine, so it is set up first and torn down last, and outlives the
    // engine that plays into it.
    SdlDiskOutput output;
    std::unique_ptr<VoiceEngine> engine;
    MasteringVoice* mastering = nullptr;
    std::vector<i16> ramp;
};

TEST_F(VoiceEngineTest, TheOutputIsDescribedAndOpensOnce) {
    OutputDeviceDetails details;
    ASSERT_TRUE(engine->getDeviceDetails(0, details));
    EXPECT_EQ(details.displayName, "SDL disk");
    EXPECT_EQ(details.channelMask, 0x3u);
    EXPECT_EQ(details.outputChannels, 2u);
    EXPECT_FALSE(engine->getDeviceDetails(1, details));
    // SetUp has already made the one mastering voice that the engine allows.
    EXPECT_EQ(engine->createMasteringVoice(0, 0), nullptr);
    // Each of these formats has a single bad field: three channels, 12 bits, then a rate of zero.
    EXPECT_EQ(engine->createSourceVoice({3, 16, 44100}, 2.0f, nullptr), nullptr);
    EXPECT_EQ(engine->createSourceVoice({1, 12, 44100}, 2.0f, nullptr), nullptr);
    EXPECT_EQ(engine->createSourceVoice({1, 16, 0}, 2.0f, nullptr), nullptr);
    SourceVoice* const voice = makeVoice();
    ASSERT_NE(voice, nullptr);
    // An empty buffer is accepted when it plays once, but looping it forever is refused, as it
    // would never end or yield a sample.
    EXPECT_FALSE(voice->submitBuffer(VoiceBuffer{nullptr, 0, true, VoiceLoopInfinite, nullptr}));
    EXPECT_TRUE(voice->submitBuffer(VoiceBuffer{nullptr, 0, true, 0, nullptr}));
    voice->destroy();
}

TEST_F(VoiceEngineTest, ABufferLoopedNTimesPlaysNPlusOneTimesThenTellsItsEnd) {
    RecordingCallback callback;
    SourceVoice* const voice = makeVoice(&callback);
    int first = 0, second = 0;
    ASSERT_TRUE(voice->submitBuffer(rampBuffer(2, &first)));
    ASSERT_TRUE(voice->submitBuffer(rampBuffer(0, &second)));
    // Both buffers are queued before the start, so the mixer cannot have finished one by the time
    // of this count.
    EXPECT_EQ(voice->getState().buffersQueued, 2u);
    voice->start();
    EXPECT_TRUE(playedOut(voice));
    // The first buffer plays 1 + 2 times and the second once: 4 times 2000 samples.
    EXPECT_EQ(voice->getState().samplesPlayed, 4 * ramp.size());
    // A looped buffer is reported once, after its last pass, and the contexts arrive in the order
    // of submission.
    EXPECT_EQ(callback.contexts, (std::vector<void*>{&first, &second}));
    EXPECT_NE(callback.thread, std::this_thread::get_id());
    voice->destroy();
    const std::vector<i16> out = close();
    const Span span = soundSpan(out);
    // A length of exactly 4 ramps shows that no silence or extra frame slips in at a loop or
    // between the buffers. It also keeps the indexing below in range.
    ASSERT_EQ(span.length, 4 * ramp.size());
    for (size_t i = 0; i < span.length; ++i)
        ASSERT_EQ(out[span.first + i], ramp[i % ramp.size()]) << i;
}

struct RatioCase {
    u32 rate;     // of the source
    f32 ratio;    // asked for
    f64 duration; // output frames per source frame
};

class VoiceRatioTest : public VoiceEngineTest, public testing::WithParamInterface<RatioCase> {};

TEST_P(VoiceRatioTest, FramesAreResampledByRateAndRatioUpToTheMaximum) {
    const RatioCase c = GetParam();
    SourceVoice* const voice = makeVoice(nullptr, c.rate);
    voice->setFrequencyRatio(c.ratio);
    ASSERT_TRUE(voice->submitBuffer(rampBuffer()));
    voice->start();
    EXPECT_TRUE(playedOut(voice));
    voice->destroy();
    const std::vector<i16> out = close();
    // Two frames of slack allow for how the resampler rounds at the ends of the sound.
    EXPECT_NEAR(static_cast<f64>(soundSpan(out).length), ramp.size() * c.duration, 2.0);
    // Linear steps between the ramp's samples stay within its range.
    const Span span = soundSpan(out);
    // Blending the first or last sample with silence would give values below 100, the ramp's
    // lowest.
    for (size_t i = span.first; i < span.first + span.length; ++i)
        ASSERT_GE(out[i], 100) << i;
}

INSTANTIATE_TEST_SUITE_P(Ratios, VoiceRatioTest,
                         testing::Values(RatioCase{44100, 1.0f, 1.0}, RatioCase{44100, 2.0f, 0.5},
                                         RatioCase{44100, 5.0f, 0.5}, RatioCase{22050, 1.0f, 2.0},
                                         RatioCase{44100, 0.5f, 2.0}));

TEST_F(VoiceEngineTest, ChangesWaitForTheCommitOfTheirOperationSet) {
    SourceVoice* const voice = makeVoice();
    // The volume, matrix and start belong to set 3 and the ratio to set 4, so committing 4 first
    // must change the ratio alone.
    voice->setVolume(0.5f, 3);
    voice->setFrequencyRatio(1.5f, 4);
    const f32 levels[2] = {0.25f, 0.75f};
    EXPECT_TRUE(voice->setOutputMatrix(1, 2, levels, 3));
    // The voice is mono, so a matrix for two source channels is refused at the call, not at the
    // commit.
    EXPECT_FALSE(voice->setOutputMatrix(2, 2, levels, 3));
    voice->start(3);
    engine->commitChanges(4);
    EXPECT_EQ(voice->getVolume(), 1.0f);
    EXPECT_EQ(voice->getFrequencyRatio(), 1.5f);
    EXPECT_FALSE(voice->isRunning());
    engine->commitChanges(3);
    EXPECT_EQ(voice->getVolume(), 0.5f);
    EXPECT_EQ(voice->getOutputMatrix()[1], 0.75f);
    EXPECT_TRUE(voice->isRunning());
    voice->setVolume(0.0f);
    EXPECT_EQ(voice->getVolume(), 0.0f); // operation set 0 applies at once
    // Changes of a destroyed voice are dropped.
    voice->setVolume(0.7f, 5);
    voice->destroy();
    engine->commitChanges(5);
}

TEST_F(VoiceEngineTest, VolumesAndRatiosThatAreNoNumbersAreRefused) {
    SourceVoice* const kept = makeVoice();
    SourceVoice* const asked = makeVoice();
    // Taken before any request, to compare with once all the refused ones are through.
    const SourceVoice::Matrix matrix = asked->getOutputMatrix();
    const f32 notNumbers[] = {std::numeric_limits<f32>::quiet_NaN(),
                              -std::numeric_limits<f32>::infinity(),
                              std::numeric_limits<f32>::infinity()};
    for (const f32 value : notNumbers) {
        // Each value is tried both deferred to set 2 and at once, as a bad number must be caught
        // on either path.
        EXPECT_FALSE(asked->setVolume(value, 2));
        EXPECT_FALSE(asked->setFrequencyRatio(value, 2));
        EXPECT_FALSE(asked->setVolume(value));
        EXPECT_FALSE(asked->setFrequencyRatio(value));
        // One bad level among good ones refuses the whole matrix.
        const f32 levels[] = {1.0f, value};
        EXPECT_FALSE(asked->setOutputMatrix(1, 2, levels));
    }
    // Set 4 is never committed, so these accepted values do not reach the mix below.
    EXPECT_TRUE(asked->setVolume(-1.0f, 4)); // numbers out of the usual range are kept
    EXPECT_TRUE(asked->setFrequencyRatio(1e-9f, 4));
    // Committing set 2 shows that the refused requests left nothing waiting in it.
    engine->commitChanges(2);
    EXPECT_EQ(asked->getVolume(), 1.0f);
    EXPECT_EQ(asked->getFrequencyRatio(), 1.0f);
    EXPECT_EQ(asked->getOutputMatrix(), matrix);
    // Mixed together, the two voices add up: the one asked for no number spoils nothing.
    for (SourceVoice* const voice : {kept, asked}) {
        ASSERT_TRUE(voice->submitBuffer(rampBuffer()));
        // Starting both voices through one set lets a single commit begin them on the same frame.
        // Started one by one, they could be offset and the sums would not match.
        voice->start(3);
    }
    engine->commitChanges(3);
    EXPECT_TRUE(playedOut(kept));
    EXPECT_TRUE(playedOut(asked));
    kept->destroy();
    asked->destroy();
    const std::vector<i16> out = close();
    const Span span = soundSpan(out);
    ASSERT_EQ(span.length, ramp.size());
    // The largest sum is 2 * 2099 = 4198, well within 16 bits, so no clipping disturbs the
    // comparison.
    for (size_t i = 0; i < span.length; ++i)
        ASSERT_EQ(out[span.first + i], 2 * ramp[i]) << i;
}

TEST_F(VoiceEngineTest, NoCallbackRunsOnceTheVoiceIsDestroyed) {
    RecordingCallback callback;
    SourceVoice* const voice = makeVoice(&callback);
    // Far more buffers than the test waits for, so that plenty are still queued when the voice is
    // destroyed.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(voice->submitBuffer(rampBuffer()));
    voice->start();
    EXPECT_TRUE(SdlDiskOutput::pollUntil([&] { return callback.count() >= 2; }));
    // The callback is a local that dies before the engine does, so no call may reach it after this
    // returns.
    voice->destroy();
    const size_t told = callback.count();
    // Gives the mixer time in which a late callback would show up as a higher count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(callback.count(), told);
    // Fewer than 50 shows that the voice was destroyed with buffers left, without which the check
    // above would prove nothing.
    EXPECT_LT(told, 50u);
}

} // namespace
