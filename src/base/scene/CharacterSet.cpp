#include "base/scene/CharacterSet.h"

#include "base/core/Log.h"
#include "base/core/UpdateableManager.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/util/QuaternionMath.h"
#include "base/util/VectorMath.h"

#include <algorithm>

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
        if (previous != nullptr && previous != this) static_cast<CharacterSet*>(previous)->dropNode(node);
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
    // Main thread only, so one scratch list serves every set.
    thread_local std::vector<NodePose> poses;
    poses.resize(nodes.size());
    for (u32 n = 0; n < nodes.size(); ++n)
        poses[n] = {source->restTranslations[n], source->restScales[n], Float4{},
                    source->restVisibility[n], 0};
    // Track by track, so that two tracks playing one clip at different times each get
    // their own sample.
    for (const Track& track : tracks)
        if (isActive(track)) blendTrack(track, poses);
    for (u32 n = 0; n < nodes.size(); ++n)
        applyPose(n, poses[n]);
    dirty = false;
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

void CharacterSet::blendTrack(const Track& track, std::vector<NodePose>& poses) const {
    AnimationClip& clip = *source->clips[track.clip];
    clip.sample(track.time, (track.flags & TrackLooping) != 0);
    const f32 w = track.weight;
    const u32 count = std::min<u32>(static_cast<u32>(poses.size()), clip.getNumTracks());
    for (u32 n = 0; n < count; ++n) {
        const KeyframeTrack& keys = *clip.getTrack(n);
        if (keys.getPrevKey() == nullptr) continue; // a track without keys
        NodePose& pose = poses[n];
        const u16 parts = keys.getParts();
        if (parts & KeyframeTranslation)
            pose.translation = pose.translation + (keys.sampleTranslation() - source->restTranslations[n]) * w;
        if (parts & KeyframeRotation) {
            // Added on the accumulated sum's side of the sphere.
            const Float4 q = keys.sampleRotationLanes();
            pose.rotation += q * (dotLanes(q, pose.rotation) < 0.0f ? -w : w);
        }
        if (parts & KeyframeScale)
            pose.scale = pose.scale + (keys.sampleScale() - source->restScales[n]) * w;
        if ((parts & KeyframeVisibility) && w > 0.5f) pose.visible = keys.getPrevKey()->isVisible();
        pose.animated |= parts;
    }
}

void CharacterSet::applyPose(u32 index, const NodePose& pose) {
    if (nodes[index] == nullptr) return;
    TransformGroup& node = *nodes[index];
    if (pose.animated & (KeyframeTranslation | KeyframeRotation | KeyframeScale)) {
        Matrix4 m = node.getLocalTransform();
        if (pose.animated & KeyframeTranslation) {
            m[12] = pose.translation.x;
            m[13] = pose.translation.y;
            m[14] = pose.translation.z;
        }
        if (pose.animated & KeyframeRotation) {
            Quaternion q = quaternionFromLanes(pose.rotation);
            normalizeQuaternion(q);
            quaternionToMatrix(m, q);
        }
        if (pose.animated & KeyframeScale) {
            f32 s[3] = {pose.scale.x, pose.scale.y, pose.scale.z};
            if (!(pose.animated & KeyframeRotation)) {
                // The matrix still holds the node's own scale.
                const Vector3& own = node.getScale();
                const f32 current[3] = {own.x, own.y, own.z};
                for (u32 c = 0; c < 3; ++c)
                    if (current[c] != 0.0f) s[c] /= current[c];
            }
            for (u32 c = 0; c < 3; ++c)
                for (u32 row = 0; row < 3; ++row)
                    m[4 * c + row] *= s[c];
        }
        node.setLocalTransform(m, DirtyModeOrdinary);
    }
    if ((pose.animated & KeyframeVisibility) && pose.visible != node.isVisible())
        node.setVisibility(pose.visible);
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
