/*
 * Fills a track and prepares it for sampling. addKeyframe takes ownership of each record and keeps
 * a decoded copy at the same index, buildTimeLookup then maps time slots to keys, and sample
 * stores its result for the getters.
 */
#include "base/scene/KeyframeTrack.h"

#include "base/core/Log.h"

#include <cmath>

KeyframeTrack::~KeyframeTrack() {
    for (KeyframeRecord* const record : keys)
        KeyframeRecord::destroy(record);
}

bool KeyframeTrack::addKeyframe(KeyframeRecord* record) {
    const char* refusal = nullptr;
    // Written as a negation so that a NaN time is refused along with equal and earlier ones.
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
    decoded.push_back({record->getRotationLanes(), record->getTranslation(), record->time,
                       record->getScale(), record->mask});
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
    // Each slot gets the first key after its start time. Keys at 0, 100 and 640 ms give steps of
    // 10 ms: slots 0 to 9 hold 1, slots 10 to 63 hold 2.
    for (u32 i = 0; i < LookupSize; ++i) {
        const f32 t = first + i * step;
        while (k < keys.size() && keys[k]->time <= t)
            ++k;
        timeLookup[i] = static_cast<u16>(k);
    }
}

bool KeyframeTrack::hasSameTimes(const KeyframeTrack& other) const {
    return std::equal(decoded.begin(), decoded.end(), other.decoded.begin(), other.decoded.end(),
                      [](const DecodedKey& a, const DecodedKey& b) { return a.time == b.time; });
}

void KeyframeTrack::sample(f32 t, bool loop, f32 loopGap) {
    // Leaves sampled false, so getPrevKey and getNextKey return null for an empty track.
    if (keys.empty()) return;
    current = locate(t, loop, loopGap);
    sampled = true;
}
