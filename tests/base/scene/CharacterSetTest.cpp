/*
 * Checks how a character set poses its nodes from keyframe clips. Clips are added first and the
 * set is then bound to its nodes, whose values at that moment are the rest pose; tracks pick a
 * clip, a time, a speed and a weight, and update() advances the times and writes the blended
 * result into the nodes. The small tests verify single rules with values that can be worked out by
 * hand. The last test plays random clips and compares every node with a plain blend computed here.
 */
#include "base/scene/CharacterSet.h"
#include "base/core/UpdateableManager.h"
#include "base/scene/TransformGroup.h"
#include "base/util/QuaternionMath.h"
#include "base/util/VectorMath.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Defaults are neutral, so a key needs to spell out only the parts named in the mask of its track.
struct Key {
    f32 time;
    Vector3 translation = {0, 0, 0};
    Quaternion rotation = {1, 0, 0, 0};
    Vector3 scale = {1, 1, 1};
    bool visible = true;
};

// A track of linearly interpolated keys holding the parts in mask.
KeyframeTrack* track(u16 mask, std::initializer_list<Key> keys) {
    auto* const result = new KeyframeTrack;
    for (const Key& k : keys)
        result->addKeyframe(
            KeyframeRecord::create(k.time, mask, k.translation, k.rotation, k.scale, k.visible));
    // Has to follow the last added key, since the lookup is built from the complete list.
    result->buildTimeLookup();
    return result;
}

// Node n is driven by track n of the clip, so the order of the tracks is the order of the nodes.
AnimationClip* clip(const char* name, f32 duration, std::initializer_list<KeyframeTrack*> tracks) {
    auto* const result = new AnimationClip(name, duration);
    for (KeyframeTrack* const t : tracks)
        result->addTrack(t);
    return result;
}

// A constant offset of the translation from a rest at (1, 0, 0).
KeyframeTrack* offsetTrack(f32 dx) {
    // Both keys hold the same value, so the sampled offset is dx at whatever time the track
    // stands.
    return track(KeyframeTranslation, {{0, {1 + dx, 0, 0}}, {1000, {1 + dx, 0, 0}}});
}

// From (1, 0, 0) to (11, 0, 0) over the second.
KeyframeTrack* rampTrack() {
    // Every 100 ms adds 1 to x, so at time t within the clip x is 1 + t / 100.
    return track(KeyframeTranslation, {{0, {1, 0, 0}}, {1000, {11, 0, 0}}});
}

class CharacterSetTest : public testing::Test {
protected:
    // Both nodes start at x = 1, which becomes their rest position and shows whether a blend works
    // from the rest pose or from 0.
    CharacterSetTest() {
        for (const char* name : {"a", "b"}) {
            nodes.emplace_back(new TransformGroup(name));
            nodes.back()->setTranslation({1, 0, 0});
        }
    }

    // A set over the first count nodes with the clips added; the nodes own it once bound.
    CharacterSet* makeSet(std::initializer_list<AnimationClip*> clips, u32 count = 1) {
        auto* const set = new CharacterSet("set", nullptr);
        // Clips go in before the binding, because bind compares their track counts with the node
        // count.
        for (AnimationClip* const c : clips)
            set->addClip(c);
        std::vector<Node*> list;
        for (u32 i = 0; i < count; ++i)
            list.push_back(nodes[i].get());
        EXPECT_TRUE(set->bind(list.data(), count));
        return set;
    }

    // Assigning a clip does not start it; the track also has to be enabled, and its weight decides
    // its share.
    static void play(CharacterSet* set, u32 track, u32 clip, f32 weight = 1.0f) {
        set->assignTrackClip(track, clip);
        set->setTrackEnabled(track, true);
        set->setTrackBlendWeight(track, weight);
    }

    f32 x(u32 node = 0) { return nodes[node]->getTranslation().x; }

    RecordingLogSink log;
    // Destroying these nodes also frees the sets bound to them, so the tests do not delete a set
    // themselves.
    std::vector<std::unique_ptr<TransformGroup>> nodes;
};

