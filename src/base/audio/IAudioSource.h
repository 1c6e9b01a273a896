#pragma once

#include "base/util/Types.h"

class IAudioBuffer;

// One playing voice of an audio device. The destructor stops it and gives the device's
// resources back; a source is deleted before the buffer it plays.
class IAudioSource {
public:
    virtual ~IAudioSource() = default;
    // Static sources: loop non-zero loops forever, startOffset in seconds. Streamed
    // sources: loop is a loop count and startOffset is ignored.
    virtual void play(f32 gain, f32 pitch, u32 loop, f32 startOffset) = 0;
    virtual bool isPlaying() = 0;
    virtual u32 getSampleOffset() = 0; // play position in frames
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void resume() = 0; // continues a paused source
    virtual void setGain(f32 gain) = 0;
    virtual f32 getGain() const = 0;
    // The vector getters may return null (the null device keeps no vectors).
    virtual void setPosition(const f32* position) = 0;
    virtual const f32* getPosition() const = 0;
    virtual void setVelocity(const f32* velocity) = 0; // units per second
    virtual const f32* getVelocity() const = 0;
    virtual void setDirection(const f32* direction) = 0;
    virtual const f32* getDirection() const = 0;
    // Attenuation starts at innerRange and reaches its floor at range.
    virtual void setRange(f32 innerRange, f32 range) = 0;
    virtual f32 getInnerRange() const = 0;
    virtual f32 getRange() const = 0;
    virtual void setPitch(f32 pitch) = 0;
    virtual f32 getPitch() const = 0;
    virtual IAudioBuffer* getBuffer() const = 0;
};
