/*
 * Plays static and streamed sounds through the XAudio2 device on SDL's disk driver, so that what
 * the mixer produces ends up in a file and can be compared sample by sample. A test makes a buffer
 * and a source, calls update() on the device until the source has played far enough, deletes the
 * source, closes the device and then reads the output back. Other tests skip the file and look at
 * the voice behind the source, at the chunks of a stream or at the log. Deleting a source before
 * its buffer and its device is the order kept throughout.
 */
#include "base/audio/XAudioDevice.h"
#include "base/app/DeviceFactory.h"
#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioFileDecoding.h"
#include "base/audio/AudioOGGLoader.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/StreamedOggVorbis.h"
#include "base/audio/XAudioStreamedSource.h"
#include "platform/xaudio2/SourceVoice.h"
#include "support/AudioAnalysis.h"
#include "support/AudioFixtures.h"
#include "support/MemoryStreamedData.h"
#include "support/RecordingLogSink.h"
#include "support/SdlDiskOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// The camera's way of looking: along negative z with y up.
constexpr f32 CameraOrientation[6] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};

// Copies the bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// rules. The samples take the byte order of the machine, and an odd byte at the end is dropped by
// the division.
std::vector<i16> asSamples(const std::vector<unsigned char>& bytes) {
    std::vector<i16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Mono 16-bit PCM without a silent sample, so that its length shows in the output.
std::vector<u8> audibleRamp(u32 frames) {
    std::vector<i16> samples(frames);
    // The values run from 1000 to 1699 and then start over, so frame 699 holds 1699 and frame 700
    // holds 1000 again. None is 0, which is what lets countAudible count frames.
    for (u32 i = 0; i < frames; ++i)
        samples[i] = static_cast<i16>(1000 + i % 700);
    std::vector<u8> bytes(frames * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// Checks that out holds the reference passes times over from where the sound starts.
void expectRepeated(const std::vector<i16>& out, const std::vector<i16>& reference, size_t passes) {
    // A sine begins with a sample of 0, which cannot be told from the silence before the sound.
    // The zeros at the head of the reference are therefore counted and taken off the place where
    // the output becomes audible: with one leading zero and sound from index 5000, the comparison
    // starts at 4999.
    size_t lead = 0;
    while (lead < reference.size() && reference[lead] == 0)
        ++lead;
    const Span span = soundSpan(out);
    // Keeps the unsigned subtraction below from wrapping around. A failed ASSERT leaves only this
    // helper, so the calling test still runs on.
    ASSERT_GE(span.first, lead);
    const size_t start = span.first - lead;
    // Has to come before the loop, which indexes out without a check of its own.
    ASSERT_GE(out.size(), start + passes * reference.size());
    for (size_t i = 0; i < passes * reference.size(); ++i)
        ASSERT_EQ(out[start + i], reference[i % reference.size()]) << i;
}

// Equals the number of frames played only for material without a zero sample, such as audibleRamp.
// Silence before, between and after the sounds does not count, so the result does not depend on
// when the mixer started.
size_t countAudible(const std::vector<i16>& out) {
    return static_cast<size_t>(std::count_if(out.begin(), out.end(), [](i16 s) { return s != 0; }));
}

class XAudioDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        device = std::make_unique<XAudioDevice>();
        // A fatal failure in SetUp keeps the test body from running on a device that did not open.
        ASSERT_FALSE(device->hasFailed());
        device->setListenerOrientation(CameraOrientation);
    }

    // A sox tone decoded into a static buffer.
    IAudioBuffer* makeTone(double seconds, int rate = SdlDiskOutput::Rate) {
        // The default rate is the output's own, so the tone needs no resampling and can be
        // compared exactly with the file.
        EXPECT_TRUE(tools.run("sox -n -r " + std::to_string(rate) +
                              " -c 1 -b 16 tone.wav synth " + std::to_string(seconds) +
                              " sine 441 gain -6"));
        AudioBufferDesc desc;
        EXPECT_TRUE(loadAudioFile(tools.serve("tone.wav").c_str(), desc, false));
        // Kept for playOut, which is called after desc is gone. It describes the latest tone made.
        toneFrames = desc.frameCount;
        // The caller owns the buffer and deletes it after the sources that play it.
        IAudioBuffer* const buffer = device->createBuffer(desc);
        freeAudioData(desc);
        return buffer;
    }

    // Runs frames of the device until the source has played the frames.
    bool playOut(IAudioSource* source, u32 frames) {
        // Waits for the sample offset and not for isPlaying() to turn false, because a source on
        // this device goes on reporting that it plays after its last sample.
        return SdlDiskOutput::pollUntil([&] {
            device->update();
            return source->getSampleOffset() >= frames;
        });
    }

    // Runs frames until the streamed source has reached its end and every chunk came back.
    bool streamOut(XAudioStreamedSource* source) {
        // Both conditions are needed. hasEnded() turns true as soon as the last chunk is decoded,
        // while chunks may still be waiting for the voice; the empty list shows that they were
        // played and taken back.
        return SdlDiskOutput::pollUntil([&] {
            device->update();
            return source->hasEnded() && source->getChunks().empty();
        });
    }

    // Closes the device before reading, so that nothing more is written to the file. Sources must
    // be deleted by then, and the test cannot use the device afterwards.
    std::vector<i16> closeAndRender(u32 channel = 0) {
        device.reset();
        return output.channel(channel);
    }

    // Declared before the device on purpose: it is set up before SetUp opens the device, and since
    // members are destroyed in reverse order it also outlives the device that writes to it.
    SdlDiskOutput output;
    AudioFixtures tools;
    std::unique_ptr<XAudioDevice> device;
    u32 toneFrames = 0;
};

TEST_F(XAudioDeviceTest, ReportsItsDriverAndFixedCounters) {
    // The device from SetUp logged its start before a sink existed, so it is closed and opened
    // again with the sink in place.
    device.reset();
    RecordingLogSink log;
    device = std::make_unique<XAudioDevice>();
    EXPECT_EQ(log.joined(),
              "Sound System\n  Driver: XAudio\n  Device: SDL disk\n  Max. sources: 64\n");
    EXPECT_STREQ(device->getVendor(), "Microsoft");
    EXPECT_STREQ(device->getRenderer(), "XAudioDevice: SDL disk");
    int major = 0, minor = 0;
    device->getVersion(&major, &minor);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 6);

    IAudioBuffer* const buffer = makeTone(0.05);
    std::vector<std::unique_ptr<IAudioSource>> sources;
    for (int i = 0; i < 3; ++i)
        sources.emplace_back(device->createSource({buffer, i == 0}));
    // A gain of 0 still counts as playing: the silent source is the one active source out of
    // three.
    sources[1]->play(0.0f, 1.0f, 1, 0.0f);
    EXPECT_EQ(device->getNumSources(), 3u);
    EXPECT_EQ(device->getNumActiveSources(), 1u);
    EXPECT_EQ(device->getMaxActiveSources(), 64u);
    // The largest u32 value, in contrast to the 64 sources that can be active at once.
    EXPECT_EQ(device->getMaxSources(), 4294967295u);
    EXPECT_EQ(device->getNumBuffers() + device->getBufferMemory() + device->getReserved(), 0u);
    sources[1]->stop();
    EXPECT_EQ(device->getNumActiveSources(), 0u);
    sources.clear();
    EXPECT_EQ(device->getNumSources(), 0u);
    EXPECT_EQ(buffer->getFormat(), static_cast<u32>(AudioFormatMono16));
    EXPECT_NEAR(buffer->getDuration(), 0.05f, 1e-4f); // seconds on this device
    delete buffer;
}

