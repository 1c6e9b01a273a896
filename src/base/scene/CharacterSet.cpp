#include "base/scene/CharacterSet.h"

#include "base/core/Log.h"
#include "base/core/UpdateableManager.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/util/QuaternionMath.h"
#include "base/util/VectorMath.h"

#include <algorithm>

// A playing track as one update samples it.
struct CharacterSet::PlayingTrack {
    const AnimationClip* clip;
    f32 time; // wrapped or clamped into the clip
    f32 weight;
    bool loop;
};

namespace {

// The rotation matrix of the normalised sum q (lanes x, y, z, w) into the first three
// lanes of the axis columns; their last lanes stay.
void setRotationColumns(Float4 sum, Float4 columns[4]) {
    Quaternion q = quaternionFromLanes(sum);
    normalizeQuaternion(q);
    Matrix4 r;
    quaternionToMatrix(r, q);
    for (u32 c = 0; c < 3; ++c)
        columns[c] = Float4{r[4 * c], r[4 * c + 1], r[4 * c + 2], columns[c][3]};
}

// Nodes lie apart in memory: the update asks for the lines of a batch of nodes, samples
// their poses meanwhile, then writes them.
constexpr u32 PoseBatch = 16;

// The lines of node that applying a pose touches: its first two (the virtual table pointer
// and the flags) and its local matrix.
void prefetchForPose(const TransformGroup* node) {
    if (node == nullptr) return;
    const char* const start = reinterpret_cast<const char*>(node);
    const char* const local = reinterpret_cast<const char*>(&node->getLocalTransform());
    __builtin_prefetch(start, 1);
    __builtin_prefetch(start + 64, 1);
    __builtin_prefetch(local, 1);
    __builtin_prefetch(local + sizeof(Matrix4) - 1, 1);
}

} // namespace

struct CharacterSet::NodePose {
    Vector3 translation;
    Vector3 scale;
    Float4 rotation; // the weighted sum, lanes x, y, z, w
    bool visible;
    u16 animated; // KeyframeMask parts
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

// Inline into the loop over the nodes, which then keeps the track's values at hand.
[[gnu::always_inline]] inline void CharacterSet::blendTrack(const PlayingTrack& track, u32 n,
                                                            NodePose& pose) const {
    const AnimationClip& clip = *track.clip;
    if (n >= clip.getNumTracks()) return;
    const KeyframeTrack& keys = *clip.getTrack(n);
    if (keys.getNumKeys() == 0) return;
    const KeyframeTrack::Sample sample = keys.locate(track.time, track.loop, clip.getDuration());
    const f32 w = track.weight;
    const u16 parts = keys.getParts();
    if (parts & KeyframeTranslation)
        pose.translation =
            pose.translation + (keys.translationAt(sample) - source->restTranslations[n]) * w;
    if (parts & KeyframeRotation) {
        // Added on the accumulated sum's side of the sphere.
        const Float4 q = keys.rotationAt(sample);
        pose.rotation += q * (dotLanes(q, pose.rotation) < 0.0f ? -w : w);
    }
    if (parts & KeyframeScale)
        pose.scale = pose.scale + (keys.scaleAt(sample) - source->restScales[n]) * w;
    if ((parts & KeyframeVisibility) && w > 0.5f) pose.visible = keys.visibleAt(sample);
    pose.animated |= parts;
}

[[gnu::always_inline]] inline void CharacterSet::applyPose(TransformGroup& node,
                                                           const NodePose& pose) {
    if (pose.animated & (KeyframeTranslation | KeyframeRotation | KeyframeScale)) {
        // Composed in whole columns: what is not animated stays as the node has it.
        const Matrix4& local = node.getLocalTransform();
        Float4 columns[4] = {loadMatrixColumn(local, 0), loadMatrixColumn(local, 1),
                             loadMatrixColumn(local, 2), loadMatrixColumn(local, 3)};
        if (pose.animated & KeyframeTranslation)
            columns[3] =
                Float4{pose.translation.x, pose.translation.y, pose.translation.z, columns[3][3]};
        if (pose.animated & KeyframeRotation) setRotationColumns(pose.rotation, columns);
        if (pose.animated & KeyframeScale) {
            Vector3 s = pose.scale;
            if (!(pose.animated & KeyframeRotation)) {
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
    if ((pose.animated & KeyframeVisibility) && pose.visible != node.isVisible())
        node.setVisibility(pose.visible);
}

void CharacterSet::update(f32 dt) {
    if (!isBound()) return;
    advanceTracks(dt);
    if (!dirty) return;
    PlayingTrack playing[NumTracks];
    const u32 count = collectPlayingTracks(playing);
    const u32 nodeCount = static_cast<u32>(nodes.size());
    for (u32 first = 0; first < nodeCount; first += PoseBatch)
        poseNodes(first, std::min(first + PoseBatch, nodeCount), playing, count);
    dirty = false;
}

u32 CharacterSet::collectPlayingTracks(PlayingTrack* playing) const {
    u32 count = 0;
    for (const Track& track : tracks) {
        if (!isActive(track)) continue;
        const AnimationClip* const clip = source->clips[track.clip].get();
        const bool loop = (track.flags & TrackLooping) != 0;
        playing[count++] = {clip, clip->clipTime(track.time, loop), track.weight, loop};
    }
    return count;
}

void CharacterSet::poseNodes(u32 first, u32 end, const PlayingTrack* playing, u32 count) {
    // First the poses, while the nodes are fetched: each node samples every playing track
    // at that track's own time, so two tracks playing one clip at different times each get
    // their own sample. Then the nodes.
    for (u32 n = first; n < end; ++n)
        prefetchForPose(nodes[n]);
    NodePose poses[PoseBatch];
    for (u32 n = first; n < end; ++n)
        poses[n - first] = {source->restTranslations[n], source->restScales[n], Float4{},
                            source->restVisibility[n], 0};
    for (u32 i = 0; i < count; ++i)
        for (u32 n = first; n < end; ++n)
            blendTrack(playing[i], n, poses[n - first]);
    for (u32 n = first; n < end; ++n)
        if (nodes[n] != nullptr) applyPose(*nodes[n], poses[n - first]);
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
