#pragma once

#include "base/scene/KeyframeTrack.h"

#include <memory>
#include <string>
#include <vector>

// A named clip of keyframe tracks; track i animates node i of its animation set.
class AnimationClip {
public:
    AnimationClip(const char* name, f32 duration);

    // Takes the track, which holds all its keys by then.
    void addTrack(KeyframeTrack* track);
    // Samples every track at time, wrapped into the clip with loop, else clamped to it.
    void sample(f32 time, bool loop);
    // The time sample uses for time.
    f32 clipTime(f32 time, bool loop) const;
    // The OR of the tracks' parts.
    u16 getParts() const;

    f32 getDuration() const { return duration; }
    const std::string& getName() const { return name; }
    u32 getNumTracks() const { return static_cast<u32>(tracks.size()); }
    KeyframeTrack* getTrack(u32 index) const { return tracks[index].get(); }
    // Whether every track has keys, all at the same times: one search then finds the
    // keys of every track.
    bool hasSharedKeyTimes() const { return sharedKeyTimes; }

private:
    f32 duration;
    std::string name;
    std::vector<std::unique_ptr<KeyframeTrack>> tracks;
    bool sharedKeyTimes = false;
};
