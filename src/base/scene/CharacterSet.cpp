#include "base/scene/CharacterSet.h"

#include "base/core/Log.h"
#include "base/core/UpdateableManager.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/util/QuaternionMath.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

// A playing track as one update samples it.
struct CharacterSet::PlayingTrack {
    const AnimationClip* clip;
    f32 time; // wrapped or clamped into the clip
    f32 weight;
    bool loop;
    // When the clip's tracks share their key times: the keys found for all of them, before
    // each node's smoothing.
    KeyframeTrack::Sample sharedKeys;
};

namespace {

typedef i32 Int4 __attribute__((vector_size(16)));
typedef u32 UInt4 __attribute__((vector_size(16)));

// Nodes are posed four side by side, one per lane, in the same steps and order as one
// at a time, so every lane gives what the plain node-by-node blend gives.
constexpr u32 Lanes = 4;

// Nodes lie apart in memory: the update asks for the lines of the next batch of nodes
// while it poses this one.
constexpr u32 PoseBatch = 16;

Float4 splat(f32 v) {
    return Float4{v, v, v, v};
}

Float4 selectLanes(Int4 mask, Float4 on, Float4 off) {
    const UInt4 m = std::bit_cast<UInt4>(mask);
    return std::bit_cast<Float4>((m & std::bit_cast<UInt4>(on)) | (~m & std::bit_cast<UInt4>(off)));
}

// Four 16-byte rows read from the four addresses, transposed: lane j of rows[i] is value i
// of row j.
void loadTransposed(const void* const (&from)[Lanes], Float4 (&rows)[Lanes]) {
    for (u32 j = 0; j < Lanes; ++j)
        std::memcpy(&rows[j], from[j], sizeof(Float4));
    transposeLanes(rows[0], rows[1], rows[2], rows[3]);
}

// The lines of node that posing it touches: the first (the virtual table pointer), the
// flags and the local matrix.
void prefetchForPose(const TransformGroup* node) {
    if (node == nullptr) return;
    const char* const local = reinterpret_cast<const char*>(&node->getLocalTransform());
    __builtin_prefetch(node, 1);
    __builtin_prefetch(node->getFlagsLocation(), 1);
    __builtin_prefetch(local, 1);
    __builtin_prefetch(local + sizeof(Matrix4) - 1, 1);
}

using DecodedKey = KeyframeTrack::DecodedKey;
static_assert(offsetof(DecodedKey, time) == offsetof(DecodedKey, translation) + 12);
static_assert(offsetof(DecodedKey, mask) == offsetof(DecodedKey, scale) + 12);
static_assert(sizeof(DecodedKey) >= offsetof(DecodedKey, scale) + 16);

// Where one track's keys put four nodes: their two keys and weights per lane. Lanes the
// track leaves alone read a zero key and hold no parts.
struct TrackLanes {
    const DecodedKey* prev[Lanes];
    const DecodedKey* next[Lanes];
    f32 translationWeight[Lanes];
    f32 rotationWeight[Lanes];
    f32 scaleWeight[Lanes];
    u16 parts[Lanes];
};

const DecodedKey noKey = {};

Int4 lanesHolding(const TrackLanes& track, u16 part) {
    return Int4{(track.parts[0] & part) ? -1 : 0, (track.parts[1] & part) ? -1 : 0,
                (track.parts[2] & part) ? -1 : 0, (track.parts[3] & part) ? -1 : 0};
}

Float4 loadLanes(const f32 (&values)[Lanes]) {
    Float4 v;
    std::memcpy(&v, values, sizeof v);
    return v;
}

// The x, y, z lanes of the keys' translations (offset of translation) or scales.
template <Vector3 DecodedKey::*part>
void loadPartLanes(const DecodedKey* const (&keys)[Lanes], Float4 (&rows)[Lanes]) {
    const void* const from[Lanes] = {&(keys[0]->*part), &(keys[1]->*part), &(keys[2]->*part),
                                     &(keys[3]->*part)};
    loadTransposed(from, rows);
}

// pose += (prev·w + next·(1 − w) − rest)·weight in the lanes holding the part.
void blendVectorLanes(const Float4* prev, const Float4* next, Float4 keyWeight,
                      Float4 weight, Int4 holding, const Float4 (&rest)[3], Float4 (&pose)[3]) {
    for (u32 c = 0; c < 3; ++c) {
        const Float4 value = prev[c] * keyWeight + next[c] * (1.0f - keyWeight);
        pose[c] = selectLanes(holding, pose[c] + (value - rest[c]) * weight, pose[c]);
    }
}

// q0·q0 summed w first, as the quaternion functions sum.
Float4 dotQuaternionLanes(const Float4 (&a)[4], const Float4 (&b)[4]) {
    return a[3] * b[3] + a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The keys' rotations blended by normalised linear interpolation along the shorter arc,
// then added to the sums on their side of the sphere, in the lanes holding rotation.
void blendRotationLanes(const Float4 (&prev)[4], const Float4 (&next)[4], Float4 keyWeight,
                        Float4 weight, Int4 holding, Float4 (&sum)[4]) {
    const Int4 flip = dotQuaternionLanes(next, prev) < 0.0f;
    Float4 q[4];
    for (u32 c = 0; c < 4; ++c)
        q[c] = next[c] + (selectLanes(flip, -prev[c], prev[c]) - next[c]) * keyWeight;
    const Float4 scale = fastReciprocalSqrtLanes(dotQuaternionLanes(q, q));
    for (u32 c = 0; c < 4; ++c)
        q[c] *= scale;
    const Float4 signedWeight = selectLanes(dotQuaternionLanes(q, sum) < 0.0f, -weight, weight);
    for (u32 c = 0; c < 4; ++c)
        sum[c] = selectLanes(holding, sum[c] + q[c] * signedWeight, sum[c]);
}

// The keys' rotations of four nodes gathered into lanes x, y, z, w.
void loadRotationLanes(const DecodedKey* const (&keys)[Lanes], Float4 (&rows)[Lanes]) {
    const void* const from[Lanes] = {&keys[0]->rotation, &keys[1]->rotation, &keys[2]->rotation,
                                     &keys[3]->rotation};
    loadTransposed(from, rows);
}

// What the lanes give one node: its translation and scale (lanes x, y, z) and the first
// three rows of its rotation matrix's axis columns.
struct NodeRows {
    Float4 translation;
    Float4 scale;
    Float4 columns[3];
};

// The x, y, z lanes of four nodes into each node's row.
void rowsFromLanes(const Float4 (&lanes)[3], Float4 NodeRows::*row, NodeRows (&rows)[Lanes]) {
    Float4 v[Lanes] = {lanes[0], lanes[1], lanes[2], Float4{}};
    transposeLanes(v[0], v[1], v[2], v[3]);
    for (u32 j = 0; j < Lanes; ++j)
        rows[j].*row = v[j];
}

// The rotation matrices of the normalised sums (lanes x, y, z, w).
void rotationColumns(const Float4 (&sum)[4], NodeRows (&rows)[Lanes]) {
    const Float4 s = fastReciprocalSqrtLanes(dotQuaternionLanes(sum, sum));
    const Float4 w = sum[3] * s, x = sum[0] * s, y = sum[1] * s, z = sum[2] * s;
    const Float4 columns[3][3] = {
        {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)},
        {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)},
        {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)}};
    for (u32 c = 0; c < 3; ++c) {
        Float4 v[Lanes] = {columns[c][0], columns[c][1], columns[c][2], Float4{}};
        transposeLanes(v[0], v[1], v[2], v[3]);
        for (u32 j = 0; j < Lanes; ++j)
            rows[j].columns[c] = v[j];
    }
}