// The Ogg reader leaves the frame count 0: the duration comes from the data.
TEST_F(XAudioDeviceTest, BufferDurationsInSecondsFollowTheData) {
    const std::vector<u8> data(44100);
    // The duration is dataSize / (bytesPerFrame * frequency): 44100 bytes of mono 16-bit at 22050
    // Hz give 44100 / (2 * 22050) = 1 second. A frequency of 0 or the unknown format 7, with 0
    // bytes per frame, must give 0 and not a division by zero.
    const struct {
        u32 format;
        u32 frequency;
        f32 seconds;
        u32 bytesPerFrame;
    } cases[] = {{AudioFormatMono16, 22050, 1.0f, 2},  {AudioFormatStereo16, 11025, 1.0f, 4},
                 {AudioFormatMono8, 44100, 1.0f, 1},   {AudioFormatStereo8, 22050, 1.0f, 2},
                 {AudioFormatMono16, 0, 0.0f, 2},      {7, 22050, 0.0f, 0}};
    for (const auto& c : cases) {
        AudioBufferDesc desc;
        desc.format = c.format;
        desc.frequency = c.frequency;
        desc.data = data.data();
        desc.dataSize = static_cast<u32>(data.size());
        const std::unique_ptr<IAudioBuffer> buffer(device->createBuffer(desc));
        EXPECT_FLOAT_EQ(buffer->getDuration(), c.seconds) << c.format;
        EXPECT_EQ(buffer->getBytesPerFrame(), c.bytesPerFrame) << c.format;
        EXPECT_EQ(buffer->getDataSize(), 44100u);
        // Neither a format the device does not know nor a rate of 0 plays.
        const std::unique_ptr<IAudioSource> source(device->createSource({buffer.get(), false}));
        source->play(1.0f, 1.0f, 0, 0.0f);
        EXPECT_EQ(source->isPlaying(), c.format != 7u && c.frequency != 0) << c.format;
    }
}

