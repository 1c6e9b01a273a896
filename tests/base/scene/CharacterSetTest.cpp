#include "base/core/UpdateableManager.h"
#include "base/scene/CharacterSet.h"
#include "base/scene/TransformGroup.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <vector>

namespace {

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
    result->buildTimeLookup();
    return result;
}

AnimationClip* clip(const char* name, f32 duration, std::initializer_list<KeyframeTrack*> tracks) {
    auto* const result = new AnimationClip(name, duration);
    for (KeyframeTrack* const t : tracks)
        result->addTrack(t);
    return result;
}

// A constant offset of the translation from a rest at (1, 0, 0).
KeyframeTrack* offsetTrack(f32 dx) {
    return track(KeyframeTranslation, {{0, {1 + dx, 0, 0}}, {1000, {1 + dx, 0, 0}}});
}

// From (1, 0, 0) to (11, 0, 0) over the second.
KeyframeTrack* rampTrack() {
    return track(KeyframeTranslation, {{0, {1, 0, 0}}, {1000, {11, 0, 0}}});
}

class CharacterSetTest : public testing::Test {
protected:
    CharacterSetTest() {
        for (const char* name : {"a", "b"}) {
            nodes.emplace_back(new TransformGroup(name));
            nodes.back()->setTranslation({1, 0, 0});
        }
    }

    // A set over the first count nodes with the clips added; the nodes own it once bound.
    CharacterSet* makeSet(std::initializer_list<AnimationClip*> clips, u32 count = 1) {
        auto* const set = new CharacterSet("set", nullptr);
        for (AnimationClip* const c : clips)
            set->addClip(c);
        std::vector<Node*> list;
        for (u32 i = 0; i < count; ++i)
            list.push_back(nodes[i].get());
        EXPECT_TRUE(set->bind(list.data(), count));
        return set;
    }

    static void play(CharacterSet* set, u32 track, u32 clip, f32 weight = 1.0f) {
        set->assignTrackClip(track, clip);
        set->setTrackEnabled(track, true);
        set->setTrackBlendWeight(track, weight);
    }

    f32 x(u32 node = 0) { return nodes[node]->getTranslation().x; }

    RecordingLogSink log;
    std::vector<std::unique_ptr<TransformGroup>> nodes;
};

TEST_F(CharacterSetTest, TracksBlendTranslationsByWeight) {
    CharacterSet* const set = makeSet({clip("two", 1000, {offsetTrack(2)}), clip("four", 1000, {offsetTrack(4)})});
    play(set, 0, 0, 0.5f);
    play(set, 1, 1, 0.5f);
    set->update(0);
    EXPECT_FLOAT_EQ(x(), 1 + 3.0f);
    EXPECT_FALSE(set->isDirty());
    EXPECT_EQ(log.joined(), "");
}

TEST_F(CharacterSetTest, OneLightTrackTurnsFullyButMovesByItsWeight) {
    const f32 half = std::numbers::sqrt2_v<f32> / 2;
    const Quaternion quarterY = {half, 0, half, 0};
    CharacterSet* const set = makeSet({clip(
        "c", 1000,
        {track(KeyframeTranslation | KeyframeRotation,
               {{0, {11, 0, 0}, quarterY}, {1000, {11, 0, 0}, quarterY}})})});
    play(set, 0, 0, 0.3f);
    set->update(0);
    EXPECT_NEAR(x(), 1 + 3.0f, 1e-5f);
    EXPECT_NEAR(nodes[0]->getRotation().y, std::numbers::pi_v<f32> / 2, 1e-3f);
    EXPECT_NEAR(nodes[0]->getScale().x, 1.0f, 1e-4f);
}

TEST_F(CharacterSetTest, TrackTimeIsClampedOnPlayingTracksOnly) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    set->setTrackTime(0, 1500);
    EXPECT_EQ(set->getTrackTime(0), 1500.0f); // no clip yet: stored as given
    play(set, 0, 0);
    set->setTrackLooping(0, true);
    set->update(0);
    set->setTrackTime(0, 1500);
    EXPECT_EQ(set->getTrackTime(0), 1000.0f);
    EXPECT_FALSE(set->isDirty()); // 1500 and 1000 clamp to the same time
    set->setTrackTime(0, 250);
    EXPECT_TRUE(set->isDirty());
    set->update(0);
    EXPECT_FLOAT_EQ(x(), 3.5f);
}