// The two keys of each of four nodes n = first .. first + 3 in the clip at time.
void locateLanes(const AnimationClip& clip, f32 time, bool loop, u32 first, u32 end,
                 TrackLanes& lanes) {
    for (u32 j = 0; j < Lanes; ++j) {
        const u32 n = first + j;
        lanes.prev[j] = lanes.next[j] = &noKey;
        lanes.translationWeight[j] = lanes.rotationWeight[j] = lanes.scaleWeight[j] = 1.0f;
        lanes.parts[j] = 0;
        if (n >= end || n >= clip.getNumTracks()) continue;
        const KeyframeTrack& keys = *clip.getTrack(n);
        if (keys.getNumKeys() == 0) continue;
        const KeyframeTrack::Sample s = keys.locate(time, loop, clip.getDuration());
        lanes.prev[j] = &keys.getDecodedKey(s.prev);
        lanes.next[j] = &keys.getDecodedKey(s.next);
        lanes.translationWeight[j] = s.translationWeight;
        lanes.rotationWeight[j] = s.rotationWeight;
        lanes.scaleWeight[j] = s.scaleWeight;
        lanes.parts[j] = keys.getParts();
    }
}

// Writes the animated parts into the node's local matrix; what is not animated stays as
// the node has it.
void applyPose(TransformGroup& node, u16 animated, bool visible, const NodeRows& rows) {
    if (animated & (KeyframeTranslation | KeyframeRotation | KeyframeScale)) {
        const Matrix4& local = node.getLocalTransform();
        Float4 columns[4] = {loadMatrixColumn(local, 0), loadMatrixColumn(local, 1),
                             loadMatrixColumn(local, 2), loadMatrixColumn(local, 3)};
        if (animated & KeyframeTranslation)
            columns[3] = withLastLane(rows.translation, columns[3][3]);
        if (animated & KeyframeRotation)
            for (u32 c = 0; c < 3; ++c)
                columns[c] = withLastLane(rows.columns[c], columns[c][3]);
        if (animated & KeyframeScale) {
            Vector3 s = {rows.scale[0], rows.scale[1], rows.scale[2]};
            if (!(animated & KeyframeRotation)) {
                // The matrix still holds the node's own scale.
                const Vector3& own = node.getScale();
                if (own.x != 0.0f) s.x /= own.x;
                if (own.y != 0.0f) s.y /= own.y;
                if (own.z != 0.0f) s.z /= own.z;
            }
            columns[0] *= Float4{s.x, s.x, s.x, 1.0f};
            columns[1] *= Float4{s.y, s.y, s.y, 1.0f};
            columns[2] *= Float4{s.z, s.z, s.z, 1.0f};
        }
        Matrix4 m;
        for (u32 c = 0; c < 4; ++c)
            storeMatrixColumn(m, c, columns[c]);
        node.setLocalTransform(m, DirtyModeOrdinary);
    }
    if ((animated & KeyframeVisibility) && visible != node.isVisible()) node.setVisibility(visible);
}

} // namespace

