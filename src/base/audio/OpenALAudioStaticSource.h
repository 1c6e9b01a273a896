#pragma once

#include "base/audio/OpenALAudioBaseSource.h"

// A voice over a static buffer. It gets an AL source from the pool when it starts and
// lends it back once a non-looping sound has ended.
class OpenALAudioStaticSource : public OpenALAudioBaseSource {
public:
    OpenALAudioStaticSource(OpenALAudioDevice* device, const AudioSourceDesc& desc);
    ~OpenALAudioStaticSource() override;

    // loop non-zero loops forever; startOffset in seconds.
    void play(f32 gain, f32 pitch, u32 loop, f32 startOffset) override;
    void resume() override;

    bool acquireSource() override;
    bool releaseSource() override;

private:
    bool setUpSource();
    bool freeSource();

    ALuint alBuffer;
    bool looping = false;
};
