#pragma once

#include "base/audio/IAudioSource.h"
#include "base/util/MathTypes.h"

#include <AL/al.h>

class OpenALAudioDevice;
class OpenALSourcePool;
struct AudioSourceDesc;

// What the OpenAL sources share: the settings a new AL source receives, and the AL source
// name, lent by the device's pool while the source plays.
class OpenALAudioBaseSource : public IAudioSource {
public:
    ~OpenALAudioBaseSource() override;

    bool isPlaying() override;
    u32 getSampleOffset() override;
    void pause() override;
    void stop() override;
    void setGain(f32 gain) override;
    f32 getGain() const override { return gain; }
    void setPosition(const f32* position) override;
    const f32* getPosition() const override { return &position.x; }
    void setVelocity(const f32* velocity) override;
    const f32* getVelocity() const override { return &velocity.x; }
    void setDirection(const f32* direction) override;
    const f32* getDirection() const override { return &direction.x; }
    void setRange(f32 innerRange, f32 range) override;
    f32 getInnerRange() const override { return innerRange; }
    f32 getRange() const override { return range; }
    void setPitch(f32 pitch) override;
    f32 getPitch() const override { return pitch; }
    IAudioBuffer* getBuffer() const override { return buffer; }

    // Gets an AL source name and sets it up; false when it already has one or that failed.
    virtual bool acquireSource() = 0;
    // Gives the AL source name back; false when the source keeps it.
    virtual bool releaseSource() = 0;

    bool hasAlSource() const { return hasSource; }
    ALuint getAlSource() const { return alSource; }
    bool isPositional() const { return positional; }

protected:
    OpenALAudioBaseSource(OpenALAudioDevice* device, const AudioSourceDesc& desc);

    // Attenuation from the inner range down to 0.05 at the range, for positional sources.
    void applyRange();
    // Sets the vector on the AL source and stores it; positional sources only.
    void setVector(Vector3& stored, const f32* value, ALenum parameter, const char* message);
    ALint getState();

    OpenALAudioDevice* device; // the device that made the source
    OpenALSourcePool& pool;
    IAudioBuffer* buffer;
    Vector3 position = {0.0f, 0.0f, 0.0f};
    Vector3 velocity = {0.0f, 0.0f, 0.0f};
    Vector3 direction = {0.0f, 0.0f, 0.0f};
    f32 range = 10.0f;
    f32 innerRange = 1.0f;
    f32 gain = 1.0f;
    f32 pitch = 1.0f;
    bool positional;
    bool hasSource = false;
    ALuint alSource = 0;
};