TEST_F(XAudioDeviceTest, ASampleAtUnityGainReachesBothSidesSampleForSample) {
    IAudioBuffer* const buffer = makeTone(0.2);
    IAudioSource* const source = device->createSource({buffer, false});
    source->play(1.0f, 1.0f, 0, 0.0f);
    EXPECT_TRUE(playOut(source, toneFrames));
    delete source;
    delete buffer;
    const std::vector<i16> left = closeAndRender(0);
    std::vector<i16> tone = asSamples(tools.read("tone.wav"));
    tone.erase(tone.begin(), tone.begin() + 22); // the 44-byte header
    expectRepeated(left, tone, 1);
    expectRepeated(output.channel(1), tone, 1);
}

// The setters only store their values, and the voice takes them over in update(). The checks
// before each update() show the old values still in force, those after it the new ones.
TEST_F(XAudioDeviceTest, GainPitchAndMasterGainReachTheVoiceAtTheNextUpdate) {
    IAudioBuffer* const buffer = makeTone(0.05);
    auto* const source = static_cast<XAudioSource*>(device->createSource({buffer, false}));
    source->play(1.0f, 1.0f, 1, 0.0f);
    SourceVoice* const voice = source->getVoice();
    ASSERT_NE(voice, nullptr);
    source->setGain(0.5f);
    source->setPitch(1.5f);
    device->setMasterGain(0.5f);
    EXPECT_EQ(voice->getVolume(), 1.0f);
    EXPECT_EQ(voice->getFrequencyRatio(), 1.0f);
    device->update();
    // Source gain times master gain: 0.5 * 0.5 = 0.25.
    EXPECT_EQ(voice->getVolume(), 0.25f);
    EXPECT_EQ(voice->getFrequencyRatio(), 1.5f);
    device->setMuted(true);
    EXPECT_EQ(voice->getVolume(), 0.25f);
    device->update();
    EXPECT_EQ(voice->getVolume(), 0.0f);
    // Muting silences the voice but keeps the stored master gain, so unmuting can restore it.
    EXPECT_EQ(device->getMasterGain(), 0.5f);
    delete source;
    delete buffer;
}

// One source set-up, with placed telling whether distance, direction and Doppler shift are
// expected to reach the voice.
struct PlacementCase {
    bool positional;
    f32 innerRange;
    f32 range;
    bool placed;
};

class XAudioPlacementTest : public XAudioDeviceTest,
                            public testing::WithParamInterface<PlacementCase> {};

