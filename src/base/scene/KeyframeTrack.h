#pragma once

#include "base/scene/KeyframeRecord.h"
#include "base/util/ReciprocalSqrt.h"

#include <algorithm>
#include <vector>

// The keyframes of one node within one clip, strictly increasing in time and all holding
// the same parts, with a 64-entry lookup from time to key. sample picks the two keys
// around a time and the weight of the earlier one; the sample* functions blend them.
// A clip's tracks are shared by every character set that plays it, so the sets use
// locate and the *At functions, which keep nothing in the track.
class KeyframeTrack {
public:
    static constexpr u32 LookupSize = 64;

    // Where a time falls: the indexes of the keys before and after it and the weight of
    // the earlier one per part (1 at the earlier key, 0 at the later).
    struct Sample {
        u32 prev = 0;
        u32 next = 0;
        f32 translationWeight = 1.0f;
        f32 rotationWeight = 1.0f;
        f32 scaleWeight = 1.0f;
    };

    KeyframeTrack() = default;
    ~KeyframeTrack();
    KeyframeTrack(const KeyframeTrack&) = delete;
    KeyframeTrack& operator=(const KeyframeTrack&) = delete;

    // Takes the record, or logs why not and destroys it: its time must be after the last
    // key's and its parts those of the last key. Returns whether it was added.
    bool addKeyframe(KeyframeRecord* record);
    // Once all keys are in.
    void buildTimeLookup();

    // Sets the two keys around t and their weights; with loop, a time past the last key
    // blends toward the first key, which counts loopGap later.
    void sample(f32 t, bool loop, f32 loopGap);
    Vector3 sampleTranslation() const { return translationAt(current); }
    Quaternion sampleRotation() const { return quaternionFromLanes(rotationAt(current)); }
    // The same as lanes x, y, z, w.
    Float4 sampleRotationLanes() const { return rotationAt(current); }
    Vector3 sampleScale() const { return scaleAt(current); }

    // What sample finds for t, returned instead of kept. The track must have keys.
    Sample locate(f32 t, bool loop, f32 loopGap) const;
    // locate in two steps: the keys around t with the earlier key's weight w in all three
    // parts, then the smoothing of this track's keys. Tracks with keys at the same times
    // find the same keys and w, so one search serves them all.
    Sample findKeys(f32 t, bool loop, f32 loopGap) const;
    // Replaces the weights of the smoothed parts by the smoothstep of w.
    void smooth(Sample& s) const;
    // Whether both tracks have keys at the same times.
    bool hasSameTimes(const KeyframeTrack& other) const;
    Vector3 translationAt(const Sample& s) const;
    // Normalised linear interpolation along the shorter arc, as lanes x, y, z, w.
    Float4 rotationAt(const Sample& s) const;
    Vector3 scaleAt(const Sample& s) const;
    // The visibility bit of the earlier key.
    bool visibleAt(const Sample& s) const { return (decoded[s.prev].mask & KeyframeVisible) != 0; }

    u16 getNodeIndex() const { return nodeIndex; }
    void setNodeIndex(u16 index) { nodeIndex = index; }
    u16 getParts() const { return parts; }
    u32 getNumKeys() const { return static_cast<u32>(keys.size()); }
    const KeyframeRecord* getKey(u32 index) const { return keys[index]; }
    f32 getEndTime() const { return endTime; }
    const KeyframeRecord* getPrevKey() const { return sampled ? keys[current.prev] : nullptr; }
    const KeyframeRecord* getNextKey() const { return sampled ? keys[current.next] : nullptr; }
    f32 getTranslationWeight() const { return current.translationWeight; }
    f32 getRotationWeight() const { return current.rotationWeight; }
    f32 getScaleWeight() const { return current.scaleWeight; }

    // A record's parts as sampling reads them, decoded once when the record is added:
    // absent parts read as zero (identity rotation), as the record's getters give them.
    // Translation and time, and scale and mask, fill 16 bytes each, so that both vectors
    // can be read as four lanes.
    struct DecodedKey {
        Float4 rotation; // lanes x, y, z, w
        Vector3 translation;
        f32 time;
        Vector3 scale;
        u16 mask;
    };
    const DecodedKey& getDecodedKey(u32 index) const { return decoded[index]; }

private:
    // The index of the first key not before t, for firstTime ≤ t < endTime.
    u32 findNextKey(f32 t) const;
    // a·w + b·(1 − w).
    static Vector3 blend(const Vector3& a, const Vector3& b, f32 w);