// Four nodes' poses, one per lane.
struct CharacterSet::PoseLanes {
    Float4 restTranslation[3]; // x, y, z
    Float4 restScale[3];
    Float4 translation[3];
    Float4 scale[3];
    Float4 rotation[4]; // the weighted sums: x, y, z, w
    bool visible[Lanes];
    u16 animated[Lanes]; // KeyframeMask parts
};

CharacterSet::CharacterSet(const char* name, CharacterSetSource* source)
    : Entity(name, true, ScriptClassId),
      source(source != nullptr ? source : new CharacterSetSource) {
    addClassBits(EntityClassCharacterSet);
    this->source->addRef();
    UpdateableManager::getInstance().addUpdateable(this);
}

CharacterSet::~CharacterSet() {
    UpdateableManager::getInstance().removeUpdateable(this);
    for (TransformGroup* const node : nodes)
        if (node != nullptr) node->removeDeleteListener(this);
    if (source->removeRef() == 0) delete source;
}

void CharacterSet::addClip(AnimationClip* clip) {
    source->partsUnion |= clip->getParts();
    source->clips.emplace_back(clip);
}

bool CharacterSet::bind(Node* const* list, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        Node* const entry = list[i];
        if (entry == nullptr || !entry->hasClassBits(EntityClassTransformGroup)) {
            Log::getInstance()
                .writeText("CharacterSet binding failed: ")
                .writeText(entry != nullptr ? entry->getName() : "")
                .writeText("\n");
            return false;
        }
        TransformGroup* const node = static_cast<TransformGroup*>(entry);
        if (nodes.size() >= source->restTranslations.size()) {
            source->restTranslations.push_back(node->getTranslation());
            source->restScales.push_back(node->getScale());
            source->restVisibility.push_back(node->isVisible());
        }
        nodes.push_back(node);
        node->addDeleteListener(this);
        RefCounted* const previous = node->getCharacterSet();
        if (previous != nullptr && previous != this)
            static_cast<CharacterSet*>(previous)->dropNode(node);
        node->setCharacterSet(this);
    }
    if (!clipFitsNodes()) {
        Log::getInstance().writeText(
            "CharacterSet clip failure. All clips must contain the same number of "
            "transformations.\n");
        return false;
    }
    dirty = true;
    bound.store(true, std::memory_order_release);
    return true;
}

