/*
 * Stands in for a device source and plays nothing: play, stop and the position, velocity and range
 * setters are logged in call order for a test to inspect, while the other setters do nothing and
 * the getters return fixed values.
 */
#pragma once

#include "base/audio/IAudioSource.h"
#include "base/util/MathTypes.h"

#include <vector>

// Records what the node asks of the device source.
class RecordingAudioSource : public IAudioSource {
public:
    // The arguments of one play call, with the loop number reduced to whether it was non-zero.
    struct Play {
        f32 gain, pitch;
        bool loop;
        f32 offset;
    };
    void play(f32 gain, f32 pitch, u32 loop, f32 offset) override {
        plays.push_back({gain, pitch, loop != 0, offset});
    }
    void stop() override { ++stops; }
    // The three floats are copied, so the caller may reuse its array afterwards.
    void setPosition(const f32* p) override { positions.push_back({p[0], p[1], p[2]}); }
    void setVelocity(const f32* v) override { velocities.push_back({v[0], v[1], v[2]}); }
    void setRange(f32 inner, f32 outer) override { ranges.push_back({inner, outer, 0}); }
    // Stays false even after play, so code that polls it sees a source that has already ended.
    bool isPlaying() override { return false; }
    u32 getSampleOffset() override { return 0; }
    void pause() override {}
    void resume() override {}
    void setGain(f32) override {}
    f32 getGain() const override { return 0.0f; }
    const f32* getPosition() const override { return nullptr; }
    const f32* getVelocity() const override { return nullptr; }
    void setDirection(const f32*) override {}
    const f32* getDirection() const override { return nullptr; }
    f32 getInnerRange() const override { return 0.0f; }
    f32 getRange() const override { return 0.0f; }
    void setPitch(f32) override {}
    f32 getPitch() const override { return 1.0f; }
    IAudioBuffer* getBuffer() const override { return nullptr; }

    std::vector<Play> plays;
    std::vector<Vector3> positions, velocities, ranges;
    int stops = 0;
};
