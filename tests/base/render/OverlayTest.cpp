// Overlays on the recording device: the device calls of a draw and their order, the quad's
// vertex bytes, when vertices are rewritten (at most once per frame), the placement and
// rotation matrix, and the colour conversions.

#include "base/3d/ITextureObject.h"
#include "base/app/EngineManager.h"
#include "base/render/ColorBytes.h"
#include "base/render/Overlay.h"
#include "base/util/MatrixMath.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingVertexBuffer.h"
#include "support/ShaderSourceFiles.h"
#include "support/TempDir.h"
#include "support/WindowRenderContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

namespace {

constexpr f32 NaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 Infinity = std::numeric_limits<f32>::infinity();
// The register at which the recording device reports the matrix parameter. The draw test reads the
// four rows back from registers 4 to 7, so both places must use this constant.
constexpr u32 MvpRegister = 4;

// An overlay showing a fixed device texture (or none).
class TestOverlay : public Overlay {
public:
    // The rectangle starts at (0.1, 0.2) and is 0.3 wide and 0.4 high, in fractions of the target.
    // The texture coordinates run from (0, 0.25) to (0.5, 1); the tests below rely on these
    // values.
    explicit TestOverlay(ITextureObject* texture)
        : Overlay("hud", 0.1f, 0.2f, 0.3f, 0.4f, 0.0f, 0.25f, 0.5f, 1.0f, 5), texture(texture) {}
    ITextureObject* getTexture() const override { return texture; }
    ITextureObject* texture;
};

// Gives each test a fresh device with the overlay shader's source and matrix register in place
// before an overlay is constructed, since construction compiles the programs. The device is
// declared first and so destroyed last, after the texture made from it.
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        shadersources::files()["shared/shader/overlay.cg"] =
            TempDir::read(std::string(SAMPLE_DIR) + "/shared/shader/overlay.cg");
        device.shaderParameters = {{"ModelViewProjMatrix", MvpRegister}};
        EngineManager::getInstance().renderDevice = &device;
        TextureObjectDesc desc;
        desc.width = desc.height = 4;
        texture.reset(device.createTexture(desc));
    }
    void TearDown() override {
        // The programs are shared between overlays and belong to this test's device. They must go
        // while that device is still installed; otherwise the next test would find them already
        // made and see no compiles.
        Overlay::releaseSharedResources();
        EngineManager::getInstance().renderDevice = nullptr;
    }
    const OverlayVertex* vertices(const Overlay& overlay) const {
        // The recording buffer keeps its bytes in ordinary memory. The pointer is usable only
        // after a draw has made the buffer; before that there is none to read.
        const auto* buffer = static_cast<const RecordingVertexBuffer*>(overlay.getVertexBuffer());
        return reinterpret_cast<const OverlayVertex*>(buffer->storage.bytes.data());
    }

    RecordingRenderDevice device;
    RecordingLogSink log;
    std::unique_ptr<ITextureObject> texture;
    WindowRenderContext window{&device, 640, 480, 7};
    // Not const, so that a test can switch stereo on or move the frame stamp between draws.
    RenderState& state = window.state;
    const RenderContext& context = window.context;
};

