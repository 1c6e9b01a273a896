/*
 * Copies the PCM data of a description, or just keeps its stream, and derives the wave format and
 * the duration.
 */
#include "base/audio/XAudioBuffer.h"

#include "base/audio/AudioBufferDesc.h"

#include <cstring>

namespace {

WaveFormat waveFormatOf(u32 format, u32 frequency) {
    // Relies on AudioFormatStereo16 being the highest known format value.
    if (format > AudioFormatStereo16) return {};
    const bool stereo = format == AudioFormatStereo8 || format == AudioFormatStereo16;
    const bool wide = format == AudioFormatMono16 || format == AudioFormatStereo16;
    return {stereo ? 2u : 1u, wide ? 16u : 8u, frequency};
}

} // namespace

XAudioBuffer::XAudioBuffer(const AudioBufferDesc& desc)
    : format(desc.format), frequency(desc.frequency), stream(desc.stream),
      waveFormat(waveFormatOf(desc.format, desc.frequency)) {
    // A streamed or empty buffer keeps size and duration 0.
    if (stream != nullptr || desc.data == nullptr || desc.dataSize == 0) return;
    dataSize = desc.dataSize;
    data = std::make_unique<u8[]>(dataSize);
    std::memcpy(data.get(), desc.data, dataSize);
    // From the data rather than the frame count, which the Ogg reader leaves 0.
    const u32 bytesPerFrame = getBytesPerFrame();
    // An unknown format has 0 bytes per frame and keeps duration 0. Otherwise 88200 bytes of
    // 16-bit mono at 44100 Hz are 44100 frames, so 1 second; an incomplete last frame is dropped.
    if (bytesPerFrame != 0 && frequency != 0)
        duration = static_cast<f32>(dataSize / bytesPerFrame) / static_cast<f32>(frequency);
}

u32 XAudioBuffer::getBytesPerFrame() const {
    switch (format) {
    case AudioFormatMono8: return 1;
    case AudioFormatStereo8:
    case AudioFormatMono16: return 2;
    case AudioFormatStereo16: return 4;
    default: return 0;
    }
}
