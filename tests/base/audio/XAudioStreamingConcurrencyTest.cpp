// The chunk state machine of the XAudio2 streamed source with the mixer's callback thread:
// small chunks finish on SDL's audio thread while the main thread decodes, submits, reaps,
// stops and plays again.

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/XAudioDevice.h"
#include "base/audio/XAudioStreamedSource.h"
#include "support/MemoryStreamedData.h"
#include "support/SdlDiskOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr u32 Frames = 20000;
constexpr u32 ChunkBytes = 256; // 128 frames: several chunks end in every mixed block

std::vector<u8> audibleSamples() {
    std::vector<i16> samples(Frames);
    for (u32 i = 0; i < Frames; ++i)
        samples[i] = static_cast<i16>(500 + i % 300);
    std::vector<u8> bytes(Frames * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

class XAudioStreamingConcurrencyTest : public testing::Test {
protected:
    void SetUp() override {
        device = std::make_unique<XAudioDevice>();
        ASSERT_FALSE(device->hasFailed());
        stream = std::make_unique<MemoryStreamedData>(audibleSamples(), ChunkBytes);
        AudioBufferDesc desc;
        desc.format = AudioFormatMono16;
        desc.frequency = SdlDiskOutput::Rate;
        desc.stream = stream.get();
        buffer.reset(device->createBuffer(desc));
        source.reset(static_cast<XAudioStreamedSource*>(device->createSource({buffer.get(), false})));
    }

    // One frame, checking the limits on chunks in flight.
    void frame() {
        device->update();
        EXPECT_LE(source->getDecodedCount(), XAudioStreamedSource::MaxDecodedChunks);
        EXPECT_LE(source->getSubmittedCount(), XAudioStreamedSource::MaxSubmittedChunks);
    }

    SdlDiskOutput output;
    std::unique_ptr<XAudioDevice> device;
    std::unique_ptr<MemoryStreamedData> stream;
    std::unique_ptr<IAudioBuffer> buffer;
    std::unique_ptr<XAudioStreamedSource> source;
};

TEST_F(XAudioStreamingConcurrencyTest, EveryChunkFinishedOnTheMixerThreadIsFreedOnce) {
    source->play(1.0f, 1.0f, 2, 0.0f);
    EXPECT_TRUE(SdlDiskOutput::pollUntil([&] {
        frame();
        return source->hasEnded() && source->getChunks().empty();
    }));
    EXPECT_EQ(source->getSubmittedCount(), 0u);
    source.reset();
    device.reset();
    const std::vector<i16> left = output.channel(0);
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](i16 s) { return s != 0; }), 2 * Frames);
}

TEST_F(XAudioStreamingConcurrencyTest, StopsAndPlaysWhileChunksAreInFlight) {
    for (int round = 0; round < 20; ++round) {
        source->play(1.0f, 1.0f, 0, 0.0f);
        for (int i = 0; i < 5 + round % 4; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (round % 2 == 0) {
            source->stop();
            EXPECT_EQ(source->getSubmittedCount(), 0u);
        }
    }
    // Destroyed while its voice still holds chunks.
    source.reset();
}

} // namespace
