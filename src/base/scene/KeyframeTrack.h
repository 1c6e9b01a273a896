#pragma once

#include "base/scene/KeyframeRecord.h"

#include <vector>

// The keyframes of one node within one clip, strictly increasing in time and all holding
// the same parts, with a 64-entry lookup from time to key. sample picks the two keys
// around a time and the weight of the earlier one; the sample* functions blend them.
class KeyframeTrack {
public:
    static constexpr u32 LookupSize = 64;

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
    Vector3 sampleTranslation() const;
    Quaternion sampleRotation() const;
    // The same as lanes x, y, z, w.
    Float4 sampleRotationLanes() const;
    Vector3 sampleScale() const;

    u16 getNodeIndex() const { return nodeIndex; }
    void setNodeIndex(u16 index) { nodeIndex = index; }
    u16 getParts() const { return parts; }
    u32 getNumKeys() const { return static_cast<u32>(keys.size()); }
    const KeyframeRecord* getKey(u32 index) const { return keys[index]; }
    f32 getEndTime() const { return endTime; }
    const KeyframeRecord* getPrevKey() const { return prevKey; }
    const KeyframeRecord* getNextKey() const { return nextKey; }
    f32 getTranslationWeight() const { return translationWeight; }
    f32 getRotationWeight() const { return rotationWeight; }
    f32 getScaleWeight() const { return scaleWeight; }

private:
    // The index of the first key not before t, for firstTime ≤ t < endTime.
    u32 findNextKey(f32 t) const;
    void applySmoothing(f32 w);

    u16 nodeIndex = 0;
    u16 parts = 0;
    std::vector<KeyframeRecord*> keys;
    u16 timeLookup[LookupSize] = {};
    f32 lookupScale = 0.0f;
    f32 endTime = 0.0f;
    f32 translationWeight = 1.0f;
    f32 rotationWeight = 1.0f;
    f32 scaleWeight = 1.0f;
    const KeyframeRecord* prevKey = nullptr;
    const KeyframeRecord* nextKey = nullptr;
};