TEST_F(OverlayTest, ADrawSetsStateInOrderAndRestoresIt) {
    ASSERT_EQ(device.compiles.size(), 0u);
    TestOverlay overlay(texture.get());
    ASSERT_EQ(device.compiles.size(), 2u);
    EXPECT_EQ(device.compiles[0].entryPoint, "main_fp");
    EXPECT_TRUE(device.compiles[0].fragment);
    EXPECT_EQ(device.compiles[1].entryPoint, "main_vp");
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the device's preamble comes first in the source.
    EXPECT_EQ(device.compiles[1].source.rfind(device.caps.shaderPreamble, 0), 0u);
    TestOverlay second(texture.get()); // the programs are shared
    EXPECT_EQ(device.compiles.size(), 2u);

    // The same overlay is drawn once in mono and then in stereo, which repeats the draw for the
    // left and the right eye. The records are cleared in between so that each pass is counted
    // alone.
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo);
        device.calls.clear();
        device.draws.clear();
        state.stereoRendering = stereo;
        overlay.render(context);
        ASSERT_EQ(device.draws.size(), stereo ? 2u : 1u);
        for (const RecordedDraw& draw : device.draws) {
            EXPECT_EQ(draw.type, PrimitiveTriangleList);
            // Two triangles of three vertices each, with no index buffer, so the two corners on
            // the shared diagonal are stored twice.
            EXPECT_EQ(draw.count, 6u);
            EXPECT_EQ(draw.state.blendSource, BlendSrcAlpha);
            EXPECT_EQ(draw.state.blendDestination, BlendInvSrcAlpha);
            EXPECT_FALSE(draw.state.depthTest);
            EXPECT_EQ(draw.state.textures[0], texture.get());
            EXPECT_EQ(draw.state.indexBuffer, nullptr);
            EXPECT_EQ(draw.state.streams[0], overlay.getVertexBuffer());
        }
        if (stereo) {
            EXPECT_EQ(device.draws[0].state.stereoEye, StereoLeft);
            EXPECT_EQ(device.draws[1].state.stereoEye, StereoRight);
        }
        // After the draw the device is back to no blending, depth testing on, and neither texture
        // nor vertex declaration bound, so that later drawing inherits nothing from the overlay.
        EXPECT_EQ(device.state.blendSource, BlendOne);
        EXPECT_EQ(device.state.blendDestination, BlendZero);
        EXPECT_TRUE(device.state.depthTest);
        EXPECT_EQ(device.state.textures[0], nullptr);
        EXPECT_EQ(device.state.declaration, nullptr);
    }
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(device.violations.empty()) << device.violations.front();
    // The matrix's rows in four registers.
    const Matrix4 matrix = overlay.buildTransform(640, 480);
    // Elements 12 to 15 of the matrix hold the translation column. Each register takes one row, so
    // that column appears as the fourth component of the four registers. The size passed to
    // buildTransform must be that of the context's window.
    for (u32 row = 0; row < 4; ++row)
        EXPECT_EQ(device.getRegister(false, MvpRegister + row)[3], matrix[row + 12]) << row;
    EXPECT_EQ(overlay.getVertexBuffer()->getSize(), 6u * sizeof(OverlayVertex));
}

TEST_F(OverlayTest, TheQuadCarriesCornersColourBytesAndTextureCoordinates) {
    TestOverlay overlay(texture.get());
    // Half gives 127.5, cut to 127. 1.5 gives 382, whose low eight bits are 382 - 256 = 126:
    // vertex colours wrap and do not clamp. NaN becomes 0.
    overlay.setColor(1.0f, 0.5f, 1.5f, NaN);
    overlay.render(context);
    // Corner (s, t) of each vertex and its texture coordinates from (0, 0.25)..(0.5, 1).
    const f32 expected[6][4] = {{0, 0, 0, 0.25f}, {1, 0, 0.5f, 0.25f}, {1, 1, 0.5f, 1},
                                {1, 1, 0.5f, 1},  {0, 1, 0, 1},        {0, 0, 0, 0.25f}};
    const OverlayVertex* v = vertices(overlay);
    for (u32 i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].x, expected[i][0]);
        EXPECT_EQ(v[i].y, expected[i][1]);
        EXPECT_EQ(v[i].z, 0.0f);
        EXPECT_EQ(v[i].u, expected[i][2]);
        EXPECT_EQ(v[i].v, expected[i][3]);
        const u8 bytes[4] = {255, 127, 126, 0};
        EXPECT_EQ(0, std::memcmp(v[i].color, bytes, 4));
    }
}

