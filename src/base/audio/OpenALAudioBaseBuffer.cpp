/*
 * Translates the engine's sample format into an AL format and a frame size, and works out the
 * playing time from them.
 */
#include "base/audio/OpenALAudioBaseBuffer.h"

#include "base/audio/AudioBufferDesc.h"

namespace {

ALenum alFormatOf(u32 format) {
    switch (format) {
    case AudioFormatMono8:
        return AL_FORMAT_MONO8;
    case AudioFormatStereo8:
        return AL_FORMAT_STEREO8;
    case AudioFormatStereo16:
        return AL_FORMAT_STEREO16;
    default:
        return AL_FORMAT_MONO16;
    }
}

// A frame is one sample for each channel. The default of 2 covers stereo 8-bit and mono 16-bit,
// and matches the mono 16-bit fallback of alFormatOf().
u32 bytesPerFrameOf(u32 format) {
    switch (format) {
    case AudioFormatMono8:
        return 1;
    case AudioFormatStereo16:
        return 4;
    default:
        return 2;
    }
}

} // namespace

OpenALAudioBaseBuffer::OpenALAudioBaseBuffer(OpenALAudioDevice* device, Kind kind,
                                             const AudioBufferDesc& desc)
    : device(device), kind(kind), alFormat(alFormatOf(desc.format)), frequency(desc.frequency),
      bytesPerFrame(bytesPerFrameOf(desc.format)) {}

f32 OpenALAudioBaseBuffer::getDuration() const {
    // Without a rate there is no duration, and the division below is avoided. Example: 88200 bytes
    // of 16-bit stereo are 22050 frames, which at 44100 Hz last 500 ms.
    if (frequency == 0) return 0.0f;
    const u32 frames = dataSize / bytesPerFrame;
    return static_cast<f32>(frames) / static_cast<f32>(frequency) * 1000.0f;
}
