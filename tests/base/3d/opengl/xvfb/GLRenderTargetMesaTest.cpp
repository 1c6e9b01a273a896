// Render textures on Mesa under the private X display: the start-up probe, shared depth
// renderbuffers, cube faces and a scaled window copy against ImageMagick's resize.

#include "MesaWindowTest.h"
#include "base/3d/IRenderTexture.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/RenderTextureDesc.h"
#include "base/3d/opengl/GLTexture.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Draws into render textures on Mesa and checks the result by reading pixels back, by asking
// OpenGL about the attached objects and by comparing with an outside resize. Each test starts on
// an 800 by 600 window, makes colour textures with texture() and hands them to renderTexture(),
// which attaches one of them, with or without a 16-bit depth buffer. The colour textures are
// declared before the targets that use them, so they are destroyed after them, and both go before
// TearDown destroys the device.
class GLRenderTargetMesaTest : public MesaWindowTest {
protected:
    void SetUp() override {
        // The verbose report is switched on because the start-up test looks for its lines in the
        // log.
        openWindow(800, 600, true);
        if (windowMissing()) return;
    }
    std::unique_ptr<ITextureObject> texture(u32 size, TextureType type = TextureType2D) {
        TextureObjectDesc desc;
        desc.width = desc.height = size;
        desc.format = PF_BYTE_RGBA32;
        desc.type = type;
        desc.mipmapCount = 0;
        desc.usage = UsageRenderTarget;
        return std::unique_ptr<ITextureObject>(device->createTexture(desc));
    }
    std::unique_ptr<IRenderTexture> renderTexture(ITextureObject* color, bool hasDepth,
                                                  u32 face = 0) {
        RenderTextureDesc desc;
        desc.colorTexture = color;
        desc.hasDepth = hasDepth;
        desc.depthFormat = DepthFormat16;
        desc.face = face;
        return std::unique_ptr<IRenderTexture>(device->createRenderTexture(desc));
    }
    // The attachment query answers for the framebuffer bound at the time, so the target is begun
    // first, with no clear flags, and ended afterwards. The name starts at 0, so a query that
    // fails returns 0, which the caller checks for.
    GLint depthRenderbufferOf(IRenderTexture* target) {
        device->beginRenderTexture(target, 0, 0, 16, 16, 0, nullptr, 1.0f, false);
        GLint name = 0;
        device->functions().glGetFramebufferAttachmentParameterivEXT(
            GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT,
            &name);
        device->endRenderTexture();
        return name;
    }
};

TEST_F(GLRenderTargetMesaTest, StartUpReportsWhatMesaRendersInto) {
    const std::string text = log.joined();
    EXPECT_NE(text.find("Supported fbo format depth combinations:\nPF_BYTE_RGB24: D0"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Depth-24bits: supported\n"), std::string::npos) << text;
    EXPECT_TRUE(device->isFormatSupported(PF_BYTE_RGBA32, true, DepthFormat24));
    EXPECT_TRUE(device->supportsDepthTextures());
}

TEST_F(GLRenderTargetMesaTest, RenderTexturesOfOneSizeShareTheirDepthRenderbuffer) {
    auto colorA = texture(512), colorB = texture(512);
    auto a = renderTexture(colorA.get(), true);
    auto b = renderTexture(colorB.get(), true);
    ASSERT_TRUE(a && b) << log.joined();
    // Both textures are 512 by 512 with the same depth format, which is what lets them get the
    // same renderbuffer name.
    const GLint shared = depthRenderbufferOf(a.get());
    ASSERT_NE(shared, 0);
    EXPECT_EQ(depthRenderbufferOf(b.get()), shared);
    const GLFunctions& gl = device->functions();
    GLint format = 0;
    // Renderbuffer parameters are read from the bound renderbuffer, so it is bound for the query
    // and unbound again after it.
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, static_cast<GLuint>(shared));
    gl.glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_INTERNAL_FORMAT_EXT,
                                       &format);
    gl.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    EXPECT_EQ(format, GL_DEPTH_COMPONENT16);
    // The shared renderbuffer lives as long as one of its users: it outlasts the first target
    // because the second still needs it, and goes with the second.
    a.reset();
    EXPECT_TRUE(gl.glIsRenderbufferEXT(static_cast<GLuint>(shared)));
    b.reset();
    EXPECT_FALSE(gl.glIsRenderbufferEXT(static_cast<GLuint>(shared)));
}