// Each track adds its weighted offset from the rest pose: 2 * 0.5 + 4 * 0.5 = 3 on top of the rest
// x of 1.
TEST_F(CharacterSetTest, TracksBlendTranslationsByWeight) {
    CharacterSet* const set =
        makeSet({clip("two", 1000, {offsetTrack(2)}), clip("four", 1000, {offsetTrack(4)})});
    play(set, 0, 0, 0.5f);
    play(set, 1, 1, 0.5f);
    set->update(0);
    EXPECT_FLOAT_EQ(x(), 1 + 3.0f);
    EXPECT_FALSE(set->isDirty());
    EXPECT_EQ(log.joined(), "");
}

// Translation is an offset scaled by the weight, 10 * 0.3 = 3. Rotations are summed with their
// weights and then normalised, so a lone track gives its full quarter turn however small its
// weight is.
TEST_F(CharacterSetTest, OneLightTrackTurnsFullyButMovesByItsWeight) {
    const f32 half = std::numbers::sqrt2_v<f32> / 2;
    // The scalar part comes first, so this is a turn of 90 degrees about y.
    const Quaternion quarterY = {half, 0, half, 0};
    CharacterSet* const set =
        makeSet({clip("c", 1000,
                      {track(KeyframeTranslation | KeyframeRotation,
                             {{0, {11, 0, 0}, quarterY}, {1000, {11, 0, 0}, quarterY}})})});
    play(set, 0, 0, 0.3f);
    set->update(0);
    EXPECT_NEAR(x(), 1 + 3.0f, 1e-5f);
    EXPECT_NEAR(nodes[0]->getRotation().y, std::numbers::pi_v<f32> / 2, 1e-3f);
    EXPECT_NEAR(nodes[0]->getScale().x, 1.0f, 1e-4f);
}

// A time is cut to the clip's length only when the track has a clip and is playing; otherwise it
// is stored as it comes, here 1500 in a clip of 1000.
TEST_F(CharacterSetTest, TrackTimeIsClampedOnPlayingTracksOnly) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    set->setTrackTime(0, 1500);
    EXPECT_EQ(set->getTrackTime(0), 1500.0f); // no clip yet: stored as given
    play(set, 0, 0);
    set->setTrackLooping(0, true);
    set->update(0);
    set->setTrackTime(0, 1500);
    EXPECT_EQ(set->getTrackTime(0), 1000.0f);
    // The set is marked dirty only when the time that would be sampled changes, which saves posing
    // it again for nothing.
    EXPECT_FALSE(set->isDirty()); // 1500 and 1000 clamp to the same time
    set->setTrackTime(0, 250);
    EXPECT_TRUE(set->isDirty());
    set->update(0);
    // A quarter of the way from 1 to 11 is 1 + 2.5.
    EXPECT_FLOAT_EQ(x(), 3.5f);
}

TEST_F(CharacterSetTest, SpeedZeroNeverAdvances) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    play(set, 0, 0);
    set->setTrackSpeed(0, 0.0f);
    set->setTrackLooping(0, true);
    // The first update writes the pending pose, so the frames below start from a set that is no
    // longer dirty.
    set->update(16);
    for (int frame = 0; frame < 3; ++frame) {
        set->update(100);
        EXPECT_EQ(set->getTrackTime(0), 0.0f);
        EXPECT_FALSE(set->isDirty());
    }
}

// The stored time runs on past the end while the sampled time stays at the last key, and once that
// pose has been written further frames do nothing.
TEST_F(CharacterSetTest, ATrackPastItsEndStopsMarkingTheSet) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    play(set, 0, 0);
    set->setTrackTime(0, 900);
    set->update(0);
    // The second frame crosses the end and still has to write x = 11. The third goes from 1050 to
    // 1150, both beyond the end, so the node keeps the 0 put there by the test.
    const struct {
        f32 dt;
        f32 time;
        f32 x;
    } frames[] = {{50, 950, 10.5f}, {100, 1050, 11}, {100, 1150, 11}};
    for (const auto& frame : frames) {
        nodes[0]->setTranslation({0, 0, 0}); // shows whether the pose is written again
        set->update(frame.dt);
        EXPECT_EQ(set->getTrackTime(0), frame.time);
        EXPECT_FLOAT_EQ(x(), frame.time < 1100 ? frame.x : 0.0f) << frame.time;
    }
    // Backwards from past the end: the time comes back into the clip.
    set->setTrackSpeed(0, -1.0f);
    // 1150 - 200 = 950, which lies inside the clip again and gives x = 10.5.
    set->update(200);
    EXPECT_FLOAT_EQ(x(), 10.5f);
}

