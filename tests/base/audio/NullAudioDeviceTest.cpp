/*
 * Checks an audio device that accepts the full interface but plays nothing. Setters have no
 * visible effect, getters return fixed values, and the counters stay at zero except the number of
 * streamed sources, which follows the sources each device has created and not yet lost.
 * CountingStream feeds known bytes to a streamed source, so its single read at creation can be
 * compared exactly. Devices are declared before their buffers and sources, and so outlive them.
 */
#include "base/audio/NullAudioDevice.h"
#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/IAudioSource.h"
#include "base/audio/IStreamedData.h"
#include "base/audio/NullAudioStreamedSource.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Hands out bytes 1, 2, 3, ... up to limit in all.
class CountingStream : public IStreamedData {
public:
    CountingStream(u32 chunkSize, int limit) : chunkSize(chunkSize), limit(limit) {}

    bool isReady() override { return true; }
    // Delivers what is left when that is less than asked for, and 0 once limit is reached. With
    // limit 5 a read of 16 writes 1 to 5, returns 5 and leaves the other 11 bytes of the
    // destination untouched.
    int read(int bytes, void* destination) override {
        ++reads;
        const int count = std::min(bytes, limit - delivered);
        for (int i = 0; i < count; ++i)
            static_cast<u8*>(destination)[i] = static_cast<u8>(++delivered);
        return count;
    }
    u32 getChunkSize() override { return chunkSize; }
    // Restarts the numbering at 1 but keeps reads, which counts calls over the whole life of the
    // stream.
    void rewind() override { delivered = 0; }

    u32 chunkSize;
    int limit;
    int delivered = 0;
    int reads = 0;
};

// Leaves out getNumStreamedSources, the one counter that moves on this device; tests check it on
// their own.
void expectCountersZero(NullAudioDevice& device) {
    EXPECT_EQ(device.getNumSources(), 0u);
    EXPECT_EQ(device.getMaxSources(), 0u);
    EXPECT_EQ(device.getNumActiveSources(), 0u);
    EXPECT_EQ(device.getMaxActiveSources(), 0u);
    EXPECT_EQ(device.getNumBuffers(), 0u);
    EXPECT_EQ(device.getMaxBuffers(), 0u);
    EXPECT_EQ(device.getNumStreamedBuffers(), 0u);
    EXPECT_EQ(device.getMaxStreamedBuffers(), 0u);
    EXPECT_EQ(device.getBufferMemory(), 0u);
    EXPECT_EQ(device.getMaxBufferMemory(), 0u);
    EXPECT_EQ(device.getReserved(), 0u);
}

