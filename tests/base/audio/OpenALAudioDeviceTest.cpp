/*
 * Plays generated tones and music through the OpenAL device and examines the samples that reach
 * OpenALWaveOutput, along with source properties, counters and the pool of AL sources. A typical
 * test makes a buffer with sox, plays a source, waits until it stops, deletes the source and then
 * the buffer, and calls closeAndRender. That order matters: the device has to be gone before the
 * output is read, and sources and buffers have to be gone before the device. Tests that don't look
 * at the sound play with gain 0.
 */
#include "base/audio/OpenALAudioDevice.h"
#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioFileDecoding.h"
#include "base/audio/AudioOGGLoader.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/IAudioSource.h"
#include "base/audio/OpenALAudioBaseSource.h"
#include "base/audio/StreamedOggVorbis.h"
#include "support/AudioAnalysis.h"
#include "support/AudioFixtures.h"
#include "support/OpenALWaveOutput.h"
#include "support/RecordingLogSink.h"

#include <AL/al.h>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

class OpenALAudioDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        // The result is dropped; the call makes sure that the output object exists before the
        // device is opened.
        OpenALWaveOutput::get();
        device = std::make_unique<OpenALAudioDevice>(0);
        ASSERT_FALSE(device->hasFailed());
    }

    // A sox tone decoded into a static buffer.
    IAudioBuffer* makeTone(double seconds, const char* options = "sine 441") {
        EXPECT_TRUE(tools.run("sox -n -r 22050 -c 1 -b 16 tone.wav synth " +
                              std::to_string(seconds) + " " + options));
        AudioBufferDesc desc;
        EXPECT_TRUE(loadAudioFile(tools.serve("tone.wav").c_str(), desc, false));
        toneFrames = desc.frameCount;
        IAudioBuffer* const buffer = device->createBuffer(desc);
        // Freed straight after creation, so the buffer can't depend on the decoded data later.
        freeAudioData(desc);
        return buffer;
    }

    // Ends the fixture's device for good, so a test can call this once, after its last use of the
    // device.
    std::vector<i16> closeAndRender() {
        device.reset();
        return OpenALWaveOutput::get().samples();
    }

    AudioFixtures tools;
    std::unique_ptr<OpenALAudioDevice> device;
    u32 toneFrames = 0;
};

TEST_F(OpenALAudioDeviceTest, ASamplePlaysOnceWithItsLengthAndData) {
    AudioFixtures reference;
    IAudioBuffer* const buffer = makeTone(0.2, "sine 441 gain -6");
    EXPECT_EQ(buffer->getDataSize(), 8820u);
    // The duration is in milliseconds: 4410 frames at 22050 Hz last 200. The format is OpenAL's
    // own constant, not the engine's.
    EXPECT_FLOAT_EQ(buffer->getDuration(), 200.0f);
    EXPECT_EQ(buffer->getFormat(), static_cast<u32>(AL_FORMAT_MONO16));
    IAudioSource* const source = device->createSource({buffer, false});
    // For a static buffer a loop count of 0 plays it once and stops, which the wait below relies
    // on. For a stream the same count loops without end.
    source->play(1.0f, 1.0f, 0, 0.0f);
    EXPECT_TRUE(OpenALWaveOutput::waitFor([&] { return !source->isPlaying(); }));
    // The source goes first because OpenAL refuses to delete a buffer that is still attached to a
    // source.
    delete source;
    delete buffer;
    const std::vector<i16> out = closeAndRender();
    const Span span = soundSpan(out);
    EXPECT_EQ(span.length, 4410u);
    const std::vector<unsigned char> tone = tools.read("tone.wav");
    for (size_t i = 0; i < span.length; ++i) {
        i16 expected;
        // The samples start at byte 44: 12 bytes of RIFF header, 24 of format chunk and 8 of data
        // header. A difference of 1 leaves room for rounding in the mixer.
        std::memcpy(&expected, &tone[44 + 2 * i], 2);
        ASSERT_NEAR(out[span.first + i], expected, 1) << i;
    }
}