// Both tracks use the same clip object, so each has to sample and read it before the next one
// moves it to another time.
TEST_F(CharacterSetTest, TwoTracksOnOneClipSampleTheirOwnTimes) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    play(set, 0, 0, 0.5f);
    play(set, 1, 0, 0.5f);
    // Track 0 stays at time 0 with an offset of 0, track 1 stands at the end with an offset of 10.
    set->setTrackTime(1, 1000);
    set->update(0);
    EXPECT_FLOAT_EQ(x(), 1 + 0.5f * 0 + 0.5f * 10);
}

// Scale is blended as an offset from the rest scale, 2 + (3 - 2) * 1 = 3. Visibility cannot be
// blended, so it is taken from the key in force and only when the track's weight is above 0.5.
TEST_F(CharacterSetTest, ScaleAndVisibilityFollowTheirKeys) {
    nodes[0]->setScale({2, 2, 2});
    CharacterSet* const set = makeSet({clip(
        "c", 1000,
        {track(KeyframeScale | KeyframeVisibility, {{0, {}, {1, 0, 0, 0}, {3, 3, 3}, false},
                                                    {1000, {}, {1, 0, 0, 0}, {3, 3, 3}, true}})})});
    play(set, 0, 0);
    set->setTrackTime(0, 400); // the hidden key still weighs more
    set->update(0);
    EXPECT_NEAR(nodes[0]->getScale().y, 3.0f, 1e-5f);
    // The keys contain a translation of 0, but the mask leaves it out, so the node stays at its
    // rest position.
    EXPECT_FLOAT_EQ(x(), 1.0f);
    EXPECT_FALSE(nodes[0]->isVisible());
    // A light track leaves the visibility to the rest pose.
    set->setTrackBlendWeight(0, 0.4f);
    set->update(0);
    EXPECT_TRUE(nodes[0]->isVisible());
    // Visibility steps at the keys: the earlier key's holds until the next key.
    set->setTrackBlendWeight(0, 1.0f);
    // The last step goes back in time, so the lookup has to find the earlier key again after
    // having passed the later one.
    const struct {
        f32 time;
        bool visible;
    } steps[] = {{999, false}, {1000, true}, {600, false}};
    for (const auto& step : steps) {
        set->setTrackTime(0, step.time);
        set->update(0);
        EXPECT_EQ(nodes[0]->isVisible(), step.visible) << step.time;
    }
}

// The clip has one track for two nodes, so the second node would have nothing to read; the set
// refuses to bind and later calls must not pose or advance it.
TEST_F(CharacterSetTest, MoreNodesThanAClipHasTracksLeaveTheSetInactive) {
    auto* const set = new CharacterSet("short", nullptr);
    set->addClip(clip("c", 1000, {rampTrack()}));
    Node* const list[] = {nodes[0].get(), nodes[1].get()};
    EXPECT_FALSE(set->bind(list, 2));
    EXPECT_EQ(log.joined(), "CharacterSet clip failure. All clips must contain the same number of "
                            "transformations.\n");
    EXPECT_FALSE(set->isBound());
    play(set, 0, 0);
    set->setTrackTime(0, 500);
    set->update(100);
    EXPECT_FLOAT_EQ(x(), 1.0f);
    // An update of 100 ms on an unbound set leaves the time where it was put.
    EXPECT_EQ(set->getTrackTime(0), 500.0f);
    EXPECT_EQ(nodes[1]->getCharacterSet(), set); // the nodes keep it until they go
}

TEST_F(CharacterSetTest, OnlyTransformGroupsCanBeBound) {
    auto* const set = new CharacterSet("s", nullptr);
    // A plain node has no transform to write a pose into, which is why binding it fails and names
    // it in the log.
    Node plain("plain", 23);
    Node* const list[] = {nodes[0].get(), &plain};
    EXPECT_FALSE(set->bind(list, 2));
    EXPECT_EQ(log.joined(), "CharacterSet binding failed: plain\n");
    EXPECT_FALSE(set->isBound());
}