TEST(NullAudioDeviceTest, ReportsItselfAndNeverFails) {
    // The sink must exist before the device, because the driver lines are logged while the device
    // is constructed.
    RecordingLogSink log;
    NullAudioDevice device;
    EXPECT_EQ(log.joined(), "Sound System\n  Driver: NULL\n");
    EXPECT_FALSE(device.hasFailed());
    EXPECT_STREQ(device.getVendor(), "Brennick");
    EXPECT_STREQ(device.getRenderer(), "NullAudioDevice");
    // Starting at -1 shows that getVersion really writes both zeros.
    int major = -1, minor = -1;
    device.getVersion(&major, &minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    device.setMasterGain(0.7f);
    EXPECT_EQ(device.getMasterGain(), 0.0f);
    const f32 v[6] = {1, 2, 3, 4, 5, 6};
    device.setListenerPosition(v);
    device.setListenerOrientation(v);
    device.setMuted(true);
    device.update();
}

TEST(NullAudioDeviceTest, BuffersAndSourcesPlayNothingAndCountNothing) {
    NullAudioDevice device;
    static const u8 pcm[64] = {};
    AudioBufferDesc desc;
    desc.format = AudioFormatStereo16;
    desc.frequency = 44100;
    desc.channels = 2;
    desc.data = pcm;
    desc.dataSize = sizeof(pcm);
    std::unique_ptr<IAudioBuffer> buffer(device.createBuffer(desc));
    EXPECT_EQ(buffer->getFormat(), AudioFormatStereo16);
    EXPECT_EQ(buffer->getFrequency(), 44100u);
    // Format and frequency come back as given, but the sizes are fixed: a 16-bit stereo frame
    // would take 4 bytes, and 64 bytes were passed in.
    EXPECT_EQ(buffer->getBytesPerFrame(), 1u);
    EXPECT_EQ(buffer->getDuration(), 0.0f);
    EXPECT_EQ(buffer->getDataSize(), 0u);

    std::vector<std::unique_ptr<IAudioSource>> sources;
    for (bool positional : {false, true, false})
        sources.emplace_back(device.createSource({buffer.get(), positional}));
    IAudioSource& source = *sources[1];
    source.play(1.0f, 1.0f, 1, 0.5f);
    EXPECT_FALSE(source.isPlaying());
    EXPECT_EQ(source.getSampleOffset(), 0u);
    const f32 position[3] = {1, 2, 3};
    source.setPosition(position);
    source.setGain(0.5f);
    source.setRange(2.0f, 10.0f);
    source.setPitch(2.0f);
    // The vector getters return null even after setPosition, so code that may run on this device
    // must not read through them unchecked.
    EXPECT_EQ(source.getPosition(), nullptr);
    EXPECT_EQ(source.getVelocity(), nullptr);
    EXPECT_EQ(source.getDirection(), nullptr);
    EXPECT_EQ(source.getGain(), 0.0f);
    EXPECT_EQ(source.getInnerRange(), 0.0f);
    EXPECT_EQ(source.getRange(), 0.0f);
    EXPECT_EQ(source.getPitch(), 1.0f);
    EXPECT_EQ(source.getBuffer(), buffer.get());
    expectCountersZero(device);
    EXPECT_EQ(device.getNumStreamedSources(), 0u);
    sources.clear();
}

TEST(NullAudioDeviceTest, AStreamedSourceReadsOneChunkAndLeavesTheRestZero) {
    NullAudioDevice device;
    CountingStream stream(16, 5); // the first read delivers less than a chunk
    AudioBufferDesc desc;
    desc.stream = &stream;
    std::unique_ptr<IAudioBuffer> buffer(device.createBuffer(desc));
    // The cast is unchecked and relies on the buffer having been made from a description with a
    // stream, which makes the device create a streamed source.
    auto* const source =
        static_cast<NullAudioStreamedSource*>(device.createSource({buffer.get(), false}));
    EXPECT_TRUE(source->hasStream());
    // Creating the source has already read once, before any play. The 11 bytes that the stream
    // didn't fill must be zero rather than leftover memory.
    EXPECT_EQ(stream.reads, 1);
    const std::vector<u8> expected = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(source->getChunk(), expected);
    EXPECT_EQ(device.getNumStreamedSources(), 1u);

    // A loop count of 0 means endless looping. It comes first, so the finite counts after it also
    // show that play clears the flag again.
    const struct {
        u32 loopCount;
        bool forever;
    } plays[] = {{0, true}, {3, false}, {1, false}};
    for (const auto& p : plays) {
        source->play(1.0f, 1.0f, p.loopCount, 0.0f);
        EXPECT_EQ(source->isLoopingForever(), p.forever) << p.loopCount;
        EXPECT_FALSE(source->isPlaying());
    }
    expectCountersZero(device);
    // Deleted by hand while the device is alive, so the drop of its count can be seen.
    delete source;
    EXPECT_EQ(device.getNumStreamedSources(), 0u);
}

TEST(NullAudioDeviceTest, SourcesLeaveTheListOfTheDeviceThatMadeThem) {
    NullAudioDevice first;
    NullAudioDevice second;
    CountingStream stream(8, 100);
    AudioBufferDesc desc;
    desc.stream = &stream;
    std::unique_ptr<IAudioBuffer> buffer(first.createBuffer(desc));
    std::unique_ptr<IAudioSource> a(first.createSource({buffer.get(), true}));
    // This source uses a buffer made by the first device, yet it must be counted by the second,
    // which created it. Deleting one source must leave the other device's count alone.
    std::unique_ptr<IAudioSource> b(second.createSource({buffer.get(), true}));
    EXPECT_EQ(first.getNumStreamedSources(), 1u);
    EXPECT_EQ(second.getNumStreamedSources(), 1u);
    a.reset();
    EXPECT_EQ(first.getNumStreamedSources(), 0u);
    EXPECT_EQ(second.getNumStreamedSources(), 1u);
    b.reset();
    EXPECT_EQ(second.getNumStreamedSources(), 0u);
}

} // namespace
