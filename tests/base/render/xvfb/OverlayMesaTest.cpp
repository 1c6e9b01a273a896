// Image overlays on Mesa: an overlay of an ImageMagick-made PNG with alpha, placed, tinted
// and turned about its centre over a cleared window, against Pillow's composite of the same
// image resized, rotated, tinted and alpha-blended; and A1R5G5B5 colours as Pillow's 15-bit
// raw mode reads them.

#include "base/3d/IRenderWindow.h"
#include "base/3d/opengl/xvfb/MesaWindowTest.h"
#include "base/app/EngineManager.h"
#include "base/image/ImageTestSupport.h"
#include "base/render/ColorBytes.h"
#include "base/render/ImageOverlay.h"
#include "base/render/Texture.h"
#include "base/render/TextureDesc.h"
#include "platform/cg/CgFrontEnd.h"
#include "support/ShaderSourceFiles.h"
#include "support/TempDir.h"
#include "support/WindowRenderContext.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

namespace {

constexpr u32 Size = 128;

class OverlayMesaTest : public MesaWindowTest {
protected:
    void SetUp() override {
        openWindow(Size, Size);
        if (windowMissing()) return;
        useDiskFiles();
        ASSERT_TRUE(scratch.valid());
        GLRenderDevice::setShaderCompilerFactoryOverride(nullptr);
        ASSERT_TRUE(CgFrontEnd::initializeProcess());
        shadersources::files()["shared/shader/overlay.cg"] =
            TempDir::read(std::string(SAMPLE_DIR) + "/shared/shader/overlay.cg");
        EngineManager& engine = EngineManager::getInstance();
        engine.renderDevice = device.get();
        engine.skipMipmaps = 0;
    }
    void TearDown() override {
        Overlay::releaseSharedResources();
        EngineManager::getInstance().renderDevice = nullptr;
        MesaWindowTest::TearDown();
    }
    void run(const std::string& command) {
        ASSERT_EQ(0, runCommand("cd " + scratch.file("") + " && " + command).exitCode) << command;
    }
    void python(const std::string& script) {
        std::ofstream(scratch.file("script.py")) << script;
        run("/usr/bin/python3 script.py");
    }

    ScratchFolder scratch;
};

TEST_F(OverlayMesaTest, TurnedTintedOverlayEqualsPillowsComposite) {
    if (windowMissing()) return;
    run("/usr/bin/convert -size 32x32 plasma:fractal -seed 7 -blur 0x1 -alpha set -channel A "
        "-fx '0.25+0.75*i/w' -depth 8 PNG32:image.png");
    const TextureDesc clamp(false);
    auto* const texture = new Texture(scratch.file("image.png"), &clamp,
                                      static_cast<StreamQueue*>(nullptr));
    texture->addRef();
    if (texture->load()) texture->streamIn(device.get(), nullptr, nullptr);
    {
        ImageOverlay overlay("image.png", texture); // takes the reference
        ASSERT_NE(overlay.getTexture(), nullptr) << log.joined();
        overlay.setColor(1.0f, 0.5f, 1.0f, 0.8f);
        overlay.setRectangle(0.25f, 0.25f, 0.5f, 0.5f);
        overlay.setRotation(std::numbers::pi_v<f32> / 2, 0.25f, 0.25f);
        const f32 clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
        device->beginRenderWindow(0, 0, Size, Size, ClearColor | ClearDepth, clear, 1.0f, false);
        overlay.render(WindowRenderContext(device.get(), Size, Size).context);
        device->endRenderWindow();
    }
    std::vector<u8> pixels(window->getReadbackSize());
    ASSERT_TRUE(window->readPixels(pixels.data(), device.get()));
    ASSERT_EQ(pixels.size(), Size * Size * 3u);

    // Colour bytes 255, 127, 255, 204 reach the shader; Pillow turns counter-clockwise as
    // the screen does. Rows are written bottom first, as the window reads them back.
    python(R"(import numpy as np
from PIL import Image
image = Image.open('image.png').convert('RGBA').resize((64, 64), Image.BILINEAR).rotate(90)
quad = np.asarray(image, dtype=np.float64) / 255 * np.array([255, 127, 255, 204]) / 255
frame = np.empty((128, 128, 3))
frame[:] = np.array([51, 102, 153]) / 255
alpha = quad[..., 3:4]
frame[32:96, 32:96] = quad[..., :3] * alpha + frame[32:96, 32:96] * (1 - alpha)
out = np.clip(np.rint(np.flipud(frame) * 255), 0, 255).astype(np.uint8)
open('expected.rgb', 'wb').write(out.tobytes())
)");
    const std::vector<u8> expected = readBinaryFile(scratch.file("expected.rgb"));
    ASSERT_EQ(expected.size(), pixels.size());
    // The two bilinear filters meet the quad's edges differently: a few pixels along them
    // may differ more.
    u32 far = 0;
    f64 total = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const int difference = std::abs(int{pixels[i]} - int{expected[i]});
        total += difference;
        if (difference > 12) ++far;
    }
    EXPECT_LT(total / static_cast<f64>(pixels.size()), 1.5);
    EXPECT_LT(far, pixels.size() / 100);
    // The middle of the quad shows the image, the corners the clear colour.
    const size_t corner = 0, middle = (64 * Size + 64) * 3;
    EXPECT_EQ(pixels[corner + 2], 153);
    EXPECT_LE(std::abs(int{pixels[middle]} - int{expected[middle]}), 3);
}

TEST_F(OverlayMesaTest, PackedColoursReadBackThroughPillowsFifteenBitMode) {
    if (windowMissing()) return;
    const struct {
        f32 rgb[3];
    } cases[] = {{{1, 0, 0}}, {{0, 0, 0}}, {{0.5f, 0.5f, 0.5f}}, {{0.2f, 0.6f, 0.1f}},
                 {{0, 1, 0}}, {{0, 0, 1}}, {{1.5f, -0.2f, 1}}};
    std::string raw;
    for (const auto& c : cases) {
        const u16 packed = packColorA1R5G5B5(c.rgb[0], c.rgb[1], c.rgb[2]);
        raw += static_cast<char>(packed & 0xFF);
        raw += static_cast<char>(packed >> 8);
    }
    std::ofstream(scratch.file("packed.raw"), std::ios::binary) << raw;
    python("from PIL import Image\n"
           "data = open('packed.raw', 'rb').read()\n"
           "image = Image.frombytes('RGB', (len(data) // 2, 1), data, 'raw', 'BGR;15')\n"
           "open('decoded.rgb', 'wb').write(image.tobytes())\n");
    const std::vector<u8> decoded = readBinaryFile(scratch.file("decoded.rgb"));
    ASSERT_EQ(decoded.size(), std::size(cases) * 3);
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (u32 channel = 0; channel < 3; ++channel) {
            // Five bits hold the byte rounded to a multiple of 8, which Pillow widens back.
            const int byte = toClampedColorByte(cases[i].rgb[channel]);
            EXPECT_LE(std::abs(int{decoded[i * 3 + channel]} - byte), 8)
                << "case " << i << " channel " << channel;
        }
    }
}

} // namespace
