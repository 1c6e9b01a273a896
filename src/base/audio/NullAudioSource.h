/*
 * Accepts every playback call and drops it, so game code can run without sound. Setters store
 * nothing, and getters answer with constants whatever was set before.
 */
#pragma once

#include "base/audio/IAudioSource.h"

// A voice of the null device: plays nothing, keeps nothing but its buffer.
class NullAudioSource : public IAudioSource {
public:
    // The buffer is only borrowed and may be null; getBuffer() hands back the same pointer.
    explicit NullAudioSource(IAudioBuffer* buffer) : buffer(buffer) {}

    void play(f32, f32, u32, f32) override {}
    // False even straight after play(), so code waiting for a sound to end goes on at once.
    bool isPlaying() override { return false; }
    u32 getSampleOffset() override { return 0; }
    void pause() override {}
    void stop() override {}
    void resume() override {}
    void setGain(f32) override {}
    f32 getGain() const override { return 0.0f; }
    void setPosition(const f32*) override {}
    // Null even after setPosition(); callers must test it before reading coordinates.
    const f32* getPosition() const override { return nullptr; }
    void setVelocity(const f32*) override {}
    const f32* getVelocity() const override { return nullptr; }
    void setDirection(const f32*) override {}
    const f32* getDirection() const override { return nullptr; }
    void setRange(f32, f32) override {}
    f32 getInnerRange() const override { return 0.0f; }
    f32 getRange() const override { return 0.0f; }
    void setPitch(f32) override {}
    f32 getPitch() const override { return 1.0f; }
    IAudioBuffer* getBuffer() const override { return buffer; }

private:
    IAudioBuffer* buffer;
};