struct PlaybackCase {
    f32 gain;
    f32 pitch;
    f32 startOffset; // seconds
    // Frames left after the start offset, divided by the pitch: 4410 / 2 = 2205, and starting at
    // 0.15 of 0.2 seconds leaves 1102.5, expected as 1103.
    size_t expectedLength;
    f64 expectedPeak; // relative to the source data
};

// WithParamInterface adds just the parameter. TestWithParam would bring in testing::Test a second
// time next to the one from the fixture.
class OpenALPlaybackTest : public OpenALAudioDeviceTest,
                           public testing::WithParamInterface<PlaybackCase> {};

TEST_P(OpenALPlaybackTest, GainPitchAndOffsetShowInTheOutput) {
    const PlaybackCase c = GetParam();
    IAudioBuffer* const buffer = makeTone(0.2, "sine 441 gain -6");
    IAudioSource* const source = device->createSource({buffer, false});
    source->play(c.gain, c.pitch, 0, c.startOffset);
    EXPECT_TRUE(OpenALWaveOutput::waitFor([&] { return !source->isPlaying(); }));
    delete source;
    delete buffer;
    const std::vector<i16> out = closeAndRender();
    EXPECT_NEAR(static_cast<f64>(soundSpan(out).length), static_cast<f64>(c.expectedLength), 2);
    // 16434 is taken as the peak of the source tone, so a gain of 0.25 should come out near 4108,
    // give or take 80.
    EXPECT_NEAR(peak(out), 16434 * c.expectedPeak, 80);
}

INSTANTIATE_TEST_SUITE_P(Settings, OpenALPlaybackTest,
                         testing::Values(PlaybackCase{1.0f, 1.0f, 0.0f, 4410, 1.0},
                                         PlaybackCase{0.25f, 1.0f, 0.0f, 4410, 0.25},
                                         PlaybackCase{1.0f, 2.0f, 0.0f, 2205, 1.0},
                                         PlaybackCase{1.0f, 0.5f, 0.0f, 8820, 1.0},
                                         PlaybackCase{1.0f, 1.0f, 0.15f, 1103, 1.0}));

struct DistanceCase {
    f32 distance;
    f64 expectedGain; // inner range 1, range 10
};

class OpenALDistanceTest : public OpenALAudioDeviceTest,
                           public testing::WithParamInterface<DistanceCase> {};

TEST_P(OpenALDistanceTest, PositionalGainFollowsTheRange) {
    const DistanceCase c = GetParam();
    IAudioBuffer* const buffer = makeTone(0.1, "sine 441 gain -6");
    IAudioSource* const source = device->createSource({buffer, true});
    // Negative z is straight ahead of a listener with OpenAL's default orientation, so the
    // distance is exactly the tested one.
    const f32 position[3] = {0.0f, 0.0f, -c.distance};
    source->setPosition(position);
    source->setRange(1.0f, 10.0f);
    source->play(1.0f, 1.0f, 0, 0.0f);
    EXPECT_TRUE(OpenALWaveOutput::waitFor([&] { return !source->isPlaying(); }));
    delete source;
    delete buffer;
    EXPECT_NEAR(peak(closeAndRender()) / 16434.0, c.expectedGain, 0.01);
}

// The gain is 1 / (1 + rolloff * (distance - 1)), with the distance held between 1 and 10. The
// rolloff of 19 / 9 makes it 1 / 20 at the full range; distance 4 gives 3 / 22, about 0.136, and
// 30 sounds like 10.
INSTANTIATE_TEST_SUITE_P(Distances, OpenALDistanceTest,
                         testing::Values(DistanceCase{0.5f, 1.0}, DistanceCase{1.0f, 1.0},
                                         DistanceCase{4.0f, 1.0 / (1.0 + 19.0 / 9.0 * 3.0)},
                                         DistanceCase{10.0f, 0.05}, DistanceCase{30.0f, 0.05}));

