#pragma once

#include "base/audio/OpenALAudioBaseSource.h"

#include <vector>

class IStreamedData;

// A voice fed from a stream through two AL buffers that the device's update refills in
// turn. It keeps its AL source from its first play until it is destroyed.
class OpenALAudioStreamedSource : public OpenALAudioBaseSource {
public:
    // desc.buffer may be null: the source then has no stream and never plays.
    OpenALAudioStreamedSource(OpenALAudioDevice* device, const AudioSourceDesc& desc);
    ~OpenALAudioStreamedSource() override;

    // loops 0 plays the stream forever, n plays it n times; startOffset is ignored.
    void play(f32 gain, f32 pitch, u32 loops, f32 startOffset) override;
    void pause() override;
    void resume() override;
    void stop() override;
    // Frames of the chunks already played out plus the position in the current one; it
    // counts the padding of the last chunk of each pass and grows across loops.
    u32 getSampleOffset() override;

    bool acquireSource() override;
    bool releaseSource() override { return false; }

    // The per-frame step of the device: refills the played-out buffers and restarts a
    // queue that ran dry; stops the source once its last pass has played out.
    void update();

    u32 getChunkSize() const { return static_cast<u32>(chunk.size()); }

private:
    bool refillBuffer(ALuint alBuffer);
    bool keepsStreaming() const { return loopsLeft > 0 || loopForever; }

    IStreamedData* stream = nullptr;
    std::vector<u8> chunk;
    ALuint alBuffers[2] = {0, 0};
    ALenum alFormat = AL_FORMAT_MONO16;
    u32 frequency = 0;
    u32 framesPerChunk = 0;
    u32 loopsLeft = 0;
    u32 playedFrames = 0;
    ALint desiredState = AL_INITIAL;
    bool loopForever = false;
    bool noStream = false;
};