TEST_F(GLRenderTargetMesaTest, ACubeFaceIsDrawnIntoAlone) {
    auto cube = texture(16, TextureTypeCube);
    auto other = texture(16);
    auto face3 = renderTexture(cube.get(), true, 3);
    ASSERT_NE(face3, nullptr) << log.joined();
    // The attempt to attach a second texture at index 4 has to be refused, and the clear below
    // must still reach the cube face afterwards.
    EXPECT_FALSE(face3->attach(4, other.get(), 0, 0));
    const f32 red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    device->beginRenderTexture(face3.get(), 0, 0, 16, 16, ClearColor | ClearDepth, red, 1.0f,
                               false);
    device->endRenderTexture();
    // Read-back gives three bytes a pixel, so the loop steps by 3 and compares one whole pixel at
    // a time.
    std::vector<u8> pixels(face3->getReadbackSize());
    ASSERT_TRUE(face3->readPixels(pixels.data(), device.get()));
    for (size_t i = 0; i < pixels.size(); i += 3)
        ASSERT_EQ((std::vector<u8>{pixels[i], pixels[i + 1], pixels[i + 2]}),
                  (std::vector<u8>{255, 0, 0}));
    // The buffer holds 16 * 16 * 3 = 768 bytes. A row takes 48 bytes, a multiple of 4, so a pack
    // alignment of 4 adds no padding.
    std::vector<u8> faceZero(16 * 16 * 3, 0xEE);
    device->functions().glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGB, GL_UNSIGNED_BYTE,
                                      faceZero.data());
    EXPECT_NE(faceZero, pixels);
}

TEST_F(GLRenderTargetMesaTest, AScaledWindowCopyMatchesImageMagicksResize) {
    // Blocks of colour with a few edges between them.
    const struct {
        i32 x, y, width, height;
        f32 color[4];
    } blocks[] = {{0, 0, 800, 600, {0.1f, 0.2f, 0.3f, 1}},
                  {0, 0, 400, 300, {1, 0, 0, 1}},
                  {400, 300, 400, 300, {0, 1, 0, 1}},
                  {100, 350, 200, 200, {0, 0, 1, 1}},
                  {500, 50, 250, 150, {1, 1, 0, 1}}};
    // The first block covers the whole window, so it has to be drawn before the other four, which
    // do not overlap one another.
    for (const auto& block : blocks)
        device->beginRenderWindow(block.x, block.y, block.width, block.height, ClearColor,
                                  block.color, 1.0f, true);
    device->endRenderWindow();
    // The window is read before the copy, so that ImageMagick resizes the same picture that the
    // device scales.
    std::vector<u8> screen(window->getReadbackSize());
    ASSERT_TRUE(window->readPixels(screen.data(), device.get()));

    auto color = texture(256);
    auto target = renderTexture(color.get(), false);
    ASSERT_NE(target, nullptr);
    device->copyRenderTarget(window.get(), 0, 0, 800, 600, target.get(), 0, 0, 256, 256);
    std::vector<u8> copied(target->getReadbackSize());
    ASSERT_TRUE(target->readPixels(copied.data(), device.get()));

    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    writeBinaryFile(folder.file("screen.rgb"), screen);
    // The exclamation mark makes ImageMagick ignore the aspect ratio. Without it 800 by 600 would
    // shrink to 256 by 192, and the sizes compared below would differ.
    const std::vector<u8> resized =
        runCommand("/usr/bin/convert -size 800x600 -depth 8 'rgb:" + folder.file("screen.rgb") +
                   "' -resize '256x256!' -depth 8 rgb:-")
            .output;
    // A convert command that fails gives too little output and stops the test here, before the
    // loop indexes both buffers.
    ASSERT_EQ(resized.size(), copied.size());
    size_t differing = 0;
    // A texel is judged by its worst channel. The bytes are widened to int before the subtraction,
    // so a negative difference is kept and abs works as expected.
    for (size_t i = 0; i < copied.size(); i += 3) {
        const int difference =
            std::max({std::abs(copied[i] - resized[i]), std::abs(copied[i + 1] - resized[i + 1]),
                      std::abs(copied[i + 2] - resized[i + 2])});
        differing += difference > 26; // 10 %
    }
    // Only texels on the block edges may differ: the copy samples, the resize filters.
    EXPECT_LT(differing, 256u * 256u / 40) << differing;
}

} // namespace