bool CharacterSet::clipFitsNodes() const {
    for (const auto& clip : source->clips)
        if (clip->getNumTracks() < nodes.size()) return false;
    return true;
}

void CharacterSet::onNodeDeleted(Node* node) {
    // The entry stays, empty, so that the other nodes keep their clip tracks.
    std::replace(nodes.begin(), nodes.end(), static_cast<TransformGroup*>(node),
                 static_cast<TransformGroup*>(nullptr));
}

void CharacterSet::dropNode(Node* node) {
    node->removeDeleteListener(this);
    onNodeDeleted(node);
}

bool CharacterSet::isActive(const Track& track) const {
    const u32 active = TrackClipAssigned | TrackEnabled;
    return (track.flags & active) == active;
}

void CharacterSet::update(f32 dt) {
    if (!isBound()) return;
    advanceTracks(dt);
    if (!dirty) return;
    // The first batch is fetched while the tracks find their keys.
    const u32 nodeCount = static_cast<u32>(nodes.size());
    for (u32 n = 0; n < std::min(PoseBatch, nodeCount); ++n)
        prefetchForPose(nodes[n]);
    PlayingTrack playing[NumTracks];
    const u32 count = collectPlayingTracks(playing);
    for (u32 first = 0; first < nodeCount; first += PoseBatch) {
        const u32 end = std::min(first + PoseBatch, nodeCount);
        for (u32 n = end; n < std::min(end + PoseBatch, nodeCount); ++n)
            prefetchForPose(nodes[n]);
        for (u32 group = first; group < end; group += Lanes)
            poseNodes(group, std::min(group + Lanes, end), playing, count);
    }
    dirty = false;
}

u32 CharacterSet::collectPlayingTracks(PlayingTrack* playing) const {
    u32 count = 0;
    for (const Track& track : tracks) {
        if (!isActive(track)) continue;
        const AnimationClip* const clip = source->clips[track.clip].get();
        const bool loop = (track.flags & TrackLooping) != 0;
        const f32 time = clip->clipTime(track.time, loop);
        KeyframeTrack::Sample sharedKeys;
        if (clip->hasSharedKeyTimes())
            sharedKeys = clip->getTrack(0)->findKeys(time, loop, clip->getDuration());
        playing[count++] = {clip, time, track.weight, loop, sharedKeys};
    }
    return count;
}

void CharacterSet::startPose(u32 first, u32 end, PoseLanes& pose) const {
    // Built in registers: lanes past end read a zero vector.
    static constexpr Vector3 none = {0.0f, 0.0f, 0.0f};
    const Vector3* translations[Lanes];
    const Vector3* scales[Lanes];
    for (u32 j = 0; j < Lanes; ++j) {
        const u32 n = first + j;
        const bool bound = n < end;
        pose.visible[j] = bound && source->restVisibility[n];
        pose.animated[j] = 0;
        translations[j] = bound ? &source->restTranslations[n] : &none;
        scales[j] = bound ? &source->restScales[n] : &none;
    }
    static constexpr f32 Vector3::*axes[3] = {&Vector3::x, &Vector3::y, &Vector3::z};
    for (u32 c = 0; c < 3; ++c) {
        const f32 Vector3::*axis = axes[c];
        pose.translation[c] = pose.restTranslation[c] =
            Float4{translations[0]->*axis, translations[1]->*axis, translations[2]->*axis,
                   translations[3]->*axis};
        pose.scale[c] = pose.restScale[c] =
            Float4{scales[0]->*axis, scales[1]->*axis, scales[2]->*axis, scales[3]->*axis};
    }
    for (Float4& lane : pose.rotation)
        lane = Float4{};
}