TEST_F(OverlayTest, VerticesAreRewrittenOncePerFrame) {
    TestOverlay overlay(texture.get());
    EXPECT_TRUE(overlay.isDirty());
    overlay.setColor(0.0f, 0.0f, 0.0f, 1.0f);
    overlay.setColor(0.2f, 0.0f, 0.0f, 1.0f); // both before the first draw: one rewrite
    overlay.render(context);
    EXPECT_FALSE(overlay.isDirty());
    EXPECT_EQ(vertices(overlay)[0].color[0], 51);
    EXPECT_EQ(log.joined(), "");

    overlay.setColor(0.2f, 0.0f, 0.0f, 1.0f); // unchanged: stays clean
    EXPECT_FALSE(overlay.isDirty());
    overlay.setRotation(1.0f, 0.5f, 0.5f); // rotation needs no rewrite
    EXPECT_FALSE(overlay.isDirty());
    // The corners come in the order (0,0), (0,1), (1,0), (1,1), which differs from the order of
    // the vertices in the buffer.
    overlay.setUVs({0, 0.25f, 0, 1, 0.5f, 0.25f, 0.5f, 1}); // the stored values
    EXPECT_FALSE(overlay.isDirty());

    overlay.setColor(0.4f, 0.0f, 0.0f, 1.0f);
    EXPECT_TRUE(overlay.isDirty());
    overlay.render(context); // same frame: dropped
    EXPECT_EQ(log.joined(), "Warning: ignoring multiple overlay changes within one frame for 'hud'\n");
    EXPECT_FALSE(overlay.isDirty());
    EXPECT_EQ(vertices(overlay)[0].color[0], 51);
    // A new frame alone causes no rewrite. The dropped draw had cleared the dirty flag, so the
    // buffer still holds 51 for the old red of 0.2.
    ++state.frameStamp;
    overlay.render(context); // not dirty: the dropped change stays unseen
    EXPECT_EQ(vertices(overlay)[0].color[0], 51);

    overlay.setUVs({NaN, 0.25f, 0, 1, 0.5f, 0.25f, 0.5f, 1});
    overlay.setUVs({0, 0.25f, 0, 1, 0.5f, 0.25f, 0.5f, 1}); // NaN always differs
    EXPECT_TRUE(overlay.isDirty());
    ++state.frameStamp;
    overlay.render(context); // a later frame shows the change
    // The red of 0.4 was kept in the overlay although its write was dropped. The rewrite caused by
    // the texture coordinates carries it along: 0.4 * 255 = 102.
    EXPECT_EQ(vertices(overlay)[0].color[0], 102);
}

TEST_F(OverlayTest, WithoutTextureNothingIsDrawnOrWritten) {
    TestOverlay overlay(nullptr);
    overlay.render(context);
    EXPECT_TRUE(device.draws.empty());
    EXPECT_EQ(overlay.getVertexBuffer(), nullptr);
    // The draw ends before a buffer is made and leaves the flag set, so the vertices are still due
    // once a texture is there.
    EXPECT_TRUE(overlay.isDirty());
}

// Quad point (s, t) through the overlay's matrix, in pixels of the target.
std::array<f64, 2> toPixels(const Matrix4& m, f32 s, f32 t, u32 width, u32 height) {
    // The matrix is stored by columns, z is 0 and w is taken as 1, so no division follows. Clip
    // space from -1 to 1 becomes 0 to the target's size, with y growing upwards.
    const f64 clipX = m[0] * s + m[4] * t + m[12];
    const f64 clipY = m[1] * s + m[5] * t + m[13];
    return {(clipX + 1) / 2 * width, (clipY + 1) / 2 * height};
}