TEST_F(OpenALAudioDeviceTest, DopplerShiftsAnApproachingSource) {
    IAudioBuffer* const buffer = makeTone(0.2, "sine 441 gain -6");
    IAudioSource* const source = device->createSource({buffer, true});
    const f32 position[3] = {0.0f, 0.0f, -1.0f};
    const f32 velocity[3] = {0.0f, 0.0f, 34.33f}; // a tenth of the speed of sound, towards us
    source->setPosition(position);
    // Velocity changes the pitch but doesn't move an OpenAL source, so the distance stays 1 while
    // the tone plays.
    source->setVelocity(velocity);
    source->play(1.0f, 1.0f, 0, 0.0f);
    EXPECT_TRUE(OpenALWaveOutput::waitFor([&] { return !source->isPlaying(); }));
    delete source;
    delete buffer;
    // f' = f * c / (c - v): the tone plays 1 / 0.9 times as fast.
    EXPECT_NEAR(static_cast<f64>(soundSpan(closeAndRender()).length), 4410 * 0.9, 3);
}

TEST_F(OpenALAudioDeviceTest, SettingsAreClampedAndRangeSetsTheRolloff) {
    IAudioBuffer* const buffer = makeTone(0.05);
    std::unique_ptr<IAudioSource> positional(device->createSource({buffer, true}));
    positional->setPitch(3.0f);
    EXPECT_EQ(positional->getPitch(), 2.0f);
    positional->setPitch(0.1f);
    EXPECT_EQ(positional->getPitch(), 0.5f);
    positional->setGain(-1.0f);
    EXPECT_EQ(positional->getGain(), 0.0f);
    // The AL source is looked up after play, since a source holds one from the shared pool rather
    // than owning it from the start. The rolloff of 19 / 9 appears here without any call to
    // setRange.
    positional->play(0.0f, 1.0f, 1, 0.0f);
    const ALuint name = static_cast<OpenALAudioBaseSource*>(positional.get())->getAlSource();
    ALfloat rolloff = 0.0f;
    alGetSourcef(name, AL_ROLLOFF_FACTOR, &rolloff);
    EXPECT_NEAR(rolloff, 19.0f / 9.0f, 1e-5f);
    // With both ranges equal there is no distance over which to fade, and a formula dividing by
    // their difference would divide by zero. The rolloff must be 0 instead.
    positional->setRange(5.0f, 5.0f);
    alGetSourcef(name, AL_ROLLOFF_FACTOR, &rolloff);
    EXPECT_EQ(rolloff, 0.0f);

    std::unique_ptr<IAudioSource> flat(device->createSource({buffer, false}));
    flat->play(0.0f, 1.0f, 1, 0.0f);
    const f32 position[3] = {1.0f, 2.0f, 3.0f};
    // A source that isn't positional ignores its position. Being relative to the listener with no
    // rolloff, it keeps the same loudness wherever the listener is.
    flat->setPosition(position);
    EXPECT_EQ(flat->getPosition()[0], 0.0f);
    const ALuint flatName = static_cast<OpenALAudioBaseSource*>(flat.get())->getAlSource();
    ALint relative = 0;
    alGetSourcei(flatName, AL_SOURCE_RELATIVE, &relative);
    alGetSourcef(flatName, AL_ROLLOFF_FACTOR, &rolloff);
    EXPECT_EQ(relative, AL_TRUE);
    EXPECT_EQ(rolloff, 0.0f);
    positional.reset();
    flat.reset();
    delete buffer;
}

