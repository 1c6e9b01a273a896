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

    // With shared key times: key k of tracks 4g to 4g + 3, one track per lane, so that four
    // nodes read their keys without gathering them. Lanes past the last track read zero
    // and hold no parts.
    static constexpr u32 TrackLanes = 4;
    typedef u32 UInt4 __attribute__((vector_size(16)));
    struct KeyLanes {
        Float4 translation[3]; // x, y, z
        Float4 rotation[4];    // x, y, z, w
        Float4 scale[3];
        UInt4 mask;
    };
    // Key key of the group of tracks starting at firstTrack (a multiple of TrackLanes).
    const KeyLanes& getKeyLanes(u32 firstTrack, u32 key) const {
        return keyLanes[firstTrack / TrackLanes * numSharedKeys + key];
    }
    // The parts of tracks firstTrack to firstTrack + 3 (0 past the last track).
    const u16* getPartsLanes(u32 firstTrack) const { return &partsLanes[firstTrack]; }

private:
    f32 duration;
    std::string name;
    std::vector<std::unique_ptr<KeyframeTrack>> tracks;
    bool sharedKeyTimes = false;
    // Filled while the key times are shared, emptied when they stop being.
    u32 numSharedKeys = 0;
    std::vector<KeyLanes> keyLanes;
    std::vector<u16> partsLanes;

    void addKeyLanes(const KeyframeTrack& track);
};