// A deleted node leaves an empty slot instead of being erased, because the position in the list
// also selects the track. Updates have to skip the empty slot.
TEST_F(CharacterSetTest, ADeletedNodeLeavesTheSet) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack(), rampTrack()})}, 2);
    const u32 id = set->getId();
    play(set, 0, 0);
    nodes[0].reset();
    ASSERT_EQ(set->getNodes().size(), 2u);
    EXPECT_EQ(set->getNodes()[0], nullptr);
    set->setTrackTime(0, 500);
    set->update(0);
    // Node 1 is still driven by track 1: halfway through the ramp, 1 + 5.
    EXPECT_FLOAT_EQ(x(1), 6.0f);
    EXPECT_EQ(set->getId(), id);
    nodes[1].reset(); // the last reference: the set goes with it
}

// Indices outside the range are ignored by the setters, and the getters answer them with neutral
// values: 0, false, -1 or null.
TEST_F(CharacterSetTest, BadTracksAndClipsAreRefusedWithoutTouchingTheSet) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    // Settles the set first, so a dirty mark found below can only come from one of the refused
    // calls.
    set->update(0);
    set->assignTrackClip(0, 1);
    set->assignTrackClip(4, 0);
    set->setTrackEnabled(7, true);
    set->setTrackTime(4, 10);
    set->setTrackBlendWeight(0xFFFFFFFF, 0.5f);
    set->clearTrackClip(4);
    EXPECT_FALSE(set->isDirty());
    EXPECT_FALSE(set->hasTrackFlag(0, CharacterSet::TrackClipAssigned));
    EXPECT_EQ(set->getTrackTime(4), 0.0f);
    EXPECT_EQ(set->getTrackBlendWeight(4), 0.0f);
    EXPECT_FALSE(set->hasTrackFlag(4, CharacterSet::TrackEnabled));
    EXPECT_EQ(set->getTrackClip(4), -1);
    EXPECT_EQ(set->getClip(1), nullptr);
    EXPECT_EQ(set->getClipIndex("other"), -1);
}

// A bound set is reached through the global update list, with no call to its own update here.
TEST_F(CharacterSetTest, TheFrameUpdateAdvancesBoundSets) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    play(set, 0, 0);
    set->setTrackLooping(0, true);
    set->setTrackSpeed(0, 2.0f);
    UpdateableManager::getInstance().update(700);
    // 700 ms at double speed. The stored time is not wrapped at the end of the loop; only the
    // sampled time is.
    EXPECT_EQ(set->getTrackTime(0), 1400.0f);
    EXPECT_FLOAT_EQ(x(), 5.0f); // 400 ms into the loop
}

// Random clips over a set whose node count is no multiple of any batch size: every frame
// each node must end exactly (bit for bit) where the tracks' own sampling, blended plainly
// node by node and track by track, puts it.
class RandomClipPoses {
public:
    // 37 is four groups of eight and five left over, so posing in groups of eight also has to deal
    // with a partial group.
    static constexpr u32 NodeCount = 37;
    static constexpr u32 ClipCount = 3;

    // The last sharedClips clips key all their nodes at the same times.
    explicit RandomClipPoses(u32 sharedClips) : random(20261216), sharedClips(sharedClips) {
        for (u32 n = 0; n < NodeCount; ++n) {
            nodes.emplace_back(new TransformGroup("bone"));
            // The scale stays at 0.5 or more, so no node starts with a collapsed axis.
            nodes.back()->setTRS(vector(-5, 5), vector(-3, 3), vector(0.5f, 2));
        }
        set = new CharacterSet("set", nullptr);
        for (u32 c = 0; c < ClipCount; ++c)
            set->addClip(randomClip(c));
        std::vector<Node*> list(NodeCount);
        for (u32 n = 0; n < NodeCount; ++n)
            list[n] = nodes[n].get();
        EXPECT_TRUE(set->bind(list.data(), NodeCount));
        // Confirms that each clip is recognised as shared or not, since otherwise the test might
        // never reach the case it is meant to cover.
        for (u32 c = 0; c < ClipCount; ++c)
            EXPECT_EQ(set->getClip(c)->hasSharedKeyTimes(), c >= ClipCount - sharedClips);
    }