void CharacterSet::blendTrack(const PlayingTrack& track, u32 first, u32 end, PoseLanes& pose) {
    if (track.clip->hasSharedKeyTimes()) {
        blendSharedTrack(track, first, end, pose);
        return;
    }
    TrackLanes lanes;
    locateLanes(*track.clip, track.time, track.loop, first, end, lanes);
    u16 parts = 0;
    for (u32 j = 0; j < Lanes; ++j) {
        if ((lanes.parts[j] & KeyframeVisibility) && track.weight > 0.5f)
            pose.visible[j] = (lanes.prev[j]->mask & KeyframeVisible) != 0;
        pose.animated[j] |= lanes.parts[j];
        parts |= lanes.parts[j];
    }
    const Float4 weight = splat(track.weight);
    Float4 prev[Lanes], next[Lanes];
    if (parts & KeyframeTranslation) {
        loadPartLanes<&DecodedKey::translation>(lanes.prev, prev);
        loadPartLanes<&DecodedKey::translation>(lanes.next, next);
        blendVectorLanes(prev, next, loadLanes(lanes.translationWeight), weight,
                         lanesHolding(lanes, KeyframeTranslation), pose.restTranslation,
                         pose.translation);
    }
    if (parts & KeyframeRotation) {
        loadRotationLanes(lanes.prev, prev);
        loadRotationLanes(lanes.next, next);
        blendRotationLanes(prev, next, loadLanes(lanes.rotationWeight), weight,
                           lanesHolding(lanes, KeyframeRotation), pose.rotation);
    }
    if (parts & KeyframeScale) {
        loadPartLanes<&DecodedKey::scale>(lanes.prev, prev);
        loadPartLanes<&DecodedKey::scale>(lanes.next, next);
        blendVectorLanes(prev, next, loadLanes(lanes.scaleWeight), weight,
                         lanesHolding(lanes, KeyframeScale), pose.restScale, pose.scale);
    }
}

void CharacterSet::blendSharedTrack(const PlayingTrack& track, u32 first, u32 end,
                                    PoseLanes& pose) {
    const AnimationClip& clip = *track.clip;
    if (first >= clip.getNumTracks()) return;
    const KeyframeTrack::Sample& keys = track.sharedKeys;
    const AnimationClip::KeyLanes& prev = clip.getKeyLanes(first, keys.prev);
    const AnimationClip::KeyLanes& next = clip.getKeyLanes(first, keys.next);
    const u16* const clipParts = clip.getPartsLanes(first);
    u16 lanePart[Lanes];
    u16 parts = 0;
    for (u32 j = 0; j < Lanes; ++j) {
        lanePart[j] = first + j < end ? clipParts[j] : 0;
        if ((lanePart[j] & KeyframeVisibility) && track.weight > 0.5f)
            pose.visible[j] = (prev.mask[j] & KeyframeVisible) != 0;
        pose.animated[j] |= lanePart[j];
        parts |= lanePart[j];
    }
    const UInt4 partLanes = {lanePart[0], lanePart[1], lanePart[2], lanePart[3]};
    // Every node's keys lie at the same times: one weight for all, smoothed per node as
    // its keys ask (past the middle the earlier key's departure bits decide, before it the
    // later key's arrival bits; shifted down, translation 1, rotation 2, scale 4).
    const f32 w = keys.translationWeight;
    const UInt4 smoothed = w > 0.5f ? prev.mask >> 7 : next.mask >> 4;
    const Float4 linear = splat(w), smooth = splat(w * w * (3.0f - 2.0f * w));
    const Float4 weight = splat(track.weight);
    if (parts & KeyframeTranslation)
        blendVectorLanes(prev.translation, next.translation,
                         selectLanes((smoothed & 0x1) != 0, smooth, linear), weight,
                         (partLanes & u32{KeyframeTranslation}) != 0, pose.restTranslation,
                         pose.translation);
    if (parts & KeyframeRotation)
        blendRotationLanes(prev.rotation, next.rotation,
                           selectLanes((smoothed & 0x2) != 0, smooth, linear), weight,
                           (partLanes & u32{KeyframeRotation}) != 0, pose.rotation);
    if (parts & KeyframeScale)
        blendVectorLanes(prev.scale, next.scale, selectLanes((smoothed & 0x4) != 0, smooth, linear),
                         weight, (partLanes & u32{KeyframeScale}) != 0, pose.restScale, pose.scale);
}

