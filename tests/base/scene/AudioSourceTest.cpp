/*
 * Checks how an audio source drives its sample's playback device and how it files itself in the
 * renderer's audio grid. Each source is linked under a root group that the fixture makes the scene
 * root, and a recording device stands in for real output so the tests can count stops, ranges,
 * positions, velocities and plays. Changes to a source put it on the renderer's pending list, and
 * nothing reaches the grid until drain() empties that list and updates each entry. The renderer is
 * a singleton, so its list and grid are shared between tests.
 */
#include "base/scene/AudioSource.h"
#include "base/scene/Sample.h"
#include "base/scenerender/SceneRenderer.h"
#include "support/RecordingAudioSource.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class AudioSourceTest : public ::testing::Test {
protected:
    void SetUp() override { RawTransformGroup::setSceneRoot(&root); }
    // The root is a member of the fixture, so the global pointer must be cleared before the
    // fixture is destroyed.
    void TearDown() override { RawTransformGroup::setSceneRoot(nullptr); }

    static std::vector<ScenegraphNode*>& pending() {
        return SceneRenderer::getInstance().getList(PendingAudioSources);
    }

    static void drain() {
        // Works from a copy and clears the list first, so an entry queued again during its update
        // neither disturbs the loop nor gets lost.
        const std::vector<ScenegraphNode*> taken = pending();
        pending().clear();
        for (ScenegraphNode* node : taken)
            static_cast<AudioSource*>(node)->updateCullingEntry();
    }

    // A source whose sample is ready, linked under the root.
    AudioSource* addReadySource(u32 loops, RecordingAudioSource*& device) {
        auto* sample = new Sample("sample");
        auto recorder = std::make_unique<RecordingAudioSource>();
        // The raw pointer is taken before the move because the sample then owns the recorder; it
        // dangles once the sample is gone.
        device = recorder.get();
        sample->setSource(std::move(recorder));
        // A pitch other than 1 shows that the value passed to play comes from the sample.
        sample->pitch = 1.5f;
        auto* source = new AudioSource("source", sample, 20.0f, 5.0f, 0.8f, loops);
        root.addChild(source, AppendChildIndex);
        return source;
    }

    TransformGroup root{"root"};
};

void expectVector(const Vector3& actual, const Vector3& expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
}

} // namespace

TEST_F(AudioSourceTest, ConstructionStopsTheSampleAndSetsItsRange) {
    RecordingAudioSource* device = nullptr;
    AudioSource* const source = addReadySource(0, device);
    EXPECT_TRUE(source->hasClassBits(EntityClassAudioSource | EntityClassTransformGroup));
    EXPECT_EQ(source->getScriptClassId(), 19u);
    EXPECT_EQ(device->stops, 1);
    ASSERT_EQ(device->ranges.size(), 1u);
    // The inner range travels in x and the outer range in y, the reverse of the constructor's
    // order of 20 and then 5.
    EXPECT_EQ(device->ranges[0].x, 5.0f);
    EXPECT_EQ(device->ranges[0].y, 20.0f);
    EXPECT_EQ(source->getSample()->range, 20.0f);
    EXPECT_EQ(source->getSample()->innerRange, 5.0f);
    EXPECT_EQ(source->getStoredLodKey(), NoLodKey);
    delete source;
    // Deleting the source must also take it off the pending list, or the next drain would follow a
    // dangling pointer.
    EXPECT_TRUE(pending().empty());
}

TEST_F(AudioSourceTest, PositionVelocityAndStart) {
    // A loop count of 0 plays as an endless loop, while 3 asks the device for a play without
    // looping.
    struct Case {
        u32 loops;
        bool loop;
    };
    for (const Case c : {Case{0, true}, Case{3, false}}) {
        RecordingAudioSource* device = nullptr;
        AudioSource* const source = addReadySource(c.loops, device);
        source->setTranslation({1, 2, 3});

        // First update: position, no velocity, started.
        source->updateSoundPosition(10.0f);
        ASSERT_EQ(device->positions.size(), 1u);
        expectVector(device->positions[0], {1, 2, 3});
        // There is no earlier position to measure a displacement from, so no velocity is sent.
        EXPECT_TRUE(device->velocities.empty());
        ASSERT_EQ(device->plays.size(), 1u);
        EXPECT_EQ(device->plays[0].gain, 0.8f);
        EXPECT_EQ(device->plays[0].pitch, 1.5f);
        EXPECT_EQ(device->plays[0].loop, c.loop);
        EXPECT_EQ(device->plays[0].offset, 0.0f);

        // Second: velocity = displacement / frame time, in units per second (frame times are milliseconds).
        source->setTranslation({4, 2, -1});
        source->updateSoundPosition(20.0f);
        ASSERT_EQ(device->velocities.size(), 1u);
        // The move of (3, 0, -4) in 20 ms gives (150, 0, -200) units per second.
        expectVector(device->velocities[0], {3000.0f / 20, 0, -4000.0f / 20});
        expectVector(source->getSample()->velocity, {3000.0f / 20, 0, -4000.0f / 20});
        expectVector(source->getSample()->position, {4, 2, -1});
        EXPECT_EQ(device->plays.size(), 1u); // started once only

        // A frame time of 0 touches neither position nor velocity.
        source->setTranslation({9, 9, 9});
        source->updateSoundPosition(0.0f);
        EXPECT_EQ(device->positions.size(), 2u);
        EXPECT_EQ(device->velocities.size(), 1u);

        // Stopped by the renderer: starts again from the beginning.
        source->stopPlayback();
        // The frame time is still 0, which shows that starting does not depend on it while
        // position and velocity do.
        source->updateSoundPosition(0.0f);
        EXPECT_EQ(device->plays.size(), 2u);
        delete source;
    }
}