    // Random tracks, then a frame; returns false at the first node off the reference.
    bool playFrame() {
        // A track keeps its earlier clip in about one frame in five. Times from -2000 to 4000 and
        // negative speeds reach before the start and past the end of clips that last at most 2000.
        for (u32 t = 0; t < CharacterSet::NumTracks; ++t) {
            if (uniform(0, 1) < 0.8f)
                set->assignTrackClip(t, static_cast<u32>(uniform(0, ClipCount - 0.01f)));
            set->setTrackEnabled(t, uniform(0, 1) < 0.7f);
            set->setTrackLooping(t, uniform(0, 1) < 0.5f);
            set->setTrackSpeed(t, uniform(-2, 2));
            set->setTrackTime(t, uniform(-2000, 4000));
        }
        set->setTrackBlendWeight(0, uniform(0, 1)); // a new weight: the set poses this frame
        for (u32 t = 1; t < CharacterSet::NumTracks; ++t)
            set->setTrackBlendWeight(t, uniform(0, 1));
        // The update overwrites the matrices and scales that the reference starts from, so both
        // are saved beforehand.
        std::vector<Matrix4> before;
        std::vector<Vector3> ownScales;
        for (const auto& node : nodes) {
            before.push_back(node->getLocalTransform());
            ownScales.push_back(node->getScale());
        }
        set->update(uniform(0, 40));
        // Runs after the update because the reference reads the track times that the update has
        // just advanced.
        for (u32 n = 0; n < NodeCount; ++n) {
            Matrix4 expected = before[n];
            // Stands as the expected value unless a playing track holds visibility, in which case
            // referencePose replaces it.
            bool visible = nodes[n]->isVisible();
            referencePose(n, ownScales[n], expected, visible);
            // Compares the bytes of the matrices, so even a last-bit difference or a zero with the
            // other sign counts as a failure.
            if (std::memcmp(&expected, &nodes[n]->getLocalTransform(), sizeof expected) != 0 ||
                visible != nodes[n]->isVisible()) {
                ADD_FAILURE() << "node " << n << " is off the reference";
                return false;
            }
        }
        return true;
    }

private:
    f32 uniform(f32 low, f32 high) {
        return std::uniform_real_distribution<f32>(low, high)(random);
    }
    Vector3 vector(f32 low, f32 high) {
        return {uniform(low, high), uniform(low, high), uniform(low, high)};
    }

    Quaternion unitQuaternion() {
        Quaternion q = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
        normalizeQuaternion(q);
        return q;
    }

    // Tracks of one to six keys with random parts and smoothing; some nodes get none.
    AnimationClip* randomClip(u32 c) {
        auto* const result = new AnimationClip(c == 0 ? "a" : "b", uniform(500, 2000));
        const bool shared = c >= ClipCount - sharedClips;
        // One list of one to six times for all nodes of the clip; the entries start equal and are
        // then spaced out below.
        std::vector<f32> sharedTimes(static_cast<u32>(uniform(1, 6.99f)), uniform(-100, 300));
        // Each step is at least 1, so the times strictly increase.
        for (u32 k = 1; k < sharedTimes.size(); ++k)
            sharedTimes[k] = sharedTimes[k - 1] + uniform(1, 600);
        for (u32 n = 0; n < NodeCount; ++n) {
            auto* const keys = new KeyframeTrack;
            // Gives 1 to 15, a non-empty choice of the four part bits.
            const u16 parts = static_cast<u16>(1 + uniform(0, 14.99f));
            // Without shared times about one track in twenty gets no keys at all, which must leave
            // its node untouched by that clip.
            const u32 count = shared                  ? static_cast<u32>(sharedTimes.size())
                              : uniform(0, 1) < 0.05f ? 0
                                                      : static_cast<u32>(uniform(1, 6.99f));
            f32 time = uniform(-100, 300);
            for (u32 k = 0; k < count; ++k) {
                // Six random bits shifted above the four part bits, so the two can be joined into
                // one mask without overlapping.
                const u16 smoothing = static_cast<u16>(uniform(0, 63.99f)) << 4;
                if (shared) time = sharedTimes[k];
                keys->addKeyframe(KeyframeRecord::create(time, parts | smoothing, vector(-4, 4),
                                                         unitQuaternion(), vector(0.2f, 3),
                                                         uniform(0, 1) < 0.5f));
                time += uniform(1, 600);
            }
            keys->buildTimeLookup();
            result->addTrack(keys);
        }
        return result;
    }