TEST_F(CharacterSetTest, SpeedZeroNeverAdvances) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    play(set, 0, 0);
    set->setTrackSpeed(0, 0.0f);
    set->setTrackLooping(0, true);
    set->update(16);
    for (int frame = 0; frame < 3; ++frame) {
        set->update(100);
        EXPECT_EQ(set->getTrackTime(0), 0.0f);
        EXPECT_FALSE(set->isDirty());
    }
}

TEST_F(CharacterSetTest, ATrackPastItsEndStopsMarkingTheSet) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    play(set, 0, 0);
    set->setTrackTime(0, 900);
    set->update(0);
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
    set->update(200);
    EXPECT_FLOAT_EQ(x(), 10.5f);
}

TEST_F(CharacterSetTest, TwoTracksOnOneClipSampleTheirOwnTimes) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    play(set, 0, 0, 0.5f);
    play(set, 1, 0, 0.5f);
    set->setTrackTime(1, 1000);
    set->update(0);
    EXPECT_FLOAT_EQ(x(), 1 + 0.5f * 0 + 0.5f * 10);
}

TEST_F(CharacterSetTest, ScaleAndVisibilityFollowTheirKeys) {
    nodes[0]->setScale({2, 2, 2});
    CharacterSet* const set = makeSet({clip(
        "c", 1000,
        {track(KeyframeScale | KeyframeVisibility,
               {{0, {}, {1, 0, 0, 0}, {3, 3, 3}, false}, {1000, {}, {1, 0, 0, 0}, {3, 3, 3}, true}})})});
    play(set, 0, 0);
    set->setTrackTime(0, 400); // the hidden key still weighs more
    set->update(0);
    EXPECT_NEAR(nodes[0]->getScale().y, 3.0f, 1e-5f);
    EXPECT_FLOAT_EQ(x(), 1.0f);
    EXPECT_FALSE(nodes[0]->isVisible());
    // A light track leaves the visibility to the rest pose.
    set->setTrackBlendWeight(0, 0.4f);
    set->update(0);
    EXPECT_TRUE(nodes[0]->isVisible());
    // Visibility steps at the keys: the earlier key's holds until the next key.
    set->setTrackBlendWeight(0, 1.0f);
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
    EXPECT_EQ(set->getTrackTime(0), 500.0f);
    EXPECT_EQ(nodes[1]->getCharacterSet(), set); // the nodes keep it until they go
}

TEST_F(CharacterSetTest, OnlyTransformGroupsCanBeBound) {
    auto* const set = new CharacterSet("s", nullptr);
    Node plain("plain", 23);
    Node* const list[] = {nodes[0].get(), &plain};
    EXPECT_FALSE(set->bind(list, 2));
    EXPECT_EQ(log.joined(), "CharacterSet binding failed: plain\n");
    EXPECT_FALSE(set->isBound());
}

TEST_F(CharacterSetTest, ADeletedNodeLeavesTheSet) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack(), rampTrack()})}, 2);
    const u32 id = set->getId();
    play(set, 0, 0);
    nodes[0].reset();
    ASSERT_EQ(set->getNodes().size(), 2u);
    EXPECT_EQ(set->getNodes()[0], nullptr);
    set->setTrackTime(0, 500);
    set->update(0);
    EXPECT_FLOAT_EQ(x(1), 6.0f);
    EXPECT_EQ(set->getId(), id);
    nodes[1].reset(); // the last reference: the set goes with it
}

TEST_F(CharacterSetTest, BadTracksAndClipsAreRefusedWithoutTouchingTheSet) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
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

TEST_F(CharacterSetTest, TheFrameUpdateAdvancesBoundSets) {
    CharacterSet* const set = makeSet({clip("c", 1000, {rampTrack()})});
    play(set, 0, 0);
    set->setTrackLooping(0, true);
    set->setTrackSpeed(0, 2.0f);
    UpdateableManager::getInstance().update(700);
    EXPECT_EQ(set->getTrackTime(0), 1400.0f);
    EXPECT_FLOAT_EQ(x(), 5.0f); // 400 ms into the loop
}

} // namespace