// An update marks the source as started even when the sample has nothing to play, so a device that
// turns up later stays silent until streamIn clears the mark.
TEST_F(AudioSourceTest, NotReadyAtFirstUpdateWaitsForStreamIn) {
    auto* sample = new Sample("sample");
    auto* const source = new AudioSource("source", sample, 20.0f, 5.0f, 1.0f, 0);
    source->updateSoundPosition(16.0f);
    EXPECT_TRUE(source->isStarted());

    auto recorder = std::make_unique<RecordingAudioSource>();
    RecordingAudioSource* const device = recorder.get();
    sample->setSource(std::move(recorder));
    source->updateSoundPosition(16.0f);
    EXPECT_TRUE(device->plays.empty());

    // This first call does what the constructor could not do without a device: it stops the
    // sample, sets its range and resets the started state.
    EXPECT_TRUE(source->streamIn(nullptr, nullptr, nullptr));
    EXPECT_FALSE(source->isStarted());
    EXPECT_EQ(device->stops, 1);
    EXPECT_EQ(device->ranges.size(), 1u);
    source->updateSoundPosition(16.0f);
    EXPECT_EQ(device->plays.size(), 1u);
    // Streamed once: a second call changes nothing.
    EXPECT_TRUE(source->streamIn(nullptr, nullptr, nullptr));
    EXPECT_TRUE(source->isStarted());
    delete source;
}

TEST_F(AudioSourceTest, FiledInTheAudioGridByItsRange) {
    RecordingAudioSource* device = nullptr;
    AudioSource* const source = addReadySource(0, device);
    source->setTranslation({200, 0, -50});
    // Construction, linking and moving all happen before the drain, yet the source is listed once.
    EXPECT_EQ(std::count(pending().begin(), pending().end(), source), 1);
    drain();
    EXPECT_TRUE(source->hasFlags(NodeFlagHasCullingEntry));
    EXPECT_EQ(source->getBounds().radius, 20.0f);
    expectVector(source->getBounds().centre, {200, 0, -50});

    const LodSelectionContext lod = SceneRenderer::getInstance().lodTable.getSelectionContext();
    CullingGrid2D::CullingEntity* found[4];
    const CullingGrid2D& grid = SceneRenderer::getInstance().audioGrid;
    // 215 lies 15 units from the centre at 200, inside the radius of 20, while 230 lies 30 units
    // away and is found only after the range grows to 40.
    EXPECT_EQ(grid.queryPoint({215, 0, -50}, lod, found, 4), 1u);
    // The grid stores the culling entity base, so the source pointer is converted before the
    // comparison.
    EXPECT_EQ(found[0], static_cast<CullingGrid2D::CullingEntity*>(source));
    EXPECT_EQ(grid.queryPoint({230, 0, -50}, lod, found, 4), 0u);

    source->setRange(40.0f);
    drain();
    EXPECT_EQ(grid.queryPoint({230, 0, -50}, lod, found, 4), 1u);
    delete source; // leaves the grid
    EXPECT_EQ(grid.queryPoint({230, 0, -50}, lod, found, 4), 0u);
}

TEST_F(AudioSourceTest, FileConstructorAndCloneLoadTheirOwnSamples) {
    // The log sink has to exist before the source is constructed, since the load error is reported
    // during construction.
    RecordingLogSink log;
    AudioSource source("bird", "sounds/bird.wav", 30.0f, 10.0f, 0.5f, 2, nullptr);
    ASSERT_NE(source.getSample(), nullptr);
    EXPECT_STREQ(source.getSample()->getName(), "bird");
    EXPECT_EQ(source.getSample()->getFileName(), "sounds/bird.wav");
    // No audio device: the sample has no source, and says so.
    EXPECT_EQ(source.getSample()->getSource(), nullptr);
    EXPECT_NE(log.joined().find("Error: Can't load sample sounds/bird.wav.\n"), std::string::npos);

    source.setTranslation({1, 2, 3});
    AudioSource* const copy = source.clone();
    ASSERT_NE(copy->getSample(), nullptr);
    // The clone gets a sample object of its own under the same file name, so the two sources do
    // not share playback state.
    EXPECT_NE(copy->getSample(), source.getSample());
    EXPECT_EQ(copy->getSample()->getFileName(), "sounds/bird.wav");
    EXPECT_EQ(copy->getRange(), 30.0f);
    EXPECT_EQ(copy->getInnerRange(), 10.0f);
    EXPECT_EQ(copy->getVolume(), 0.5f);
    EXPECT_EQ(copy->getLoops(), 2u);
    EXPECT_EQ(copy->getTranslation().y, 2.0f);
    delete copy;
}
