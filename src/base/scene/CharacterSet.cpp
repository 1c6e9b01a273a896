/*
 * Plays up to NumTracks animation clips at once on a list of nodes and blends them by weight into
 * the nodes' local matrices. Clips and the rest pose live in a counted source that several sets
 * can share, while tracks and nodes belong to the set. bind ties node n to track n and checks the
 * clips added so far; update does nothing until the set is bound. An update moves the track times
 * and, only if something made the set dirty, samples the keys and poses the nodes in groups of
 * four or eight.
 */
#include "base/scene/CharacterSet.h"

#include "base/core/Log.h"
#include "base/core/UpdateableManager.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/util/CpuFeatures.h"
#include "base/util/QuaternionMath.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "base/scene/CharacterSetLanes.h"

// A playing track as one update samples it.
struct CharacterSet::PlayingTrack {
    // The keys are set when the clip's tracks share their key times.
    SharedTrackPose shared;
    f32 time; // wrapped or clamped into the clip
    bool loop;
};

namespace {

typedef IntLanes<Float4> Int4;

// Nodes are posed four side by side, or eight with AVX2 when every playing clip's tracks
// share their key times.
constexpr u32 Lanes = 4;
constexpr u32 WideLanes = 8;

// Nodes lie apart in memory: the update asks for the lines of the next batch of nodes
// while it poses this one.
constexpr u32 PoseBatch = 16;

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
    // The matrix can straddle cache lines, so its last byte is asked for too.
    __builtin_prefetch(local + sizeof(Matrix4) - 1, 1);
}

using DecodedKey = KeyframeTrack::DecodedKey;
// loadPartLanes reads 16 bytes from a 12-byte vector. These checks make sure that the extra four
// are the key's time or mask and never lie past its end.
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

// Gives lanes without a track a valid address to load from; their empty parts keep the zeros out
// of the blend.
const DecodedKey noKey = {};

// Builds a select mask with all bits set where the lane's track animates the part: if lanes 0 and
// 2 hold it, the result is {-1, 0, -1, 0}.
Int4 lanesHolding(const TrackLanes& track, u16 part) {
    return Int4{(track.parts[0] & part) ? -1 : 0, (track.parts[1] & part) ? -1 : 0,
                (track.parts[2] & part) ? -1 : 0, (track.parts[3] & part) ? -1 : 0};
}

// The x, y, z lanes of the keys' translations (offset of translation) or scales.
template <Vector3 DecodedKey::*part>
void loadPartLanes(const DecodedKey* const (&keys)[Lanes], Float4 (&rows)[Lanes]) {
    const void* const from[Lanes] = {&(keys[0]->*part), &(keys[1]->*part), &(keys[2]->*part),
                                     &(keys[3]->*part)};
    loadTransposed(from, rows);
}

// The keys' rotations of four nodes gathered into lanes x, y, z, w.
void loadRotationLanes(const DecodedKey* const (&keys)[Lanes], Float4 (&rows)[Lanes]) {
    const void* const from[Lanes] = {&keys[0]->rotation, &keys[1]->rotation, &keys[2]->rotation,
                                     &keys[3]->rotation};
    loadTransposed(from, rows);
}

