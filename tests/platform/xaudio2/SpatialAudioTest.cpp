/*
 * Checks the spatial audio calculations against values worked out by hand, with no audio device
 * involved. One curve serves the tests of levels and panning: its level at the emitter's distance
 * scales the output matrix that calculate returns. The Doppler test uses the same kind of listener
 * and emitter but varies only their velocities.
 */
#include "platform/xaudio2/SpatialAudio.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

// Between points the level is interpolated: at distance 4, halfway from 2 to 6, it is halfway from
// 1.0 to 0.2, which is 0.6.
constexpr CurvePoint Curve[] = {{0.0f, 1.0f}, {2.0f, 1.0f}, {6.0f, 0.2f}, {10.0f, 0.1f}};

TEST(SpatialAudioTest, TheCurveIsLinearBetweenItsPointsAndFlatBeyond) {
    const struct {
        f32 distance;
        f32 level;
    } cases[] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {4.0f, 0.6f}, {6.0f, 0.2f},
                 {8.0f, 0.15f}, {10.0f, 0.1f}, {50.0f, 0.1f}};
    for (const auto& c : cases)
        EXPECT_NEAR(SpatialAudio::curveLevel(Curve, c.distance), c.level, 1e-6f) << c.distance;
    // With no curve points there is no attenuation at any distance.
    EXPECT_EQ(SpatialAudio::curveLevel({}, 7.0f), 1.0f);
}

// A listener at the origin looking along negative z (right is positive x), emitters four
// units away.
TEST(SpatialAudioTest, TheMatrixPansByTheSideAndCarriesTheLevel) {
    // The expected gains keep the power constant: the squares of left and right add up to 1, so
    // ahead and behind give sqrt(0.5) on each side, not 0.5.
    const SpatialAudio spatial(0x3, 343.5f);
    SpatialListener listener;
    listener.forward = {0.0f, 0.0f, -1.0f};
    const struct {
        Vector3 position;
        f32 left;
        f32 right;
    } cases[] = {
        {{0.0f, 0.0f, -4.0f}, std::sqrt(0.5f), std::sqrt(0.5f)}, // ahead
        {{4.0f, 0.0f, 0.0f}, 0.0f, 1.0f},                         // right
        {{-4.0f, 0.0f, 0.0f}, 1.0f, 0.0f},                        // left
        {{0.0f, 0.0f, 4.0f}, std::sqrt(0.5f), std::sqrt(0.5f)},   // behind
    };
    for (const auto& c : cases) {
        SpatialEmitter emitter;
        emitter.position = c.position;
        const SpatialResult result = spatial.calculate(listener, emitter, Curve, 2);
        EXPECT_NEAR(result.distance, 4.0f, 1e-6f);
        EXPECT_NEAR(result.curveLevel, 0.6f, 1e-6f);
        EXPECT_NEAR(result.matrix[0], 0.6f * c.left, 1e-6f);
        EXPECT_NEAR(result.matrix[1], 0.6f * c.right, 1e-6f);
    }
    // Stereo emitters send both channels to each side; a mono output takes everything.
    SpatialEmitter stereo;
    stereo.position = {4.0f, 0.0f, 0.0f};
    stereo.channelCount = 2;
    const SpatialResult both = spatial.calculate(listener, stereo, Curve, 2);
    // The matrix runs output by output: entries 0 and 1 feed the left output from the two source
    // channels, entries 2 and 3 the right one. An emitter on the right therefore leaves the first
    // pair at zero.
    EXPECT_EQ(both.matrix[0], 0.0f);
    EXPECT_EQ(both.matrix[1], 0.0f);
    EXPECT_NEAR(both.matrix[2], 0.6f, 1e-6f);
    EXPECT_NEAR(both.matrix[3], 0.6f, 1e-6f);
    // With one output there is nothing to pan, so each source channel keeps the whole curve level
    // although the emitter is off to the side.
    const SpatialResult mono = SpatialAudio(0x4, 343.5f).calculate(listener, stereo, Curve, 1);
    EXPECT_NEAR(mono.matrix[0], 0.6f, 1e-6f);
    EXPECT_NEAR(mono.matrix[1], 0.6f, 1e-6f);
}

TEST(SpatialAudioTest, DopplerUsesTheSpeedsAlongTheLineBetweenThem) {
    const SpatialAudio spatial(0x3, 343.5f);
    SpatialListener listener;
    SpatialEmitter emitter;
    // The emitter lies along negative z, so a positive z velocity brings it closer: 343.5 / (343.5
    // - 34.35) is about 1.11. A listener approaching at that speed gives (343.5 + 34.35) / 343.5 =
    // 1.1 instead.
    emitter.position = {0.0f, 0.0f, -10.0f};
    const struct {
        Vector3 emitterVelocity;
        Vector3 listenerVelocity;
        f32 factor;
    } cases[] = {
        {{0.0f, 0.0f, 34.35f}, {}, 343.5f / 309.15f},                 // approaching
        {{0.0f, 0.0f, -34.35f}, {}, 343.5f / 377.85f},                // receding
        {{50.0f, 0.0f, 0.0f}, {}, 1.0f},                              // passing across
        {{}, {0.0f, 0.0f, -34.35f}, 377.85f / 343.5f},                // listener approaching
        {{0.0f, 0.0f, 400.0f}, {}, FLT_MAX},                          // at the speed of sound
        {{}, {0.0f, 0.0f, 400.0f}, 0.0f},                             // listener outrunning
    };
    for (const auto& c : cases) {
        emitter.velocity = c.emitterVelocity;
        listener.velocity = c.listenerVelocity;
        // The tolerance scales with the factor, which suits FLT_MAX and demands an exact zero for
        // the outrunning listener.
        EXPECT_NEAR(spatial.dopplerFactor(listener, emitter), c.factor, c.factor * 1e-6f);
    }
}

} // namespace
