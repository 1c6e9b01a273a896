#pragma once

// The lane kernels of the character sets: nodes are posed side by side, one per lane of a
// vector of four (any processor) or eight (AVX2) floats, in the same steps and order as
// one at a time, so every lane gives what the plain node-by-node blend gives. Internal
// to CharacterSet.cpp and CharacterSetAvx2.cpp: everything here has internal linkage, so
// the AVX2 source may include it after its target switch.

#include "base/scene/AnimationClip.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/KeyframeRecord.h"
#include "base/util/ReciprocalSqrt.h"

#include <cstring>

typedef f32 Float8 __attribute__((vector_size(32)));

// What the lanes give one node: its translation and scale (lanes x, y, z) and the first
// three rows of its rotation matrix's axis columns.
struct NodeRows {
    Float4 translation;
    Float4 scale;
    Float4 columns[3];
};

// A playing track of a clip whose tracks share their key times: the keys found for all of
// them, before each node's smoothing.
struct SharedTrackPose {
    const AnimationClip* clip;
    KeyframeTrack::Sample keys;
    f32 weight;
};

namespace {

template <class V>
struct LaneTypes;
template <>
struct LaneTypes<Float4> {
    static constexpr u32 count = 4;
    typedef i32 Int __attribute__((vector_size(16)));
    typedef u32 UInt __attribute__((vector_size(16)));
};
template <>
struct LaneTypes<Float8> {
    static constexpr u32 count = 8;
    typedef i32 Int __attribute__((vector_size(32)));
    typedef u32 UInt __attribute__((vector_size(32)));
};
template <class V>
using IntLanes = typename LaneTypes<V>::Int;
template <class V>
using UIntLanes = typename LaneTypes<V>::UInt;
template <class V>
constexpr u32 laneCount = LaneTypes<V>::count;

template <class V>
inline V splat(f32 v) {
    return V{} + v;
}

// Vector casts reinterpret the bits (std::bit_cast would be compiled without AVX2).
template <class V>
inline V selectLanes(IntLanes<V> mask, V on, V off) {
    typedef UIntLanes<V> U;
    const U m = (U)mask;
    return (V)((m & (U)on) | (~m & (U)off));
}

// Lanes from memory, unaligned.
template <class V, class T>
inline V loadLanes(const T* from) {
    V v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

// Lanes 4h to 4h + 3.
template <class V>
inline Float4 laneQuarter(V v, u32 h) {
    Float4 q;
    std::memcpy(&q, reinterpret_cast<const char*>(&v) + h * sizeof(Float4), sizeof q);
    return q;
}

// fastReciprocalSqrt lane by lane, four lanes at a time.
template <class V>
inline V reciprocalSqrtLanes(V x) {
    if constexpr (laneCount<V> == 4) {
        return fastReciprocalSqrtLanes(x);
    } else {
        const Float4 low = fastReciprocalSqrtLanes(__builtin_shufflevector(x, x, 0, 1, 2, 3));
        const Float4 high = fastReciprocalSqrtLanes(__builtin_shufflevector(x, x, 4, 5, 6, 7));
        return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    }
}

// q0·q0 summed w first, as the quaternion functions sum.
template <class V>
inline V dotQuaternionLanes(const V (&a)[4], const V (&b)[4]) {
    return a[3] * b[3] + a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// pose += (prev·w + next·(1 − w) − rest)·weight in the lanes holding the part.
template <class V>
inline void blendVectorLanes(const V* prev, const V* next, V keyWeight, V weight,
                             IntLanes<V> holding, const V (&rest)[3], V (&pose)[3]) {
    for (u32 c = 0; c < 3; ++c) {
        const V value = prev[c] * keyWeight + next[c] * (1.0f - keyWeight);
        pose[c] = selectLanes<V>(holding, pose[c] + (value - rest[c]) * weight, pose[c]);
    }
}

// The keys' rotations blended by normalised linear interpolation along the shorter arc,
// then added to the sums on their side of the sphere, in the lanes holding rotation.
template <class V>
inline void blendRotationLanes(const V (&prev)[4], const V (&next)[4], V keyWeight, V weight,
                               IntLanes<V> holding, V (&sum)[4]) {
    const IntLanes<V> flip = dotQuaternionLanes(next, prev) < 0.0f;
    V q[4];
    for (u32 c = 0; c < 4; ++c)
        q[c] = next[c] + (selectLanes<V>(flip, -prev[c], prev[c]) - next[c]) * keyWeight;
    const V scale = reciprocalSqrtLanes(dotQuaternionLanes(q, q));
    for (u32 c = 0; c < 4; ++c)
        q[c] *= scale;
    const V signedWeight = selectLanes<V>(dotQuaternionLanes(q, sum) < 0.0f, -weight, weight);
    for (u32 c = 0; c < 4; ++c)
        sum[c] = selectLanes<V>(holding, sum[c] + q[c] * signedWeight, sum[c]);
}

// The poses of laneCount<V> nodes, one per lane.
template <class V>
struct PoseLanes {
    V rotation[4];        // the weighted sums: x, y, z, w
    V restTranslation[3]; // x, y, z
    V restScale[3];
    V translation[3];
    V scale[3];
    bool visible[laneCount<V>];
    u16 animated[laneCount<V>]; // KeyframeMask parts
};

// The rest pose of nodes first to end − 1 of the source (first a multiple of the lane
// count); lanes past end take no part.
template <class V>
inline void startPose(const CharacterSet::CharacterSetSource& source, u32 first, u32 end,
                      PoseLanes<V>& pose) {
    const CharacterSet::CharacterSetSource::RestLanes& rest =
        source.restLanes[first / AnimationClip::TrackLanes];
    const u32 lane = first % AnimationClip::TrackLanes;
    for (u32 j = 0; j < laneCount<V>; ++j) {
        pose.visible[j] = first + j < end && source.restVisibility[first + j];
        pose.animated[j] = 0;
    }
    for (u32 c = 0; c < 3; ++c) {
        pose.translation[c] = pose.restTranslation[c] = loadLanes<V>(&rest.translation[c][lane]);
        pose.scale[c] = pose.restScale[c] = loadLanes<V>(&rest.scale[c][lane]);
    }
    pose.rotation[0] = pose.rotation[1] = pose.rotation[2] = pose.rotation[3] = V{};
}

// Adds what a clip whose tracks share their key times gives nodes first to end − 1 (first
// a multiple of the lane count) to their lanes: keys are the keys found for all tracks.
template <class V>
inline void blendSharedTrack(const AnimationClip& clip, const KeyframeTrack::Sample& keys,
                             f32 trackWeight, u32 first, u32 end, PoseLanes<V>& pose) {
    constexpr u32 L = laneCount<V>;
    if (first >= clip.getNumTracks()) return;
    const u32 lane = first % AnimationClip::TrackLanes;
    const AnimationClip::KeyLanes& prev = clip.getKeyLanes(first, keys.prev);
    const AnimationClip::KeyLanes& next = clip.getKeyLanes(first, keys.next);
    const u16* const clipParts = clip.getPartsLanes(first);
    u32 partsOf[L];
    u16 parts = 0;
    for (u32 j = 0; j < L; ++j) {
        partsOf[j] = first + j < end ? clipParts[j] : 0;
        if ((partsOf[j] & KeyframeVisibility) && trackWeight > 0.5f)
            pose.visible[j] = (prev.mask[lane + j] & KeyframeVisible) != 0;
        pose.animated[j] |= partsOf[j];
        parts |= partsOf[j];
    }
    const UIntLanes<V> partLanes = loadLanes<UIntLanes<V>>(partsOf);
    // One weight for every node, smoothed per node as its keys ask: past the middle the
    // earlier key's departure bits decide, before it the later key's arrival bits
    // (shifted down, translation 1, rotation 2, scale 4).
    const f32 w = keys.translationWeight;
    const UIntLanes<V> smoothed = w > 0.5f ? loadLanes<UIntLanes<V>>(&prev.mask[lane]) >> 7
                                           : loadLanes<UIntLanes<V>>(&next.mask[lane]) >> 4;
    const V linear = splat<V>(w), smooth = splat<V>(w * w * (3.0f - 2.0f * w));
    const V weight = splat<V>(trackWeight);
    const auto keyWeight = [&](u32 bit) {
        return selectLanes<V>((smoothed & bit) != 0, smooth, linear);
    };
    const auto holding = [&](u32 part) { return IntLanes<V>((partLanes & part) != 0); };
    const auto rows = [&](const f32(*from)[AnimationClip::TrackLanes], V* to, u32 count) {
        for (u32 c = 0; c < count; ++c)
            to[c] = loadLanes<V>(&from[c][lane]);
    };
    V p[4], q[4];
    if (parts & KeyframeTranslation) {
        rows(prev.translation, p, 3);
        rows(next.translation, q, 3);
        blendVectorLanes<V>(p, q, keyWeight(0x1), weight, holding(KeyframeTranslation),
                            pose.restTranslation, pose.translation);
    }
    if (parts & KeyframeRotation) {
        rows(prev.rotation, p, 4);
        rows(next.rotation, q, 4);
        blendRotationLanes<V>(p, q, keyWeight(0x2), weight, holding(KeyframeRotation),
                              pose.rotation);
    }
    if (parts & KeyframeScale) {
        rows(prev.scale, p, 3);
        rows(next.scale, q, 3);
        blendVectorLanes<V>(p, q, keyWeight(0x4), weight, holding(KeyframeScale), pose.restScale,
                            pose.scale);
    }
}

// Lanes x, y, z of v into the rows' row, for the nodes of lanes 4h to 4h + 3.
template <class V>
inline void rowsFromLanes(const V (&v)[3], u32 h, Float4 NodeRows::*row, NodeRows* rows) {
    Float4 t[4] = {laneQuarter(v[0], h), laneQuarter(v[1], h), laneQuarter(v[2], h), Float4{}};
    transposeLanes(t[0], t[1], t[2], t[3]);
    for (u32 j = 0; j < 4; ++j)
        rows[4 * h + j].*row = t[j];
}

// The rotation matrices of the normalised sums into the nodes' rows.
template <class V>
inline void rotationRows(const V (&sum)[4], NodeRows* rows) {
    const V s = reciprocalSqrtLanes(dotQuaternionLanes(sum, sum));
    const V w = sum[3] * s, x = sum[0] * s, y = sum[1] * s, z = sum[2] * s;
    const V columns[3][3] = {
        {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)},
        {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)},
        {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)}};
    for (u32 c = 0; c < 3; ++c)
        for (u32 h = 0; h < laneCount<V> / 4; ++h) {
            Float4 t[4] = {laneQuarter(columns[c][0], h), laneQuarter(columns[c][1], h),
                           laneQuarter(columns[c][2], h), Float4{}};
            transposeLanes(t[0], t[1], t[2], t[3]);
            for (u32 j = 0; j < 4; ++j)
                rows[4 * h + j].columns[c] = t[j];
        }
}

// The nodes' rows from their lanes, for the parts that are animated.
template <class V>
inline void poseRows(const PoseLanes<V>& pose, NodeRows* rows) {
    u16 animated = 0;
    for (const u16 parts : pose.animated)
        animated |= parts;
    for (u32 h = 0; h < laneCount<V> / 4; ++h) {
        if (animated & KeyframeTranslation)
            rowsFromLanes(pose.translation, h, &NodeRows::translation, rows);
        if (animated & KeyframeScale) rowsFromLanes(pose.scale, h, &NodeRows::scale, rows);
    }
    if (animated & KeyframeRotation) rotationRows(pose.rotation, rows);
}

} // namespace

// Only where the processor runs AVX2: the rows, parts and visibility of nodes first to
// end − 1 (at most eight, first a multiple of eight) from tracks that all play clips whose
// tracks share their key times.
void poseSharedNodesAvx2(const CharacterSet::CharacterSetSource& source,
                         const SharedTrackPose* tracks, u32 count, u32 first, u32 end,
                         NodeRows (&rows)[8], u16 (&animated)[8], bool (&visible)[8]);