TEST_P(XAudioPlacementTest, OnlyPositionalSourcesWithARangeArePlaced) {
    const PlacementCase c = GetParam();
    IAudioBuffer* const buffer = makeTone(0.05);
    auto* const source = static_cast<XAudioSource*>(device->createSource({buffer, c.positional}));
    const f32 position[3] = {3.0f, 0.0f, -4.0f};
    // The source stands at (3, 0, -4), 5 units away. The unit vector from there to the origin is
    // (-0.6, 0, 0.8), so this is a speed of 34.35 straight at the listener.
    const f32 velocity[3] = {-0.6f * 34.35f, 0.0f, 0.8f * 34.35f}; // towards the listener
    source->setPosition(position);
    source->setVelocity(velocity);
    source->setRange(c.innerRange, c.range);
    source->play(1.0f, 1.25f, 1, 0.0f);
    device->update();
    SourceVoice* const voice = source->getVoice();
    const SourceVoice::Matrix matrix = voice->getOutputMatrix();
    // Moving in at a tenth of the speed of sound raises the pitch by 343.5 / 309.15 = 1.111, so
    // 1.25 becomes about 1.389. The source lies 3 / 5 = 0.6 to the right, which splits the power
    // into (1 - 0.6) / 2 = 0.2 on the left and (1 + 0.6) / 2 = 0.8 on the right; the levels are
    // the square roots.
    if (c.placed) {
        // Distance 5 is at the inner range of 5 ... 13: full level, the source to the right.
        EXPECT_NEAR(voice->getFrequencyRatio(), 1.25f * 343.5f / (343.5f - 34.35f), 1e-5f);
        EXPECT_NEAR(matrix[0], std::sqrt(0.2f), 1e-5f);
        EXPECT_NEAR(matrix[1], std::sqrt(0.8f), 1e-5f);
    } else {
        EXPECT_EQ(voice->getFrequencyRatio(), 1.25f);
        EXPECT_EQ(matrix[0], 1.0f);
        EXPECT_EQ(matrix[1], 1.0f);
    }
    delete source;
    delete buffer;
}

// The range has to be larger than the inner range: an equal or smaller one turns placement off
// even for a positional source.
INSTANTIATE_TEST_SUITE_P(Sources, XAudioPlacementTest,
                         testing::Values(PlacementCase{false, 5.0f, 13.0f, false},
                                         PlacementCase{true, 5.0f, 5.0f, false},
                                         PlacementCase{true, 6.0f, 5.0f, false},
                                         PlacementCase{true, 5.0f, 13.0f, true}));

// Beyond the inner range the level is 1 / (1 + 19 * t), where t runs from 0 to 1 over the way to
// the range. At distance 3 of 1 ... 9, t is 0.25 and the level 1 / 5.75; at 9 it is 1 / 20 = 0.05.
TEST(XAudioDistanceCurveTest, PointsLieAtTheInnerRangeAndQuartersToTheRange) {
    const XAudioSource::DistanceCurve curve = XAudioSource::makeDistanceCurve(1.0f, 9.0f);
    const f32 distances[6] = {0.0f, 1.0f, 3.0f, 5.0f, 7.0f, 9.0f};
    const f32 levels[6] = {1.0f, 1.0f, 1.0f / (1.0f + 19.0f * 0.25f), 1.0f / (1.0f + 19.0f * 0.5f),
                           1.0f / (1.0f + 19.0f * 0.75f), 0.05f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(curve[i].distance, distances[i]) << i;
        EXPECT_NEAR(curve[i].level, levels[i], 1e-6f) << i;
    }
}

// isPlaying() follows play, pause, resume and stop, not the end of the data. Code that waits for
// the end of a sound has to look at the sample offset, which stop() sets back to 0.
TEST_F(XAudioDeviceTest, ASoundThatEndedStillPlaysUntilStopped) {
    IAudioBuffer* const buffer = makeTone(0.02);
    IAudioSource* const source = device->createSource({buffer, false});
    source->play(1.0f, 1.0f, 0, 0.0f);
    EXPECT_TRUE(playOut(source, toneFrames));
    device->update();
    EXPECT_TRUE(source->isPlaying());
    source->pause();
    EXPECT_FALSE(source->isPlaying());
    source->resume();
    EXPECT_TRUE(source->isPlaying());
    source->stop();
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(source->getSampleOffset(), 0u);
    delete source;
    delete buffer;
}