// The two keys of each of four nodes n = first .. first + 3 in the clip at time.
void locateLanes(const AnimationClip& clip, f32 time, bool loop, u32 first, u32 end,
                 TrackLanes& lanes) {
    for (u32 j = 0; j < Lanes; ++j) {
        const u32 n = first + j;
        lanes.prev[j] = lanes.next[j] = &noKey;
        lanes.translationWeight[j] = lanes.rotationWeight[j] = lanes.scaleWeight[j] = 1.0f;
        lanes.parts[j] = 0;
        // The last group may be short: for nodes 8 and 9 with end 10, lanes 2 and 3 stay empty.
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
            // Scaling has to come after the rotation, which replaces the columns. Without an
            // animated rotation the old scale is still in them and is divided out: own 2 and
            // animated 3 give a factor of 1.5. An own scale of zero is not divided by.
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

// Adds what the track, at time, gives nodes first to end − 1 to their lanes.
void blendTrack(const SharedTrackPose& track, f32 time, bool loop, u32 first, u32 end,
                PoseLanes<Float4>& pose) {
    // With shared key times the keys were found once in collectPlayingTracks and serve all the
    // nodes; otherwise each node's track is searched here.
    if (track.clip->hasSharedKeyTimes()) {
        blendSharedTrack(*track.clip, track.keys, track.weight, first, end, pose);
        return;
    }
    TrackLanes lanes;
    locateLanes(*track.clip, time, loop, first, end, lanes);
    u16 parts = 0;
    for (u32 j = 0; j < Lanes; ++j) {
        // Visibility cannot be mixed, so a track decides it only with more than half the weight,
        // by its earlier key. Two tracks at 0.5 each leave it as it was; if several exceed 0.5,
        // the last one wins.
        if ((lanes.parts[j] & KeyframeVisibility) && track.weight > 0.5f)
            pose.visible[j] = (lanes.prev[j]->mask & KeyframeVisible) != 0;
        pose.animated[j] |= lanes.parts[j];
        parts |= lanes.parts[j];
    }
    const Float4 weight = splat<Float4>(track.weight);
    Float4 prev[Lanes], next[Lanes];
    // The union of the lanes' parts skips a whole blend when no lane needs it; where only some do,
    // lanesHolding masks out the rest.
    if (parts & KeyframeTranslation) {
        loadPartLanes<&DecodedKey::translation>(lanes.prev, prev);
        loadPartLanes<&DecodedKey::translation>(lanes.next, next);
        blendVectorLanes(prev, next, loadLanes<Float4>(lanes.translationWeight), weight,
                         lanesHolding(lanes, KeyframeTranslation), pose.restTranslation,
                         pose.translation);
    }
    if (parts & KeyframeRotation) {
        loadRotationLanes(lanes.prev, prev);
        loadRotationLanes(lanes.next, next);
        blendRotationLanes(prev, next, loadLanes<Float4>(lanes.rotationWeight), weight,
                           lanesHolding(lanes, KeyframeRotation), pose.rotation);
    }
    if (parts & KeyframeScale) {
        loadPartLanes<&DecodedKey::scale>(lanes.prev, prev);
        loadPartLanes<&DecodedKey::scale>(lanes.next, next);
        blendVectorLanes(prev, next, loadLanes<Float4>(lanes.scaleWeight), weight,
                         lanesHolding(lanes, KeyframeScale), pose.restScale, pose.scale);
    }
}

} // namespace

CharacterSet::CharacterSet(const char* name, CharacterSetSource* source)
    : Entity(name, true, ScriptClassId),
      source(source != nullptr ? source : new CharacterSetSource) {
    addClassBits(EntityClassCharacterSet);
    this->source->addRef();
    UpdateableManager::getInstance().addUpdateable(this);
}

CharacterSet::~CharacterSet() {
    UpdateableManager::getInstance().removeUpdateable(this);
    // Nodes may outlive the set, so they must not keep it as a listener. Empty entries belong to
    // nodes already deleted or dropped.
    for (TransformGroup* const node : nodes)
        if (node != nullptr) node->removeDeleteListener(this);
    if (source->removeRef() == 0) delete source;
}

void CharacterSet::CharacterSetSource::addRest(const Vector3& translation, const Vector3& scale,
                                               bool visible) {
    // The rest values are stored twice, plainly and in blocks of TrackLanes for the vector code,
    // and both forms must grow together. The number of nodes so far picks the lane, and a new
    // block begins at lane 0: with a width of 8, node 9 lands in the second block, lane 1.
    const u32 lane = restTranslations.size() % AnimationClip::TrackLanes;
    if (lane == 0) restLanes.push_back(RestLanes{});
    static constexpr f32 Vector3::*axes[3] = {&Vector3::x, &Vector3::y, &Vector3::z};
    for (u32 c = 0; c < 3; ++c) {
        restLanes.back().translation[c][lane] = translation.*axes[c];
        restLanes.back().scale[c][lane] = scale.*axes[c];
    }
    restTranslations.push_back(translation);
    restScales.push_back(scale);
    restVisibility.push_back(visible);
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
        // The rest pose is recorded by the first set that binds this many nodes; a later set on
        // the same source finds it there and keeps it.
        if (nodes.size() >= source->restTranslations.size())
            source->addRest(node->getTranslation(), node->getScale(), node->isVisible());
        nodes.push_back(node);
        node->addDeleteListener(this);
        // A node belongs to one set at a time. The previous set stops listening and empties its
        // entry before the node's pointer is replaced.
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
    // Stored last and with release order, so that a reader that acquires it as true also sees the
    // nodes and the rest pose written above.
    bound.store(true, std::memory_order_release);
    return true;
}

bool CharacterSet::clipFitsNodes() const {
    // Track n drives node n, so spare tracks do not matter: a clip of 40 tracks fits 30 nodes, one
    // of 20 does not.
    for (const auto& clip : source->clips)
        if (clip->getNumTracks() < nodes.size()) return false;
    return true;
}

void CharacterSet::onNodeDeleted(Node* node) {
    // The entry stays, empty, so that the other nodes keep their clip tracks.
    std::replace(nodes.begin(), nodes.end(), static_cast<TransformGroup*>(node),
                 static_cast<TransformGroup*>(nullptr));
}

// For a node that lives on but moves to another set, so the listener has to be removed here.
void CharacterSet::dropNode(Node* node) {
    node->removeDeleteListener(this);
    onNodeDeleted(node);
}

// The clip index of a track means something only once assigned, so code that looks up a track's
// clip asks this first.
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
    SharedTrackPose shared[NumTracks];
    // Eight lanes need all playing clips to share their key times; a single one that does not
    // sends the whole update down the four-lane path.
    const bool wide = cpuRunsAvx2() && sharedTracks(playing, count, shared);
    // The batch is a multiple of both group widths, so a short group occurs only at the end of the
    // list: 20 nodes in eights give 0 to 7, 8 to 15 and 16 to 19.
    for (u32 first = 0; first < nodeCount; first += PoseBatch) {
        const u32 end = std::min(first + PoseBatch, nodeCount);
        for (u32 n = end; n < std::min(end + PoseBatch, nodeCount); ++n)
            prefetchForPose(nodes[n]);
        for (u32 group = first; group < end; group += wide ? WideLanes : Lanes) {
            if (wide)
                poseNodesWide(group, std::min(group + WideLanes, end), shared, count);
            else
                poseNodes(group, std::min(group + Lanes, end), playing, count);
        }
    }
    dirty = false;
}

