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

    // With shared key times: key k of tracks 8g to 8g + 7, one track per lane, so that
    // the nodes of a set read their keys side by side without gathering them. Lanes past
    // the last track read zero and hold no parts.
    static constexpr u32 TrackLanes = 8;
    struct KeyLanes {
        f32 translation[3][TrackLanes]; // x, y, z
        f32 rotation[4][TrackLanes];    // x, y, z, w
        f32 scale[3][TrackLanes];
        u32 mask[TrackLanes];
    };
    // Key key of the lanes that hold track firstTrack (its lane is firstTrack % TrackLanes).
    const KeyLanes& getKeyLanes(u32 firstTrack, u32 key) const {
        return keyLanes[firstTrack / TrackLanes * numSharedKeys + key];
    }
    // The parts of the tracks from firstTrack on, one per lane up to the lanes' end (0 past
    // the last track).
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
