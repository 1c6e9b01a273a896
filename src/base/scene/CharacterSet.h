#pragma once

#include "base/core/Entity.h"
#include "base/core/RefCounted.h"
#include "base/core/Updateable.h"
#include "base/scene/AnimationClip.h"
#include "base/scene/Node.h"

#include <atomic>
#include <memory>
#include <vector>

class TransformGroup;
struct NodeRows;
struct SharedTrackPose;

// Plays keyframe clips on a fixed list of transform groups: four tracks, each with its
// clip, time, speed, blend weight and loop state. Every frame the enabled tracks advance
// and, when something changed, are sampled and blended into the nodes' local transforms
// and visibility. Each bound node holds a counted reference to its set; a deleted node
// leaves the set's list. Main thread only, except that the scene loader may build and
// bind a set on the streaming thread before its nodes are handed over.
class CharacterSet : public Entity,
                     public RefCounted,
                     public Updateable,
                     public Node::DeleteListener {
public:
    static constexpr u32 ScriptClassId = 9;
    static constexpr u32 NumTracks = 4;

    enum TrackFlags : u32 { TrackClipAssigned = 0x1, TrackEnabled = 0x2, TrackLooping = 0x4 };

    // The clips and the rest pose of the nodes, shared by a set and its copies.
    class CharacterSetSource : public RefCounted {
    public:
        // The rest pose of nodes 8g to 8g + 7, one node per lane (zero past the last).
        struct RestLanes {
            f32 translation[3][AnimationClip::TrackLanes]; // x, y, z
            f32 scale[3][AnimationClip::TrackLanes];
        };

        // Appends the rest pose of the next node.
        void addRest(const Vector3& translation, const Vector3& scale, bool visible);

        u32 partsUnion = 0;
        std::vector<Vector3> restTranslations;
        std::vector<Vector3> restScales;
        std::vector<bool> restVisibility;
        std::vector<RestLanes> restLanes; // the same translations and scales
        std::vector<std::unique_ptr<AnimationClip>> clips;
    };

    // A null source gives a new empty one. The set enters the per-frame update list.
    CharacterSet(const char* name, CharacterSetSource* source);
    ~CharacterSet() override;

    // Takes the clip.
    void addClip(AnimationClip* clip);
    // Binds the set to the nodes in order (the first binding of a source records their rest
    // pose). Fails, logged and leaving the set inactive, for a node that is not a transform
    // group and when a clip has fewer tracks than there are nodes.
    bool bind(Node* const* nodes, u32 count);
    void update(f32 dt) override;
    void onNodeDeleted(Node* node) override;

    // Track operations refuse a track outside 0 to 3 and a clip index outside the clip
    // list without touching the set; the getters then answer 0, false or -1.
    void setTrackTime(u32 track, f32 time);
    void setTrackBlendWeight(u32 track, f32 weight);
    void setTrackSpeed(u32 track, f32 speed);
    void setTrackEnabled(u32 track, bool enabled);
    void setTrackLooping(u32 track, bool looping);
    void assignTrackClip(u32 track, u32 clipIndex);
    void clearTrackClip(u32 track);
    f32 getTrackTime(u32 track) const;
    f32 getTrackBlendWeight(u32 track) const;
    bool hasTrackFlag(u32 track, u32 flag) const;
    // The last clip index assigned, -1 for a bad track.
    i32 getTrackClip(u32 track) const;

    i32 getClipIndex(const char* name) const;
    u32 getNumClips() const { return static_cast<u32>(source->clips.size()); }
    // Null outside the clip list.
    const AnimationClip* getClip(u32 index) const;
    CharacterSetSource* getSource() const { return source; }
    // In binding order; a node deleted since is null in its place.
    const std::vector<TransformGroup*>& getNodes() const { return nodes; }
    bool isBound() const { return bound.load(std::memory_order_acquire); }
    bool isDirty() const { return dirty; }

private:
    struct Track {
        u32 flags = 0;
        u32 clip = 0;
        f32 speed = 1.0f;
        f32 time = 0.0f;
        f32 weight = 1.0f;
    };
    struct PlayingTrack;

    bool isActive(const Track& track) const;
    // Drops node from the list and stops listening to it.
    void dropNode(Node* node);
    void advanceTracks(f32 dt);
    // The assigned and enabled tracks into playing; returns how many.
    u32 collectPlayingTracks(PlayingTrack* playing) const;
    // Whether every playing clip's tracks share their key times; if so, their keys into
    // shared.
    static bool sharedTracks(const PlayingTrack* playing, u32 count, SharedTrackPose* shared);
    // Samples the playing tracks for nodes first to end − 1 (at most four) and poses them.
    void poseNodes(u32 first, u32 end, const PlayingTrack* playing, u32 count);
    // The same for up to eight nodes (first a multiple of eight) with AVX2, when every
    // playing clip's tracks share their key times.
    void poseNodesWide(u32 first, u32 end, const SharedTrackPose* shared, u32 count);
    // Writes the poses of nodes first to end − 1 into them.
    void applyPoses(u32 first, u32 end, const NodeRows* rows, const u16* animated,
                    const bool* visible);
    bool clipFitsNodes() const;

    CharacterSetSource* source;
    std::atomic<bool> bound{false};
    bool dirty = false;
    Track tracks[NumTracks];
    std::vector<TransformGroup*> nodes;
};