TEST(XAudioDeviceFailureTest, AFailedEngineOrOutputFallsBackToTheNullDevice) {
    const struct {
        const char* driver;
        const char* file;
        const char* message;
    } cases[] = {
        {"nosuchdriver", "", "  Driver: XAudio (init failed (#1))\n"},
        {"disk", "/nonexistent/folder/mix.raw", "  Driver: XAudio (init failed (#2))\n"},
    };
    for (const auto& c : cases) {
        // Picks the driver and the file for this round, so it must exist before the device is
        // created.
        SdlDiskOutput output(c.driver, c.file);
        RecordingLogSink log;
        IAudioDevice* const device = createAudioDevice(AudioDeviceXAudio2);
        EXPECT_STREQ(device->getRenderer(), "NullAudioDevice") << c.driver;
        EXPECT_EQ(log.joined(), std::string("Sound System\n") + c.message +
                                    "Sound System\n  Driver: NULL\n");
        deleteAudioDevice();
    }
    // A device opened after both failures works, so a failed start leaves nothing behind that
    // blocks the next one.
    SdlDiskOutput output;
    EXPECT_STREQ(createAudioDevice(AudioDeviceXAudio2)->getRenderer(), "XAudioDevice: SDL disk");
    deleteAudioDevice();
}

// Streamed sources over PCM in memory: chunks of 4410 frames (0.1 s).
class XAudioStreamTest : public XAudioDeviceTest {
protected:
    static constexpr u32 ChunkBytes = 8820;

    XAudioStreamedSource* makeStream(u32 frames) {
        // The description holds a plain pointer to the stream, so the fixture keeps the stream
        // alive for as long as the source reads from it. The caller deletes the returned source.
        stream = std::make_unique<MemoryStreamedData>(audibleRamp(frames), ChunkBytes);
        AudioBufferDesc desc;
        desc.format = AudioFormatMono16;
        desc.frequency = SdlDiskOutput::Rate;
        desc.stream = stream.get();
        buffer.reset(device->createBuffer(desc));
        return static_cast<XAudioStreamedSource*>(device->createSource({buffer.get(), false}));
    }

    // Declared before the buffer, so that it is destroyed after the buffer that refers to it. Both
    // go before the device, which belongs to the base class.
    std::unique_ptr<MemoryStreamedData> stream;
    std::unique_ptr<IAudioBuffer> buffer;
};

// 11025 frames make chunks of 4410, 4410 and 2205 frames, so each pass takes three reads. Playing
// n times needs 3 * n reads and n - 1 rewinds.
struct LoopCase {
    u32 loops;
    int reads;   // 2.5 chunks of data
    int rewinds; // while playing
    size_t passes;
};

class XAudioStreamLoopTest : public XAudioStreamTest,
                             public testing::WithParamInterface<LoopCase> {};

TEST_P(XAudioStreamLoopTest, LoopCountsPlayTheStreamAsOftenAsOnOpenAL) {
    const LoopCase c = GetParam();
    XAudioStreamedSource* const source = makeStream(11025);
    EXPECT_EQ(stream->reads, 1); // the first chunk, decoded at construction
    source->play(1.0f, 1.0f, c.loops, 0.0f);
    EXPECT_TRUE(streamOut(source));
    EXPECT_EQ(stream->reads, c.reads);
    EXPECT_EQ(stream->rewinds, c.rewinds);
    EXPECT_TRUE(source->isPlaying());
    delete source;
    EXPECT_EQ(countAudible(closeAndRender()), c.passes * 11025);
}

INSTANTIATE_TEST_SUITE_P(Loops, XAudioStreamLoopTest,
                         testing::Values(LoopCase{1, 3, 0, 1}, LoopCase{2, 6, 1, 2},
                                         LoopCase{3, 9, 2, 3}));