TEST_F(OverlayTest, PlacementAndRotationKeepTheShapeOnAWideTarget) {
    TestOverlay overlay(texture.get());
    overlay.setRectangle(0.25f, 0.5f, 0.5f, 0.25f);
    const Matrix4 plain = overlay.buildTransform(1920, 1080);
    // The far corner is start plus size: 0.25 + 0.5 = 0.75 across and 0.5 + 0.25 = 0.75 up.
    const auto corner = toPixels(plain, 1, 1, 1920, 1080);
    EXPECT_NEAR(corner[0], 0.75 * 1920, 1e-3);
    EXPECT_NEAR(corner[1], 0.75 * 1080, 1e-3);
    EXPECT_EQ(plain[15], 1.0f);

    // A square of 0.1 screen widths turned by a quarter about its centre.
    const f32 h = 0.1f * 1920.0f / 1080.0f;
    overlay.setRectangle(0.4f, 0.3f, 0.1f, h);
    // The centre of rotation is an offset from the rectangle's own corner, in fractions of the
    // target. The turned square keeps its middle at 0.4 + 0.05 = 0.45 across.
    overlay.setRotation(std::numbers::pi_v<f32> / 2, 0.05f, h / 2);
    const Matrix4 turned = overlay.buildTransform(1920, 1080);
    const auto p00 = toPixels(turned, 0, 0, 1920, 1080);
    const auto p10 = toPixels(turned, 1, 0, 1920, 1080);
    const auto p01 = toPixels(turned, 0, 1, 1920, 1080);
    // The images of the bottom and left edges, in pixels. Equal lengths and a zero dot product
    // show that the square is still a square; a turn that ignored the 16:9 shape of the target
    // would stretch and skew it.
    const f64 ax = p10[0] - p00[0], ay = p10[1] - p00[1];
    const f64 bx = p01[0] - p00[0], by = p01[1] - p00[1];
    EXPECT_NEAR(std::hypot(ax, ay), 192.0, 1e-2);
    EXPECT_NEAR(std::hypot(bx, by), 192.0, 1e-2);
    // The tolerance is wider because the products multiply small errors by lengths of about 192.
    EXPECT_NEAR(ax * bx + ay * by, 0.0, 1e-1);
    EXPECT_NEAR(ay, 192.0, 1e-2); // the bottom edge now points up
    const auto centre = toPixels(turned, 0.5f, 0.5f, 1920, 1080);
    EXPECT_NEAR(centre[0], 0.45 * 1920, 1e-2);
    EXPECT_NEAR(centre[1], (0.3 + h / 2) * 1080, 1e-2);

    overlay.setRotation(NaN, 0, 0); // any rotation but 0 takes the rotated path
    EXPECT_TRUE(std::isnan(overlay.buildTransform(1920, 1080)[0]));
}

// The two conversions differ outside 0 to 1. -0.5 gives -127, whose low eight bits are 129, while
// the clamped form gives 0. Infinity and 1e30 become 0 as vertex bytes but 255 when clamped.
TEST(ColorBytesTest, VertexBytesKeepTheLowEightBitsAndPackingClamps) {
    const struct {
        f32 value;
        u8 vertexByte;
        u8 clampedByte;
    } cases[] = {{1.0f, 255, 255},     {0.5f, 127, 127},   {1.5f, 126, 255},  {0.0f, 0, 0},
                 {-0.5f, 129, 0},      {NaN, 0, 0},        {Infinity, 0, 255}, {-Infinity, 0, 0},
                 {1e30f, 0, 255},      {0.2f, 51, 51}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(toColorByte(c.value), c.vertexByte);
        EXPECT_EQ(toClampedColorByte(c.value), c.clampedByte);
    }
    EXPECT_EQ(packColorA1R5G5B5(1.0f, 0.0f, 0.0f), 0xFC00);
    EXPECT_EQ(packColorA1R5G5B5(0.0f, 0.0f, 0.0f), 0x8000);
    // Half becomes 16 in each five-bit field: 0x8000 + 0x4000 + 0x200 + 0x10 = 0xC210. The top bit
    // is set for black as well.
    EXPECT_EQ(packColorA1R5G5B5(0.5f, 0.5f, 0.5f), 0xC210);
    EXPECT_EQ(packColorA1R5G5B5(0.2f, 0.6f, 0.1f), 0x8000 | 6 << 10 | 19 << 5 | 3);
    EXPECT_EQ(packColorA1R5G5B5(1.5f, -0.2f, 1.0f), packColorA1R5G5B5(1.0f, 0.0f, 1.0f));
    // Bytes, not fractions, are passed here. The expected values follow (byte + 4) / 8, capped at
    // 31: 11 gives 15 / 8 = 1, 12 gives 16 / 8 = 2, and 255 would give 32 without the cap.
    const u8 limits[][2] = {{0, 0}, {3, 0}, {4, 1}, {11, 1}, {12, 2}, {243, 30}, {244, 31}, {255, 31}};
    for (const auto& l : limits)
        EXPECT_EQ(packColorA1R5G5B5(l[0], 0, 0), 0x8000 | l[1] << 10) << int{l[0]};
}

} // namespace
