// A video overlay on Mesa: the window shows the picture that ffmpeg decodes for the same
// moment of the video, converted by the integer formula, once the player's clock (set by
// the test) has run to it.

#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/xvfb/MesaWindowTest.h"
#include "base/app/EngineManager.h"
#include "base/io/FileSystem.h"
#include "base/image/ImageTestSupport.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/RenderContext.h"
#include "base/video/VideoFixtures.h"
#include "base/video/VideoOverlay.h"
#include "base/video/VideoPlayer.h"
#include "base/video/theora/TheoraVideoDecoder.h"
#include "base/video/theora/YCbCrConversion.h"
#include "platform/cg/CgFrontEnd.h"
#include "support/ShaderSourceFiles.h"
#include "support/TempDir.h"
#include "support/WindowRenderContext.h"

namespace {

// Both sides are multiples of 16, the size of a Theora macroblock, and even, so the chroma planes
// are exactly half as wide and high.
constexpr u32 Width = 256, Height = 128;

// Milliseconds. It lies at file scope because the player is given testClock as a plain function,
// which can carry no state of its own.
f64 testNow = 0.0;
f64 testClock() {
    return testNow;
}

class VideoOverlayMesaTest : public MesaWindowTest {
protected:
    void SetUp() override {
        openWindow(Width, Height);
        // Returning here does not stop gtest from running the test body and TearDown, so the body
        // asks windowMissing() again.
        if (windowMissing()) return;
        useDiskFiles();
        GLRenderDevice::setShaderCompilerFactoryOverride(nullptr);
        ASSERT_TRUE(CgFrontEnd::initializeProcess());
        shadersources::files()["shared/shader/overlay.cg"] =
            TempDir::read(std::string(SAMPLE_DIR) + "/shared/shader/overlay.cg");
        EngineManager::getInstance().renderDevice = device.get();
        VideoPlayer::setClock(testClock);
    }
    void TearDown() override {
        VideoPlayer::setClock(nullptr);
        // The shared resources go first, while the engine still names the device and the base
        // class has not torn it down.
        Overlay::releaseSharedResources();
        EngineManager::getInstance().renderDevice = nullptr;
        MesaWindowTest::TearDown();
    }
};

TEST_F(VideoOverlayMesaTest, TheWindowShowsTheFrameOfTheClocksMoment) {
    if (windowMissing()) return;
    const std::string file = VideoFixtures::get().path({Width, Height, 2, 1.0f});
    ASSERT_FALSE(file.empty());
    const std::vector<u8> yuv = VideoFixtures::decodeWithFfmpeg(file, "-f rawvideo -pix_fmt yuv420p");
    std::vector<u8> pixels(std::size_t{Width} * Height * 3);
    {
        VideoOverlay overlay(file, false, 1.0f);
        VideoPlayer* const player = overlay.getPlayer();
        ASSERT_NE(player, nullptr) << log.joined();
        // play() is called at 5000 ms and the loop ends at 5480 ms, so what counts is the time
        // since play, not the clock's own value.
        testNow = 5000.0;
        player->play();
        // Half a second on: 12 more frame periods of 40 ms.
        for (int i = 0; i < 12; ++i) {
            testNow += 40.0;
            player->update(false);
        }
        overlay.setRectangle(0.0f, 0.0f, 1.0f, 1.0f);
        const f32 clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        device->beginRenderWindow(0, 0, Width, Height, ClearColor | ClearDepth, clear, 1.0f, false);
        overlay.render(WindowRenderContext(device.get(), Width, Height).context);
        device->endRenderWindow();
        ASSERT_TRUE(window->readPixels(pixels.data(), device.get()));
        // The decoder says which picture it reached, and that one is compared, so the test does
        // not depend on exact rounding at a frame boundary. The lower bound proves that the clock
        // moved the video on, and keeps a negative index out of the cast below.
        const i64 index = player->getDecoder().getPictureIndex();
        ASSERT_GE(index, 10);
        // The engine's picture of that frame from ffmpeg's planes, bottom row first as the
        // window reads back.
        const std::size_t frameBytes = std::size_t{Width} * Height * 3 / 2;
        // Raw yuv420p has no padding: a frame is 32768 bytes of luma, then 8192 of cb and 8192 of
        // cr, 49152 in all. Picture 12 thus starts at byte 589824.
        const u8* const luma = yuv.data() + frameBytes * static_cast<std::size_t>(index);
        const u8* const cb = luma + Width * Height;
        const u8* const cr = cb + Width * Height / 4;
        std::vector<u8> bgra(std::size_t{Width} * Height * 4);
        convertYCbCr420ToBgra({luma, Width}, {cb, Width / 2}, {cr, Width / 2}, 0, 0, Width,
                              Height, bgra.data());
        u32 far = 0;
        f64 total = 0;
        for (std::size_t p = 0; p < std::size_t{Width} * Height; ++p)
            for (u32 c = 0; c < 3; ++c) {
                // The window gives RGB and the conversion BGRA, so 2 - c turns the order round:
                // red (c = 0) is byte 2 of the converted pixel. The subtraction is done in int, as
                // a difference may be negative.
                const int difference = std::abs(int{pixels[3 * p + c]} - int{bgra[4 * p + 2 - c]});
                total += difference;
                if (difference > 12) ++far;
            }
        // The mean finds a slight shift of the whole picture, the count below a few badly wrong
        // places. Both go by channel values, of which there are 98304, so at most 982 may be off
        // by more than 12.
        EXPECT_LT(total / static_cast<f64>(pixels.size()), 1.5);
        EXPECT_LT(far, pixels.size() / 100);
    }
}

} // namespace