TEST_F(XAudioStreamTest, TheSixthChunkOfTwoPassesIsTheLast) {
    XAudioStreamedSource* const source = makeStream(11025);
    source->play(1.0f, 1.0f, 2, 0.0f);
    // Decoding runs ahead of the voice: after six frames every chunk is decoded.
    for (int i = 0; i < 6; ++i)
        device->update();
    EXPECT_TRUE(source->hasEnded());
    u32 lastSequence = 0;
    bool lastEnds = false;
    // Sequence numbers count on across passes: 0 to 2 in the first, 3 to 5 in the second. Earlier
    // chunks may already be gone from the list, so only its last entry is looked at.
    for (const StreamChunk& chunk : source->getChunks())
        lastSequence = chunk.sequence, lastEnds = chunk.endOfStream;
    EXPECT_EQ(lastSequence, 5u);
    EXPECT_TRUE(lastEnds);
    delete source;
}

TEST_F(XAudioStreamTest, PlayingAgainAfterTheEndStartsFromTheFirstFrame) {
    XAudioStreamedSource* const source = makeStream(11025);
    source->play(1.0f, 1.0f, 1, 0.0f);
    EXPECT_TRUE(streamOut(source));
    source->play(1.0f, 1.0f, 1, 0.0f);
    EXPECT_FALSE(source->hasEnded());
    // The rewind comes from the second play(); the single pass before it needed none.
    EXPECT_EQ(stream->rewinds, 1);
    EXPECT_TRUE(streamOut(source));
    delete source;
    EXPECT_EQ(countAudible(closeAndRender()), 2u * 11025);
}

TEST_F(XAudioStreamTest, StoppingFreesTheChunksTheVoiceHeld) {
    // 441000 frames are 100 chunks or ten seconds, too much for the stream to run out during the
    // few updates here.
    XAudioStreamedSource* const source = makeStream(441000);
    source->play(1.0f, 1.0f, 0, 0.0f);
    for (int i = 0; i < 8; ++i)
        device->update();
    EXPECT_GE(source->getSubmittedCount(), 2u);
    source->stop();
    EXPECT_EQ(source->getSubmittedCount(), 0u);
    for (const StreamChunk& chunk : source->getChunks())
        EXPECT_EQ(chunk.state.load(), StreamChunk::Decoded);
    // Streaming goes on after the next play: the freed chunks do not count.
    source->play(1.0f, 1.0f, 0, 0.0f);
    for (int i = 0; i < 8; ++i)
        device->update();
    EXPECT_GE(source->getSubmittedCount(), 2u);
    EXPECT_LE(source->getSubmittedCount(), XAudioStreamedSource::MaxSubmittedChunks);
    delete source;
}

// An Ogg Vorbis file streamed at unity gain and pitch, non-positional, is the decoded file
// repeated, sample for sample.
TEST_F(XAudioDeviceTest, AStreamedOggFileLoopedIsItsDecodeRepeated) {
    ASSERT_TRUE(tools.run("sox -n -r 44100 -c 2 -b 16 tune.wav synth 0.6 pluck C4 pluck G4 "
                          "&& oggenc -Q -q 3 -o tune.ogg tune.wav"));
    // The reference comes from the oggdec tool and so does not depend on the decoder being tested.
    const std::vector<i16> decoded = asSamples(tools.oggdecRaw("tune.ogg"));
    auto loader = std::make_unique<AudioOGGLoader>();
    ASSERT_TRUE(openOggStream(*loader, tools.serve("tune.ogg").c_str()));
    // Copied before the loader is moved into the stream, because the pointer is null after the
    // move.
    AudioBufferDesc desc = loader->desc;
    StreamedOggVorbis stream(std::move(loader));
    desc.stream = &stream;
    IAudioBuffer* const buffer = device->createBuffer(desc);
    auto* const source = static_cast<XAudioStreamedSource*>(device->createSource({buffer, false}));
    source->play(1.0f, 1.0f, 3, 0.0f);
    EXPECT_TRUE(streamOut(source));
    delete source;
    delete buffer;
    device.reset();
    // Both sides are compared interleaved, as oggdec writes them, which is why closeAndRender with
    // its single channel is not used.
    expectRepeated(output.samples(), decoded, 3);
}

} // namespace