    u16 nodeIndex = 0;
    u16 parts = 0;
    std::vector<KeyframeRecord*> keys;
    std::vector<DecodedKey> decoded; // one per record, in the same order
    u16 timeLookup[LookupSize] = {};
    f32 lookupScale = 0.0f;
    f32 endTime = 0.0f;
    Sample current; // of the last sample
    bool sampled = false;
};

// The sampling functions are inline: the character sets call them for every node of
// every playing track each frame.

inline u32 KeyframeTrack::findNextKey(f32 t) const {
    // Rounding may put the entry one slot off either way: the walks below settle it.
    const f32 position = (t - decoded.front().time) * lookupScale;
    const u32 slot = position > 0.0f ? static_cast<u32>(std::min(position, LookupSize - 1.0f)) : 0;
    u32 k = std::clamp<u32>(timeLookup[slot], 1, getNumKeys() - 1);
    while (decoded[k].time < t)
        ++k;
    while (k > 1 && decoded[k - 1].time >= t)
        --k;
    return k;
}

inline void KeyframeTrack::smooth(Sample& s) const {
    const f32 w = s.translationWeight;
    // Past the middle the earlier key's departure decides, before it the later key's
    // arrival; shifted down, either set of bits reads translation 1, rotation 2, scale 4.
    const bool departing = w > 0.5f;
    const u32 smoothed = departing ? decoded[s.prev].mask >> 7 : decoded[s.next].mask >> 4;
    if ((smoothed & 0x7) == 0) return;
    const f32 smooth = w * w * (3.0f - 2.0f * w);
    if (smoothed & 0x1) s.translationWeight = smooth;
    if (smoothed & 0x2) s.rotationWeight = smooth;
    if (smoothed & 0x4) s.scaleWeight = smooth;
}

inline KeyframeTrack::Sample KeyframeTrack::locate(f32 t, bool loop, f32 loopGap) const {
    Sample s = findKeys(t, loop, loopGap);
    smooth(s);
    return s;
}

inline KeyframeTrack::Sample KeyframeTrack::findKeys(f32 t, bool loop, f32 loopGap) const {
    const u32 last = getNumKeys() - 1;
    Sample s;
    f32 t1Offset = 0.0f;
    if (last == 0 || t < decoded.front().time) {
        s.prev = s.next = 0;
    } else if (t < endTime) {
        s.next = findNextKey(t);
        s.prev = s.next - 1;
    } else if (loop) {
        s.prev = last;
        s.next = 0;
        t1Offset = loopGap;
    } else {
        s.prev = s.next = last;
    }
    const f32 t0 = decoded[s.prev].time;
    const f32 t1 = decoded[s.next].time + t1Offset;
    const f32 w = t1 > t0 ? (t1 - t) / (t1 - t0) : 1.0f;
    s.translationWeight = s.rotationWeight = s.scaleWeight = w;
    return s;
}

inline Vector3 KeyframeTrack::blend(const Vector3& a, const Vector3& b, f32 w) {
    return {a.x * w + b.x * (1.0f - w), a.y * w + b.y * (1.0f - w), a.z * w + b.z * (1.0f - w)};
}

inline Vector3 KeyframeTrack::translationAt(const Sample& s) const {
    return blend(decoded[s.prev].translation, decoded[s.next].translation, s.translationWeight);
}

inline Vector3 KeyframeTrack::scaleAt(const Sample& s) const {
    return blend(decoded[s.prev].scale, decoded[s.next].scale, s.scaleWeight);
}

inline Float4 KeyframeTrack::rotationAt(const Sample& s) const {
    // next + (±prev − next)·w along the shorter arc, normalised.
    const Float4 next = decoded[s.next].rotation;
    Float4 prev = decoded[s.prev].rotation;
    if (dotLanes(next, prev) < 0.0f) prev = -prev;
    Float4 q = next + (prev - next) * s.rotationWeight;
    q *= fastReciprocalSqrt(dotLanes(q, q));
    return q;
}