bool CharacterSet::sharedTracks(const PlayingTrack* playing, u32 count, SharedTrackPose* shared) {
    for (u32 i = 0; i < count; ++i) {
        if (!playing[i].shared.clip->hasSharedKeyTimes()) return false;
        shared[i] = playing[i].shared;
    }
    return true;
}

// The array needs room for NumTracks entries. Active tracks are packed into it without gaps, in
// track order.
u32 CharacterSet::collectPlayingTracks(PlayingTrack* playing) const {
    u32 count = 0;
    for (const Track& track : tracks) {
        if (!isActive(track)) continue;
        const AnimationClip* const clip = source->clips[track.clip].get();
        const bool loop = (track.flags & TrackLooping) != 0;
        const f32 time = clip->clipTime(track.time, loop);
        KeyframeTrack::Sample sharedKeys;
        // All tracks of such a clip have the same key times, so track 0 answers for the rest.
        if (clip->hasSharedKeyTimes())
            sharedKeys = clip->getTrack(0)->findKeys(time, loop, clip->getDuration());
        playing[count++] = {{clip, sharedKeys, track.weight}, time, loop};
    }
    return count;
}

void CharacterSet::poseNodes(u32 first, u32 end, const PlayingTrack* playing, u32 count) {
    // Each node samples every playing track at that track's own time, so two tracks
    // playing one clip at different times each get their own sample.
    PoseLanes<Float4> pose;
    startPose(*source, first, end, pose);
    for (u32 i = 0; i < count; ++i)
        blendTrack(playing[i].shared, playing[i].time, playing[i].loop, first, end, pose);
    NodeRows rows[Lanes];
    poseRows(pose, rows);
    applyPoses(first, end, rows, pose.animated, pose.visible);
}

void CharacterSet::poseNodesWide(u32 first, u32 end, const SharedTrackPose* shared, u32 count) {
    NodeRows rows[WideLanes];
    u16 animated[WideLanes];
    bool visible[WideLanes];
#if defined(__x86_64__)
    poseSharedNodesAvx2(*source, shared, count, first, end, rows, animated, visible);
    applyPoses(first, end, rows, animated, visible);
#endif
}

void CharacterSet::applyPoses(u32 first, u32 end, const NodeRows* rows, const u16* animated,
                              const bool* visible) {
    // The arrays count from the group's start: node 18 in a group from 16 takes entry 2. Empty
    // node entries are skipped but keep their lane.
    for (u32 n = first; n < end; ++n)
        if (nodes[n] != nullptr)
            applyPose(*nodes[n], animated[n - first], visible[n - first], rows[n - first]);
}

void CharacterSet::advanceTracks(f32 dt) {
    for (Track& track : tracks) {
        if (!isActive(track) || track.speed == 0.0f) continue;
        const f32 old = track.time;
        // The stored time may run past the clip's ends; collectPlayingTracks brings it into the
        // clip for sampling.
        track.time += track.speed * dt;
        const f32 duration = source->clips[track.clip]->getDuration();
        // A track that plays once makes the set dirty up to and including the step that crosses
        // its end, so that the final pose is reached. With duration 2, a step from 1.9 to 2.1
        // still poses, the next one from 2.1 does not. Backward play mirrors this at 0.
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
    // Both times are clamped before they are compared, since the stored one may have run past the
    // end: with duration 2, going from 5 to 2 counts as no change. The inner max keeps the upper
    // bound from falling below the lower, which std::clamp does not allow.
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
    // Speed alone changes no pose, so the set is not marked dirty; the next advance takes it up.
    if (track < NumTracks) tracks[track].speed = speed;
}

void CharacterSet::setTrackEnabled(u32 track, bool enabled) {
    // The range test has to come first, as hasTrackFlag answers false for a bad index. Past this
    // line the flag is known to differ, so the exclusive or sets it the right way.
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
    // Time, speed and weight carry over to the new clip; choosing the assigned clip again is no
    // change.
    if (!(t.flags & TrackClipAssigned) || t.clip != clipIndex) dirty = true;
    t.flags |= TrackClipAssigned;
    t.clip = clipIndex;
}

void CharacterSet::clearTrackClip(u32 track) {
    if (track >= NumTracks || !hasTrackFlag(track, TrackClipAssigned)) return;
    // The clip index itself stays, so getTrackClip still returns it; the flag tells whether it is
    // in use.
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
