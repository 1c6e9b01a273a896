// The same scenes rendered by the XAudio2 device (SDL's disk driver) and by openal-soft
// through the OpenAL device (its wave writer): distance attenuation at the curve's points
// and the Doppler shift of a moving source and of a moving camera.

#include "base/app/AudioListenerFeed.h"
#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioFileDecoding.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/IAudioSource.h"
#include "base/audio/OpenALAudioDevice.h"
#include "base/audio/XAudioDevice.h"
#include "base/util/MatrixMath.h"
#include "support/AudioAnalysis.h"
#include "support/AudioFixtures.h"
#include "support/OpenALWaveOutput.h"
#include "support/SdlDiskOutput.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr f64 ToneSeconds = 0.2;
constexpr f32 SpeedOfSound = 343.5f;

struct Scene {
    f32 distance = 5.0f; // straight ahead of the camera
    f32 innerRange = 1.0f;
    f32 range = 9.0f;
    f32 sourceSpeed = 0.0f;   // towards the camera
    f32 listenerSpeed = 0.0f; // of the camera, towards the source
};

struct Rendering {
    std::vector<i16> samples; // mono, or the left side
    f64 rate;
};

Matrix4 cameraAt(f32 z) {
    Matrix4 world;
    setIdentityMatrix4x4(world);
    world[14] = z;
    return world;
}

class DeviceComparison : public testing::Test {
protected:
    // Plays a 441 Hz tone at 22050 Hz once in the scene and waits until it has played.
    void playScene(IAudioDevice& device, const Scene& scene, bool endsByOffset) {
        AudioBufferDesc desc;
        EXPECT_TRUE(loadAudioFile(tone.c_str(), desc, false));
        const u32 frames = desc.frameCount;
        std::unique_ptr<IAudioBuffer> buffer(device.createBuffer(desc));
        freeAudioData(desc);
        std::unique_ptr<IAudioSource> source(device.createSource({buffer.get(), true}));
        const f32 position[3] = {0.0f, 0.0f, -scene.distance};
        const f32 velocity[3] = {0.0f, 0.0f, scene.sourceSpeed};
        source->setPosition(position);
        source->setVelocity(velocity);
        source->setRange(scene.innerRange, scene.range);
        // Two feeds 125 ms apart: the second moves the camera at its speed.
        AudioListenerFeed feed;
        const Matrix4 before = cameraAt(0.0f);
        const Matrix4 after = cameraAt(-scene.listenerSpeed * 0.125f);
        feed.update(device, &before, 125.0f);
        feed.update(device, &after, 125.0f);
        device.update();
        source->play(1.0f, 1.0f, 0, 0.0f);
        EXPECT_TRUE(SdlDiskOutput::pollUntil([&] {
            device.update();
            return endsByOffset ? source->getSampleOffset() >= frames : !source->isPlaying();
        }));
    }

    Rendering renderXAudio(const Scene& scene) {
        SdlDiskOutput output;
        {
            XAudioDevice device;
            EXPECT_FALSE(device.hasFailed());
            playScene(device, scene, true);
        }
        return {output.channel(0), SdlDiskOutput::Rate};
    }

    Rendering renderOpenAL(const Scene& scene) {
        OpenALWaveOutput::get();
        {
            OpenALAudioDevice device(0);
            EXPECT_FALSE(device.hasFailed());
            playScene(device, scene, false);
        }
        return {OpenALWaveOutput::get().samples(), OpenALWaveOutput::Rate};
    }

    void SetUp() override {
        ASSERT_TRUE(tools.run("sox -n -r 22050 -c 1 -b 16 tone.wav synth " +
                              std::to_string(ToneSeconds) + " sine 441 gain -6"));
        tone = tools.serve("tone.wav");
    }

    AudioFixtures tools;
    std::string tone;
};

f64 seconds(const Rendering& rendering) {
    return static_cast<f64>(soundSpan(rendering.samples).length) / rendering.rate;
}

TEST_F(DeviceComparison, GainAtTheCurvePointsMatchesOpenAL) {
    const f32 distances[] = {0.0f, 1.0f, 3.0f, 5.0f, 7.0f, 9.0f};
    const f64 curve[] = {1.0, 1.0, 1.0 / 5.75, 1.0 / 10.5, 1.0 / 15.25, 0.05};
    f64 xaudioReference = 0.0;
    f64 openalReference = 0.0;
    for (int i = 0; i < 6; ++i) {
        Scene scene;
        scene.distance = distances[i];
        const f64 xaudio = middleRms(renderXAudio(scene).samples);
        const f64 openal = middleRms(renderOpenAL(scene).samples);
        if (i == 0) xaudioReference = xaudio, openalReference = openal;
        const f64 xaudioGain = xaudio / xaudioReference;
        const f64 openalGain = openal / openalReference;
        EXPECT_NEAR(xaudioGain / openalGain, 1.0, 0.01) << distances[i];
        EXPECT_NEAR(xaudioGain / curve[i], 1.0, 0.01) << distances[i];
    }
}

struct DopplerCase {
    f32 sourceSpeed;
    f32 listenerSpeed;
    f64 factor; // by the formula (c − vL) / (c − vE)
};

class DopplerComparison : public DeviceComparison,
                          public testing::WithParamInterface<DopplerCase> {};

TEST_P(DopplerComparison, PitchShiftFollowsTheFormulaAndOpenAL) {
    const DopplerCase c = GetParam();
    Scene scene;
    scene.innerRange = 10.0f; // full level: only the pitch changes
    scene.range = 20.0f;
    scene.sourceSpeed = c.sourceSpeed;
    scene.listenerSpeed = c.listenerSpeed;
    const f64 xaudio = seconds(renderXAudio(scene));
    const f64 openal = seconds(renderOpenAL(scene));
    EXPECT_NEAR(xaudio / (ToneSeconds / c.factor), 1.0, 0.01);
    EXPECT_NEAR(xaudio / openal, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Movers, DopplerComparison,
    testing::Values(DopplerCase{34.35f, 0.0f, SpeedOfSound / (SpeedOfSound - 34.35f)},
                    DopplerCase{-50.0f, 0.0f, SpeedOfSound / (SpeedOfSound + 50.0f)},
                    // the camera: its velocity reaches the devices in units per second
                    DopplerCase{0.0f, 34.35f, (SpeedOfSound + 34.35f) / SpeedOfSound},
                    DopplerCase{0.0f, -40.0f, (SpeedOfSound - 40.0f) / SpeedOfSound}));

} // namespace