void CharacterSet::poseNodes(u32 first, u32 end, const PlayingTrack* playing, u32 count) {
    // Each node samples every playing track at that track's own time, so two tracks
    // playing one clip at different times each get their own sample.
    PoseLanes pose;
    startPose(first, end, pose);
    for (u32 i = 0; i < count; ++i)
        blendTrack(playing[i], first, end, pose);
    const u16 animated = pose.animated[0] | pose.animated[1] | pose.animated[2] | pose.animated[3];
    NodeRows rows[Lanes];
    if (animated & KeyframeTranslation)
        rowsFromLanes(pose.translation, &NodeRows::translation, rows);
    if (animated & KeyframeScale) rowsFromLanes(pose.scale, &NodeRows::scale, rows);
    if (animated & KeyframeRotation) rotationColumns(pose.rotation, rows);
    for (u32 n = first; n < end; ++n)
        if (nodes[n] != nullptr)
            applyPose(*nodes[n], pose.animated[n - first], pose.visible[n - first],
                      rows[n - first]);
}

void CharacterSet::advanceTracks(f32 dt) {
    for (Track& track : tracks) {
        if (!isActive(track) || track.speed == 0.0f) continue;
        const f32 old = track.time;
        track.time += track.speed * dt;
        const f32 duration = source->clips[track.clip]->getDuration();
        if (track.flags & TrackLooping)
            dirty = true;
        else if ((track.speed > 0.0f && old < duration && track.time > 0.0f) ||
                 (track.speed < 0.0f && old > 0.0f && track.time < duration))
            dirty = true;
    }
}

// --- track state ---------------------------------------------------------------------

void CharacterSet::setTrackTime(u32 track, f32 time) {
    if (track >= NumTracks) return;
    Track& t = tracks[track];
    if (!isActive(t)) {
        t.time = time;
        return;
    }
    const f32 duration = source->clips[t.clip]->getDuration();
    const f32 old = std::clamp(t.time, 0.0f, std::max(duration, 0.0f));
    const f32 clamped = std::clamp(time, 0.0f, std::max(duration, 0.0f));
    if (!(old == clamped)) dirty = true;
    t.time = clamped;
}

void CharacterSet::setTrackBlendWeight(u32 track, f32 weight) {
    if (track >= NumTracks) return;
    if (!(tracks[track].weight == weight)) dirty = true;
    tracks[track].weight = weight;
}

void CharacterSet::setTrackSpeed(u32 track, f32 speed) {
    if (track < NumTracks) tracks[track].speed = speed;
}

void CharacterSet::setTrackEnabled(u32 track, bool enabled) {
    if (track >= NumTracks || hasTrackFlag(track, TrackEnabled) == enabled) return;
    tracks[track].flags ^= TrackEnabled;
    dirty = true;
}

void CharacterSet::setTrackLooping(u32 track, bool looping) {
    if (track >= NumTracks) return;
    u32& flags = tracks[track].flags;
    flags = looping ? flags | TrackLooping : flags & ~TrackLooping;
}

void CharacterSet::assignTrackClip(u32 track, u32 clipIndex) {
    if (track >= NumTracks || clipIndex >= getNumClips()) return;
    Track& t = tracks[track];
    if (!(t.flags & TrackClipAssigned) || t.clip != clipIndex) dirty = true;
    t.flags |= TrackClipAssigned;
    t.clip = clipIndex;
}

void CharacterSet::clearTrackClip(u32 track) {
    if (track >= NumTracks || !hasTrackFlag(track, TrackClipAssigned)) return;
    tracks[track].flags &= ~TrackClipAssigned;
    dirty = true;
}

f32 CharacterSet::getTrackTime(u32 track) const {
    return track < NumTracks ? tracks[track].time : 0.0f;
}

f32 CharacterSet::getTrackBlendWeight(u32 track) const {
    return track < NumTracks ? tracks[track].weight : 0.0f;
}

bool CharacterSet::hasTrackFlag(u32 track, u32 flag) const {
    return track < NumTracks && (tracks[track].flags & flag) != 0;
}

i32 CharacterSet::getTrackClip(u32 track) const {
    return track < NumTracks ? static_cast<i32>(tracks[track].clip) : -1;
}

i32 CharacterSet::getClipIndex(const char* name) const {
    for (u32 i = 0; i < source->clips.size(); ++i)
        if (name != nullptr && source->clips[i]->getName() == name) return static_cast<i32>(i);
    return -1;
}

const AnimationClip* CharacterSet::getClip(u32 index) const {
    return index < source->clips.size() ? source->clips[index].get() : nullptr;
}