TEST_F(OpenALAudioDeviceTest, CountersFollowBuffersAndSources) {
    IAudioBuffer* const buffer = makeTone(0.05); // 1103 frames
    IAudioSource* const source = device->createSource({buffer, true});
    EXPECT_EQ(device->getNumBuffers(), 1u);
    // 0.05 * 22050 = 1102.5 is rounded up to 1103 frames of 2 bytes. Stopping lowers the active
    // count, deleting lowers the others, and the maxima keep their highest value.
    EXPECT_EQ(device->getBufferMemory(), 2206u);
    EXPECT_EQ(device->getNumSources(), 1u);
    source->play(0.0f, 1.0f, 1, 0.0f);
    EXPECT_EQ(device->getNumActiveSources(), 1u);
    EXPECT_EQ(device->getMaxActiveSources(), 1u);
    source->stop();
    EXPECT_EQ(device->getNumActiveSources(), 0u);
    EXPECT_EQ(device->getMaxActiveSources(), 1u);
    delete source;
    delete buffer;
    EXPECT_EQ(device->getNumSources(), 0u);
    EXPECT_EQ(device->getNumBuffers(), 0u);
    EXPECT_EQ(device->getBufferMemory(), 0u);
    EXPECT_EQ(device->getMaxSources(), 1u);
    EXPECT_EQ(device->getMaxBufferMemory(), 2206u);
}

TEST_F(OpenALAudioDeviceTest, MutingKeepsTheFirstSavedGain) {
    device->setMasterGain(0.7f);
    device->setMuted(true);
    // The second call finds a master gain of 0. If it saved that, unmuting would restore silence
    // instead of 0.7.
    device->setMuted(true);
    EXPECT_EQ(device->getMasterGain(), 0.0f);
    device->setMuted(false);
    EXPECT_NEAR(device->getMasterGain(), 0.7f, 1e-6f);
    EXPECT_FALSE(device->hasFailed());
}

TEST_F(OpenALAudioDeviceTest, TheSourceAfterTheLastPoolPlaceWaitsForAnIdleOne) {
    IAudioBuffer* const buffer = makeTone(0.05);
    std::vector<std::unique_ptr<IAudioSource>> looping;
    for (u32 i = 0; i < OpenALSourcePool::Capacity; ++i) {
        looping.emplace_back(device->createSource({buffer, false}));
        // The tones last a twentieth of a second, so they have to loop; one that ended while the
        // pool was being filled would free a place.
        looping.back()->play(0.0f, 1.0f, 1, 0.0f);
    }
    EXPECT_EQ(device->getNumActiveSources(), OpenALSourcePool::Capacity);
    std::unique_ptr<IAudioSource> extra(device->createSource({buffer, false}));
    {
        RecordingLogSink log;
        // With no AL source to be had, play logs errors and leaves the source stopped but usable:
        // the same object starts normally further down.
        extra->play(0.0f, 1.0f, 1, 0.0f);
        EXPECT_NE(log.joined().find("Error: setting source offset with a value of: "),
                  std::string::npos);
        EXPECT_NE(log.joined().find("Error: Playing source (OpenAL) \n"), std::string::npos);
    }
    EXPECT_FALSE(extra->isPlaying());
    // A stopped source is idle and gives its AL source to the next one that starts.
    looping[7]->stop();
    extra->play(0.0f, 1.0f, 1, 0.0f);
    EXPECT_TRUE(extra->isPlaying());
    EXPECT_FALSE(static_cast<OpenALAudioBaseSource*>(looping[7].get())->hasAlSource());
    looping.clear();
    extra.reset();
    delete buffer;
}

