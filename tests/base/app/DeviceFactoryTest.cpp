/*
 * Checks how the device factory picks, keeps, replaces and deletes the current render device and
 * the current audio device. Tests ask for a device by type number and compare the result with what
 * the current-device getters report. To stand in for real devices they install a maker function,
 * which the factory calls for certain types; makeStubAudioDevice talks to the tests through
 * file-level variables. Since the device slots and makers are global to the factory, the fixture
 * resets the variables before each test and empties the slots and makers after it.
 */
#include "base/app/DeviceFactory.h"
#include "base/3d/null/NullConsoleDevice.h"
#include "base/audio/NullAudioDevice.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A device of an OpenAL kind that may fail to open; records what it was made for and
// whether it was deleted.
class StubAudioDevice : public NullAudioDevice {
public:
    StubAudioDevice(u32 type, bool failed) : type(type), failed(failed) {}
    ~StubAudioDevice() override { ++deleted; }
    bool hasFailed() override { return failed; }

    u32 type;
    bool failed;
    // Static, so the count can still be read once the factory has deleted the device.
    static inline int deleted = 0;
};

// Types handed to makeStubAudioDevice in call order; it stays empty when the factory never asks
// the maker.
std::vector<u32> requestedTypes;
// Copied into each stub as it is made, so a test must set it before calling createAudioDevice.
bool makeFailingDevices = false;

IAudioDevice* makeStubAudioDevice(u32 type) {
    requestedTypes.push_back(type);
    return new StubAudioDevice(type, makeFailingDevices);
}

class DeviceFactoryTest : public testing::Test {
protected:
    void SetUp() override {
        requestedTypes.clear();
        makeFailingDevices = false;
        StubAudioDevice::deleted = 0;
    }
    void TearDown() override {
        // A render device left here would stay in its slot and be returned for the next test's
        // request, whatever type that asks for.
        deleteAudioDevice();
        deleteRenderDevice();
        setAudioDeviceMaker(nullptr);
        setRenderDeviceMaker(nullptr);
    }
};

TEST_F(DeviceFactoryTest, TheRenderSlotKeepsItsFirstDevice) {
    IRenderDevice* const device = createRenderDevice(RenderDeviceConsole);
    EXPECT_NE(dynamic_cast<NullConsoleDevice*>(device), nullptr);
    EXPECT_EQ(getCurrentRenderDevice(), device);
    EXPECT_EQ(getCurrentRenderDeviceType(), 3u);
    // With the slot filled, the request for OpenGL returns the existing device and does not change
    // the stored type either.
    EXPECT_EQ(createRenderDevice(RenderDeviceOpenGL), device);
    EXPECT_EQ(getCurrentRenderDeviceType(), 3u);
    deleteRenderDevice();
    EXPECT_EQ(getCurrentRenderDevice(), nullptr);
}

TEST_F(DeviceFactoryTest, ARenderDeviceThatCannotBeMadeBecomesTheConsoleDevice) {
    // A maker that returns null plays a device that cannot be made.
    setRenderDeviceMaker([](u32) -> IRenderDevice* { return nullptr; });
    for (u32 type : {0u, 1u, 7u}) {
        IRenderDevice* const device = createRenderDevice(type);
        EXPECT_NE(dynamic_cast<NullConsoleDevice*>(device), nullptr) << type;
        EXPECT_EQ(getCurrentRenderDeviceType(), type); // the requested type is kept
        // Needed in each round: a filled slot ignores the next request, so the type would still
        // read 0 when 1 is asked for.
        deleteRenderDevice();
    }
}

TEST_F(DeviceFactoryTest, AudioTypesChooseTheirDevice) {
    setAudioDeviceMaker(makeStubAudioDevice);
    const struct {
        u32 type;
        bool external;
        // The type the maker should receive: 0, 1 and 2 pass through, while 6 arrives as 1. It is
        // not looked at when external is false.
        u32 madeAs;
    } cases[] = {
        {0, true, 0}, {1, true, 1},  {2, true, 2}, {3, false, 0},
        {4, false, 0}, {5, false, 0}, {6, true, 1}, {9, false, 0},
    };
    for (const auto& c : cases) {
        requestedTypes.clear();
        IAudioDevice* const device = createAudioDevice(c.type);
        EXPECT_EQ(getCurrentAudioDevice(), device);
        auto* const stub = dynamic_cast<StubAudioDevice*>(device);
        // Kind 4, XAudio2, never asks the maker: the factory builds that device itself.
        EXPECT_EQ(stub != nullptr, c.external) << c.type;
        if (stub != nullptr) {
            EXPECT_EQ(stub->type, c.madeAs) << c.type;
        }
        EXPECT_EQ(requestedTypes.size(), c.external ? 1u : 0u) << c.type;
    }
}

TEST_F(DeviceFactoryTest, AFailedAudioDeviceIsReplacedByTheNullDevice) {
    setAudioDeviceMaker(makeStubAudioDevice);
    makeFailingDevices = true;
    RecordingLogSink log;
    IAudioDevice* const device = createAudioDevice(AudioDeviceDefault);
    EXPECT_EQ(requestedTypes, std::vector<u32>{1});
    EXPECT_EQ(StubAudioDevice::deleted, 1);
    EXPECT_EQ(dynamic_cast<StubAudioDevice*>(device), nullptr);
    EXPECT_FALSE(device->hasFailed());
    EXPECT_EQ(getCurrentAudioDevice(), device);
    // The failed stub said it too (it is a null device here); the replacement once more.
    EXPECT_EQ(log.joined(), "Sound System\n  Driver: NULL\nSound System\n  Driver: NULL\n");
}

TEST_F(DeviceFactoryTest, ANewAudioDeviceReplacesTheOldOne) {
    setAudioDeviceMaker(makeStubAudioDevice);
    createAudioDevice(AudioDeviceOpenALDefault);
    EXPECT_EQ(StubAudioDevice::deleted, 0);
    // Unlike the render slot, the audio slot gives way to the newest request, and the stub it held
    // is deleted.
    IAudioDevice* const second = createAudioDevice(AudioDeviceNull);
    EXPECT_EQ(StubAudioDevice::deleted, 1);
    EXPECT_EQ(getCurrentAudioDevice(), second);
}

TEST_F(DeviceFactoryTest, WithoutAnAudioSubsystemEveryTypeGetsTheNullDevice) {
    // TearDown leaves no maker installed, so even 0 and 6, which go to the maker when there is
    // one, end as the null device.
    for (u32 type : {0u, 6u}) {
        IAudioDevice* const device = createAudioDevice(type);
        EXPECT_STREQ(device->getRenderer(), "NullAudioDevice") << type;
    }
}

} // namespace
