#include "base/scene/KeyframeTrack.h"

#include "base/core/Log.h"
#include "base/util/MatrixMath.h"
#include "base/util/ReciprocalSqrt.h"

#include <algorithm>
#include <cmath>

namespace {

Vector3 blend(const Vector3& a, const Vector3& b, f32 w) {
    return {a.x * w + b.x * (1.0f - w), a.y * w + b.y * (1.0f - w), a.z * w + b.z * (1.0f - w)};
}

f32 smoothstep(f32 w) {
    return w * w * (3.0f - 2.0f * w);
}

} // namespace

KeyframeTrack::~KeyframeTrack() {
    for (KeyframeRecord* const record : keys)
        KeyframeRecord::destroy(record);
}

bool KeyframeTrack::addKeyframe(KeyframeRecord* record) {
    const char* refusal = nullptr;
    if (!keys.empty() && !(record->time > keys.back()->time))
        refusal = "Error: Can't add keyframe. Time is not strictly monotonic increasing\n";
    else if (!keys.empty() && record->getParts() != keys.back()->getParts())
        refusal = "Error: Can't add keyframe. Keyframe controls not the same attributes.\n";
    if (refusal != nullptr) {
        Log::getInstance().writeText(refusal);
        KeyframeRecord::destroy(record);
        return false;
    }
    if (keys.empty()) parts = record->getParts();
    keys.push_back(record);
    endTime = record->time;
    return true;
}

void KeyframeTrack::buildTimeLookup() {
    lookupScale = 0.0f;
    timeLookup[0] = 0;
    if (keys.empty()) return;
    const f32 first = keys.front()->time;
    const f32 span = keys.back()->time - first;
    if (!(span > 0.0f) || !std::isfinite(span)) return; // no lookup: the keys are walked

    lookupScale = LookupSize / span;
    const f32 step = span / LookupSize;
    u32 k = 0;
    for (u32 i = 0; i < LookupSize; ++i) {
        const f32 t = first + i * step;
        while (k < keys.size() && keys[k]->time <= t)
            ++k;
        timeLookup[i] = static_cast<u16>(k);
    }
}

u32 KeyframeTrack::findNextKey(f32 t) const {
    // Rounding may put the entry one slot off either way: the walks below settle it.
    const f32 position = (t - keys.front()->time) * lookupScale;
    const u32 slot = position > 0.0f ? static_cast<u32>(std::min(position, LookupSize - 1.0f)) : 0;
    u32 k = std::clamp<u32>(timeLookup[slot], 1, static_cast<u32>(keys.size()) - 1);
    while (keys[k]->time < t)
        ++k;
    while (k > 1 && keys[k - 1]->time >= t)
        --k;
    return k;
}

void KeyframeTrack::sample(f32 t, bool loop, f32 loopGap) {
    if (keys.empty()) return;
    f32 t1Offset = 0.0f;
    if (keys.size() < 2 || t < keys.front()->time) {
        prevKey = nextKey = keys.front();
    } else if (t < endTime) {
        const u32 k = findNextKey(t);
        prevKey = keys[k - 1];
        nextKey = keys[k];
    } else if (loop) {
        prevKey = keys.back();
        nextKey = keys.front();
        t1Offset = loopGap;
    } else {
        prevKey = nextKey = keys.back();
    }
    const f32 t0 = prevKey->time;
    const f32 t1 = nextKey->time + t1Offset;
    const f32 w = t1 > t0 ? (t1 - t) / (t1 - t0) : 1.0f;
    translationWeight = rotationWeight = scaleWeight = w;
    applySmoothing(w);
}

void KeyframeTrack::applySmoothing(f32 w) {
    // Past the middle the earlier key's departure decides, before it the later key's arrival.
    const bool departing = w > 0.5f;
    const u16 mask = departing ? prevKey->mask : nextKey->mask;
    const f32 smooth = smoothstep(w);
    const auto smoothed = [&](u16 outBit, u16 inBit) { return (mask & (departing ? outBit : inBit)) != 0; };
    if (smoothed(KeyframeSmoothOutTranslation, KeyframeSmoothInTranslation)) translationWeight = smooth;
    if (smoothed(KeyframeSmoothOutRotation, KeyframeSmoothInRotation)) rotationWeight = smooth;
    if (smoothed(KeyframeSmoothOutScale, KeyframeSmoothInScale)) scaleWeight = smooth;
}

Vector3 KeyframeTrack::sampleTranslation() const {
    return blend(prevKey->getTranslation(), nextKey->getTranslation(), translationWeight);
}

Vector3 KeyframeTrack::sampleScale() const {
    return blend(prevKey->getScale(), nextKey->getScale(), scaleWeight);
}

Float4 KeyframeTrack::sampleRotationLanes() const {
    // next + (±prev − next)·w along the shorter arc, normalised.
    const Float4 next = nextKey->getRotationLanes();
    Float4 prev = prevKey->getRotationLanes();
    if (dotLanes(next, prev) < 0.0f) prev = -prev;
    Float4 q = next + (prev - next) * rotationWeight;
    q *= fastReciprocalSqrt(dotLanes(q, q));
    return q;
}

Quaternion KeyframeTrack::sampleRotation() const {
    return quaternionFromLanes(sampleRotationLanes());
}
