// The sample game's sounds on the XAudio2 device (SDL's disk driver): its tune and
// its cow bell are both in the written mix, each in its own frequency band as sox measures.

#include "base/app/DeviceFactory.h"
#include "base/audio/IAudioDevice.h"
#include "base/audio/SampleChunk.h"
#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/core/Streamable.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/script/Script.h"
#include "base/script/ScriptDesc.h"
#include "base/script/ScriptTestFixture.h"
#include "base/script/api/ScriptApi.h"
#include "support/SdlDiskOutput.h"

#include <fstream>
#include <iterator>

namespace {

// sox's RMS amplitude (0 ... 1) of the mix of both sides within a frequency band.
double bandRms(const std::string& rawFile, int low, int high) {
    const CommandResult result =
        runCommand("sox -t raw -r 44100 -e signed -b 16 -c 2 '" + rawFile + "' -n remix 1,2 sinc " +
                   std::to_string(low) + "-" + std::to_string(high) + " stat 2>&1");
    const std::string text = result.text();
    const size_t at = text.find("RMS     amplitude:");
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + 18));
}

class SampleSoundsTest : public ScriptTest {
protected:
    SampleSoundsTest() {
        static const bool registered = [] {
            registerScriptClasses();
            ResourceManager& resources = ResourceManager::getInstance();
            resources.addLoader(std::make_unique<GenericResourceDescLoader<Script, ScriptDesc>>(
                Resource::ScriptType));
            resources.addLoader(
                std::make_unique<GenericResourceLoader<SampleChunk>>(Resource::SampleChunkType));
            FileSystem::getInstance().addFileLoader(
                std::make_unique<NativeFileLoader>(SAMPLE_DIR "/"));
            return true;
        }();
        (void)registered;
        registerScriptFunctions(*host);
    }

    std::string soundsScript() const {
        std::ifstream in(SAMPLE_DIR "/scripts/sounds.lua", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(SampleSoundsTest, TheSampleSoundsPlayTheTuneAndTheBellOnDeviceKindFour) {
    SdlDiskOutput output;
    IAudioDevice* const device = createAudioDevice(AudioDeviceXAudio2);
    ASSERT_STREQ(device->getRenderer(), "XAudioDevice: SDL disk");
    setStreamTargets({nullptr, device, host});
    ASSERT_TRUE(run(soundsScript(), "scripts/sounds.lua"));
    // The farm the start-up script loads, as far as the sounds use it: the barn.
    ASSERT_TRUE(run("local farm = createTransformGroup('farm'); "
                    "link(farm, createTransformGroup('barn')); startSampleSounds(farm)"))
        << takeLog();
    EXPECT_EQ(eval("sampleSounds.music ~= 0 and sampleSounds.bell ~= 0"), "true");
    // Two seconds of sound in the mix, however long a busy machine takes to write them.
    EXPECT_TRUE(SdlDiskOutput::pollUntil([&] {
        device->update();
        return output.secondsWritten() >= 2.0;
    }));
    EXPECT_TRUE(run("delete(sampleSounds.music); delete(getParent(getParent(sampleSounds.bell)))"));
    setStreamTargets({});
    deleteAudioDevice();
    EXPECT_EQ(takeLog().find("Error"), std::string::npos);
    const double tune = bandRms(output.file(), 200, 800);
    const double bell = bandRms(output.file(), 2200, 3000);
    const double between = bandRms(output.file(), 1200, 1800);
    EXPECT_GT(tune, 0.02);
    EXPECT_GT(bell, 0.02);
    EXPECT_LT(between, 0.1 * std::min(tune, bell)) << tune << " " << bell << " " << between;
}

} // namespace