    // The playing tracks sampled one after another and blended into node n's matrix.
    void referencePose(u32 n, const Vector3& ownScale, Matrix4& m, bool& visible) {
        // Blending starts from the rest values stored at binding, not from the node's current
        // pose, so that results do not build up from frame to frame.
        const CharacterSet::CharacterSetSource& source = *set->getSource();
        Vector3 t = source.restTranslations[n], s = source.restScales[n];
        // Starts at zero, not at the identity, because the weighted rotations are summed up and
        // normalised only at the end.
        Quaternion q = {0, 0, 0, 0};
        bool v = source.restVisibility[n];
        // Collects the parts that at least one playing track drives; only those are written to the
        // node.
        u16 animated = 0;
        for (u32 i = 0; i < CharacterSet::NumTracks; ++i) {
            if (!set->hasTrackFlag(i, CharacterSet::TrackClipAssigned) ||
                !set->hasTrackFlag(i, CharacterSet::TrackEnabled))
                continue;
            AnimationClip& clip = *source.clips[set->getTrackClip(i)];
            // Sampling moves the clip's tracks to this time, and two tracks may play the same
            // clip, so the values have to be read before the next pass of the loop.
            clip.sample(set->getTrackTime(i), set->hasTrackFlag(i, CharacterSet::TrackLooping));
            KeyframeTrack& keys = *clip.getTrack(n);
            if (keys.getNumKeys() == 0) continue;
            const f32 w = set->getTrackBlendWeight(i);
            const u16 parts = keys.getParts();
            // The comparison is exact, so the order of the floating-point operations here is part
            // of the result and must not be rearranged.
            if (parts & KeyframeTranslation)
                t = t + (keys.sampleTranslation() - source.restTranslations[n]) * w;
            if (parts & KeyframeRotation) accumulateQuaternion(keys.sampleRotation(), q, w);
            if (parts & KeyframeScale) s = s + (keys.sampleScale() - source.restScales[n]) * w;
            // The comparison is strict, so a weight of exactly 0.5 does not count. If several
            // tracks qualify, the one with the highest index decides.
            if ((parts & KeyframeVisibility) && w > 0.5f)
                v = (keys.getPrevKey()->mask & KeyframeVisible) != 0;
            animated |= parts;
        }
        if (animated & KeyframeVisibility) visible = v;
        if (animated & KeyframeTranslation) {
            m[12] = t.x;
            m[13] = t.y;
            m[14] = t.z;
        }
        // Writing the rotation replaces the node's old axes together with their scale, so the full
        // blended scale can be applied afterwards.
        if (animated & KeyframeRotation) {
            normalizeQuaternion(q);
            quaternionToMatrix(m, q);
        } else if (animated & KeyframeScale) {
            // Without a new rotation the axes still carry the node's own scale, so only the ratio
            // is applied: from 2 to 3 is a factor of 1.5. A scale of 0 is left undivided.
            if (ownScale.x != 0) s.x /= ownScale.x;
            if (ownScale.y != 0) s.y /= ownScale.y;
            if (ownScale.z != 0) s.z /= ownScale.z;
        }
        if (animated & KeyframeScale)
            for (u32 row = 0; row < 3; ++row) {
                // Each scale component multiplies one column, that is one local axis, so the scale
                // acts before the rotation.
                m[row] *= s.x;
                m[4 + row] *= s.y;
                m[8 + row] *= s.z;
            }
    }

    std::mt19937 random;
    const u32 sharedClips;
    std::vector<std::unique_ptr<TransformGroup>> nodes;
    CharacterSet* set = nullptr; // owned by its nodes
};

TEST(CharacterSetPoseTest, RandomClipsPoseEveryNodeAsThePlainBlend) {
    // Clips with their own key times per node beside one whose nodes share them; then only
    // clips whose nodes share them, which the set may pose eight nodes at a time.
    for (const u32 sharedClips : {1u, RandomClipPoses::ClipCount}) {
        // Made anew for each setting, and the generator has a fixed seed, so a failing frame can
        // be reproduced.
        RandomClipPoses poses(sharedClips);
        // The poses carry over from one frame to the next, and the assertion stops at the first
        // mismatch because later frames would start from a wrong pose.
        for (u32 frame = 0; frame < 300; ++frame)
            ASSERT_TRUE(poses.playFrame()) << "frame " << frame << ", shared clips " << sharedClips;
    }
}

} // namespace