// Ogg Vorbis music streamed through the device; the expected output is oggdec's decode with
// the last chunk of every pass padded with silence.
class OpenALStreamTest : public OpenALAudioDeviceTest {
protected:
    // Plays the stream and leaves the rendered samples in out. chunksToPlay 0 waits for the stream
    // to end by itself; any other value stops it after that many chunks, as an endless loop needs.
    void play(double seconds, u32 loops, u32 chunksToPlay) {
        // The music is made at the output's own rate, so no resampling gets between the decoded
        // and the rendered samples.
        ASSERT_TRUE(tools.makeOgg("music.ogg", OpenALWaveOutput::Rate, 1, seconds));
        decoded = tools.oggdecRaw("music.ogg");
        auto loader = std::make_unique<AudioOGGLoader>();
        ASSERT_TRUE(openOggStream(*loader, tools.serve("music.ogg").c_str()));
        AudioBufferDesc desc = loader->desc;
        // The stream is a local that the buffer only points to, so source and buffer are deleted
        // before this function returns.
        StreamedOggVorbis stream(std::move(loader));
        desc.stream = &stream;
        IAudioBuffer* const buffer = device->createBuffer(desc);
        IAudioSource* const source = device->createSource({buffer, false});
        EXPECT_EQ(device->getNumStreamedBuffers(), 1u);
        EXPECT_EQ(device->getBufferMemory(), 2 * stream.getChunkSize());
        chunkFrames = stream.getChunkSize() / 2;
        source->play(1.0f, 1.0f, loops, 0.0f);
        // Each poll calls update before it looks at the source, which the waits for static buffers
        // don't do. The sample offset runs on over the loops; otherwise a stream of one chunk
        // could never reach four.
        EXPECT_TRUE(OpenALWaveOutput::waitFor([&] {
            device->update();
            return chunksToPlay != 0 ? source->getSampleOffset() >= chunksToPlay * chunkFrames
                                     : !source->isPlaying();
        }));
        source->stop();
        EXPECT_EQ(source->getSampleOffset(), 0u);
        delete source;
        delete buffer;
        out = closeAndRender();
    }

    // The output from the stream's first frame compared with passes of the padded decode.
    void expectPasses(u32 passes) {
        std::vector<i16> pass(decoded.size() / 2);
        std::memcpy(pass.data(), decoded.data(), decoded.size());
        // Rounds the pass up to whole chunks and fills the rest with zeros: 0.3 seconds in
        // quarter-second chunks become two chunks, or half a second.
        pass.resize((pass.size() + chunkFrames - 1) / chunkFrames * chunkFrames, 0);
        size_t leadingZeros = 0;
        while (leadingZeros < pass.size() && pass[leadingZeros] == 0)
            ++leadingZeros;
        // soundSpan finds the first sample that isn't silent, but the decode may itself begin with
        // zeros. Stepping back by their number gives the place where the stream's first frame was
        // played.
        const size_t start = soundSpan(out).first - leadingZeros;
        ASSERT_GE(out.size(), start + passes * pass.size());
        for (size_t i = 0; i < passes * pass.size(); ++i)
            ASSERT_NEAR(out[start + i], pass[i % pass.size()], 1) << i;
    }

    std::vector<unsigned char> decoded;
    std::vector<i16> out;
    u32 chunkFrames = 0;
};

TEST_F(OpenALStreamTest, AStreamLoopedTwicePlaysTwoPaddedPassesAndStops) {
    play(0.3, 2, 0);
    expectPasses(2);
    // Nothing but silence after the second pass.
    const Span span = soundSpan(out);
    EXPECT_LE(span.length, 2 * 2 * static_cast<size_t>(chunkFrames));
}

TEST_F(OpenALStreamTest, LoopCountZeroLoopsAShortStreamUntilStopped) {
    // The music fits in one chunk, so four chunks are four passes. Three are compared, which keeps
    // the check away from the point where stop cuts the sound.
    play(0.05, 0, 4);
    expectPasses(3);
}

// The factory's types 0 and 1 ask for the hardware and the software device, which the
// device numbers the other way round; every other type asks for the default device.
TEST(OpenALAudioDeviceMakerTest, FactoryTypesNameTheDeviceTheyAskFor) {
    OpenALWaveOutput::get();
    const struct {
        u32 type;
        u32 kind;
    } cases[] = {{0, 1}, {1, 0}, {2, 2}};
    for (const auto& c : cases) {
        const std::unique_ptr<IAudioDevice> made(makeOpenALAudioDevice(c.type));
        // The factory returns the general interface; the cast proves that an OpenAL device was
        // made and gives access to getKind.
        const auto* const device = dynamic_cast<const OpenALAudioDevice*>(made.get());
        ASSERT_NE(device, nullptr) << c.type;
        EXPECT_FALSE(made->hasFailed()) << c.type;
        EXPECT_EQ(device->getKind(), c.kind) << c.type;
    }
}

} // namespace
