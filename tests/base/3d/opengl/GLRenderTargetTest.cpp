// Render textures and the render-target manager through the fake driver: shared depth
// renderbuffers, attachments, read-back and window copies.

#include "FakeGLDevice.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/RenderTextureDesc.h"
#include "base/3d/ShaderProgramDesc.h"
#include "base/3d/opengl/GLFboRenderTargetManager.h"
#include "base/3d/opengl/GLShader.h"
#include "base/3d/opengl/GLTexture.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using fakegl::callText;

// Stands in for a linked program, so that copies which draw with a shader can run without
// compiling one.
struct StubProgram : GLShader {
    u32 getParameterIndex(u32) const override { return 0; }
    const char* getParameterName(u32) const override { return ""; }
    u32 getParameterCount() const override { return 0; }
    void bind() override {}
    void unbind() override {}
    void setParameter(u32, const f32*) override {}
};

// Compiles every source into a program that does nothing, remembering the entry points.
class CopyProgramDevice : public FakeGLDevice {
public:
    // Runs during initGL, so entryPoints is already filled when a test body starts. The output
    // gets one byte, telling fragment from vertex, so that it is not empty; createShaderObject
    // does not look at it.
    bool compileShaderProgram(const ShaderProgramDesc& desc, CompiledProgram& out) override {
        entryPoints.push_back(desc.entryPoint);
        out.data.reset(new u8[1]{static_cast<u8>(desc.isFragment)});
        out.size = 1;
        return true;
    }
    IShaderObject* createShaderObject(const CompiledProgram&) override { return new StubProgram; }
    std::vector<std::string> entryPoints;
};

// Runs render textures on a device with stubbed shader programs. The draw buffer limit is set
// after the reset and before initGL, so that the start-up finds it. Textures and targets are
// locals of the tests and die before the device.
class GLRenderTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver.reset();
        driver.integers[GL_MAX_DRAW_BUFFERS_ARB] = 8;
        ASSERT_TRUE(device.initGL());
        driver.calls.clear();
    }
    // Makes a texture meant for rendering, owned by the caller. It must outlive the render
    // textures that it is attached to.
    std::unique_ptr<ITextureObject> texture(u32 width, u32 height, PixelFormat format,
                                            TextureType type = TextureType2D) {
        TextureObjectDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        desc.type = type;
        desc.mipmapCount = 0;
        desc.usage = UsageRenderTarget;
        return std::unique_ptr<ITextureObject>(device.createTexture(desc));
    }
    // The colour texture is borrowed, not owned, and may be null to provoke a refusal. The face
    // matters for cube textures.
    std::unique_ptr<IRenderTexture> renderTexture(ITextureObject* color, bool hasDepth,
                                                  DepthFormat depth = DepthFormat16, u32 face = 0) {
        RenderTextureDesc desc;
        desc.colorTexture = color;
        desc.hasDepth = hasDepth;
        desc.depthFormat = depth;
        desc.face = face;
        return std::unique_ptr<IRenderTexture>(device.createRenderTexture(desc));
    }
    // The cast is unchecked and relies on the texture coming from this OpenGL device.
    static GLuint nameOf(const ITextureObject* texture) {
        return static_cast<const GLTexture*>(texture)->getName();
    }

    FakeGLDriver& driver = FakeGLDriver::get();
    CopyProgramDevice device;
    RecordingLogSink log;
};

TEST_F(GLRenderTargetTest, StartUpProbesEveryCombinationAndCompilesTheCopyPrograms) {
    // The vertex program is compiled first, then the fragment program, both before any copy is
    // asked for.
    EXPECT_EQ(device.entryPoints, (std::vector<std::string>{"main_vp", "main_fp"}));
    EXPECT_TRUE(device.isFormatSupported(PF_SHORT_RGBA64, true, DepthFormat32));
    EXPECT_TRUE(device.isFormatSupported(PF_DEPTH24, false, DepthFormatDefault));
    EXPECT_TRUE(device.supportsDepthTextures());
    // The compressed format is refused even though the fake driver accepts the combinations above.
    EXPECT_FALSE(device.isFormatSupported(PF_DXT1, false, DepthFormatDefault));
}

// Depth renderbuffers are shared by size and format: three render textures in two sizes need two
// of them. A shared one lives until its last user is gone.
TEST_F(GLRenderTargetTest, RenderTexturesOfOneSizeAndDepthFormatShareOneRenderbuffer) {
    auto colorA = texture(512, 512, PF_BYTE_RGBA32);
    auto colorB = texture(512, 512, PF_BYTE_RGBA32);
    auto colorC = texture(256, 256, PF_BYTE_RGBA32);
    auto a = renderTexture(colorA.get(), true);
    auto b = renderTexture(colorB.get(), true);
    auto c = renderTexture(colorC.get(), true);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(driver.matching("glRenderbufferStorageEXT"),
              (std::vector<std::string>{callText("glRenderbufferStorageEXT", GL_RENDERBUFFER_EXT,
                                                 GL_DEPTH_COMPONENT16, 512, 512),
                                        callText("glRenderbufferStorageEXT", GL_RENDERBUFFER_EXT,
                                                 GL_DEPTH_COMPONENT16, 256, 256)}));
    // The matched texts end with the renderbuffer's name, so comparing whole texts tells whether
    // two targets got the same one.
    const auto attached =
        driver.matching(callText("glFramebufferRenderbufferEXT", GL_FRAMEBUFFER_EXT,
                                 GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT));
    ASSERT_EQ(attached.size(), 3u);
    EXPECT_EQ(attached[0], attached[1]);
    EXPECT_NE(attached[0], attached[2]);
    // The 512 by 512 buffer is still used by b and must survive. When b goes it is deleted, while
    // the 256 by 256 one stays with c.
    a.reset();
    EXPECT_TRUE(driver.matching("glDeleteRenderbuffersEXT").empty());
    b.reset();
    EXPECT_EQ(driver.matching("glDeleteRenderbuffersEXT").size(), 1u);
    EXPECT_EQ(device.getLastError(), 0u);
}

// Code 1 stands for a missing colour texture and code 2 for a framebuffer that the driver rejects.
TEST_F(GLRenderTargetTest, RefusedRenderTexturesSetTheirErrorCode) {
    EXPECT_EQ(renderTexture(nullptr, true), nullptr);
    EXPECT_EQ(device.getLastError(), 1u);
    auto color = texture(64, 64, PF_BYTE_RGB24);
    // Changed after the start-up, whose probes therefore still saw the driver's initial status.
    driver.framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT;
    EXPECT_EQ(renderTexture(color.get(), true), nullptr);
    EXPECT_EQ(device.getLastError(), 2u);
    EXPECT_EQ(log.joined(), "Error: Failed to create render texture. Status: " +
                                std::to_string(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT) + "\n");
    // Depth was asked for, but the refusal comes before any storage is made for it, and the
    // framebuffer itself is deleted, so a failed creation leaves nothing behind.
    EXPECT_TRUE(driver.matching("glRenderbufferStorageEXT").empty());
    EXPECT_EQ(driver.matching("glDeleteFramebuffersEXT").size(), 1u);
}

TEST_F(GLRenderTargetTest, AttachmentsFollowTheTexturesTheyAreGiven) {
    auto cube = texture(64, 64, PF_BYTE_RGBA32, TextureTypeCube);
    auto second = texture(64, 64, PF_BYTE_RGBA32);
    auto shadow = texture(64, 64, PF_DEPTH24);
    // Face 3 selects the fourth cube target, POSITIVE_X + 3.
    auto onCube = renderTexture(cube.get(), false, DepthFormat16, 3);
    ASSERT_NE(onCube, nullptr);
    EXPECT_EQ(driver.matching("glFramebufferTexture2DEXT"),
              (std::vector<std::string>{callText(
                  "glFramebufferTexture2DEXT", GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                  GL_TEXTURE_CUBE_MAP_POSITIVE_X + 3, nameOf(cube.get()), 0)}));
    // Slot 4 is refused although the driver reports 8 draw buffers, so the engine's own limit is
    // the lower one.
    EXPECT_FALSE(onCube->attach(4, second.get(), 0, 0)); // the driver allows 8
    ASSERT_TRUE(onCube->attach(1, second.get(), 0, 0));
    driver.calls.clear();
    // Beginning the pass attaches both textures and announces two draw buffers in a single call.
    device.beginRenderTexture(onCube.get(), 0, 0, 64, 64, 0, nullptr, 1.0f, false);
    EXPECT_EQ(driver.matching("glFramebufferTexture2DEXT").size(), 2u);
    EXPECT_EQ(driver.matching("glDrawBuffersARB").size(), 1u);
    EXPECT_EQ(driver.matching("glDrawBuffersARB 2").size(), 1u);
    EXPECT_EQ(device.getCurrentTarget(), onCube.get());
    onCube.reset(); // the device forgets a current target that dies
    EXPECT_EQ(device.getCurrentTarget(), nullptr);

    driver.calls.clear();
    // A depth texture passed as the colour texture goes to the depth attachment. No renderbuffer
    // is made although depth was asked for, and drawing and reading of colour are switched off,
    // since a framebuffer without colour would otherwise be incomplete.
    auto depthOnly = renderTexture(shadow.get(), true);
    ASSERT_NE(depthOnly, nullptr);
    ASSERT_FALSE(driver.calls.empty());
    // The last argument is an address, so the call is checked by its beginning and removed before
    // the exact comparison.
    EXPECT_EQ(driver.calls[0].rfind("glGenFramebuffersEXT 1 ", 0), 0u);
    driver.calls.erase(driver.calls.begin());
    EXPECT_EQ(driver.calls,
              (std::vector<std::string>{
                  callText("glBindFramebufferEXT", GL_FRAMEBUFFER_EXT, driver.nextName - 1),
                  callText("glFramebufferTexture2DEXT", GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT,
                           GL_TEXTURE_2D, nameOf(shadow.get()), 0),
                  callText("glDrawBuffer", GL_NONE), callText("glReadBuffer", GL_NONE),
                  callText("glCheckFramebufferStatusEXT", GL_FRAMEBUFFER_EXT),
                  callText("glBindFramebufferEXT", GL_FRAMEBUFFER_EXT, 0)}));
}

TEST_F(GLRenderTargetTest, ReadPixelsPacksRowsWithoutPaddingAndRestoresTheAlignment) {
    // Five RGB pixels make a row of 15 bytes, so three rows take 45. With OpenGL's default
    // alignment of 4 each row would start on a multiple of 16, and the last would run past the end
    // of the buffer.
    auto color = texture(5, 3, PF_BYTE_RGB24);
    auto target = renderTexture(color.get(), false);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getReadbackSize(), 45u);
    std::vector<u8> pixels(target->getReadbackSize());
    driver.calls.clear();
    ASSERT_TRUE(target->readPixels(pixels.data(), &device));
    ASSERT_EQ(driver.calls.size(), 4u);
    EXPECT_EQ(driver.calls[1], callText("glPixelStorei", GL_PACK_ALIGNMENT, 1));
    EXPECT_EQ(driver.calls[2].rfind(
                  callText("glGetTexImage", GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE), 0),
              0u);
    // The alignment has to go back to 4, since later reads would otherwise inherit the tight
    // packing.
    EXPECT_EQ(driver.calls[3], callText("glPixelStorei", GL_PACK_ALIGNMENT, 4));
    // A colour texture of another size would not fit the read-back buffer.
    auto larger = texture(8, 8, PF_BYTE_RGB24);
    // 8 by 8 pixels of 3 bytes need 192 bytes, while the caller's buffer has 45. readPixels must
    // notice the mismatch and refuse.
    ASSERT_TRUE(target->attach(0, larger.get(), 0, 0));
    EXPECT_FALSE(target->readPixels(pixels.data(), &device));
}

// A copy that changes size takes two steps: the window's pixels go into a scratch texture, and a
// quad textured with it is drawn into the target. Each side of the scratch texture is rounded up
// to a power of two, so 800 by 600 needs 1024 by 1024.
TEST_F(GLRenderTargetTest, ScaledWindowCopiesDrawThroughAPowerOfTwoScratchTexture) {
    FakeGLWindow window(&device, 800, 600);
    device.setWindow(&window);
    // Leaves the device without a current target, so that the copy has to restore exactly that.
    device.endRenderWindow();
    auto color = texture(256, 256, PF_BYTE_RGBA32);
    auto target = renderTexture(color.get(), false);
    auto otherColor = texture(256, 256, PF_BYTE_RGBA32);
    auto other = renderTexture(otherColor.get(), false);
    ASSERT_TRUE(target && other);
    const auto* manager =
        static_cast<const GLFboRenderTargetManager*>(device.getRenderTargetManager());
    driver.calls.clear();
    // Makes the driver keep the vertex data of draws, which the attribute checks below read.
    driver.captureDraws = true;
    device.copyRenderTarget(&window, 0, 0, 800, 600, target.get(), 0, 0, 256, 256);
    ASSERT_NE(manager->getCopyTexture(), nullptr);
    EXPECT_EQ(manager->getCopyTexture()->getWidth(), 1024u);
    EXPECT_EQ(manager->getCopyTexture()->getHeight(), 1024u);
    EXPECT_EQ(driver.count(callText("glTexImage2D", GL_TEXTURE_2D, 0, GL_RGB8, 1024, 1024, 0,
                                    GL_BGR, GL_UNSIGNED_BYTE, nullptr)),
              1u);
    EXPECT_EQ(driver.count(callText("glCopyTexSubImage2D", GL_TEXTURE_2D, 0, 0, 0, 0, 0, 800, 600)),
              1u);
    EXPECT_EQ(driver.count(callText("glViewport", 0, 0, 256, 256)), 1u);
    // The picture fills just part of the scratch texture: 800 / 1024 = 0.78125 and 600 / 1024 =
    // 0.5859375. Larger coordinates would draw the unused border.
    const f32 u = 0.78125f, v = 0.5859375f;
    EXPECT_EQ(driver.drawnAttributes[8],
              (std::vector<GLfloat>{0, 0, u, 0, u, v, 0, 0, u, v, 0, v}));
    // Two triangles in clip space cover the viewport, which was set to the target's 256 by 256
    // rectangle.
    EXPECT_EQ(driver.drawnAttributes[0],
              (std::vector<GLfloat>{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0}));
    // The attribute state is popped once, so the quad's settings do not leak into later drawing.
    EXPECT_EQ(driver.count(callText("glPopAttrib")), 1u);
    EXPECT_EQ(device.getCurrentTarget(), nullptr); // none was current before
    EXPECT_EQ(device.getTexture(0), nullptr);

    // Same size: a straight copy into the colour texture; the scratch texture is kept.
    driver.calls.clear();
    device.beginRenderWindow(0, 0, 800, 600, 0, nullptr, 1.0f, false);
    // The source offset reaches OpenGL unchanged. Unlike a viewport's y, 32 is not flipped, which
    // would have given 600 - 32 - 256 = 312.
    device.copyRenderTarget(&window, 16, 32, 256, 256, target.get(), 0, 0, 256, 256);
    EXPECT_EQ(
        driver.count(callText("glCopyTexSubImage2D", GL_TEXTURE_2D, 0, 0, 0, 16, 32, 256, 256)),
        1u);
    // Another scaled copy, 700 by 600, still fits the 1024 by 1024 scratch texture, so no new
    // texture is generated. The window was current before and must be current again.
    device.copyRenderTarget(&window, 0, 0, 700, 600, target.get(), 0, 0, 256, 256);
    EXPECT_TRUE(driver.matching("glGenTextures").empty());
    EXPECT_EQ(device.getCurrentTarget(), &window);
    // Only the window copies into render textures.
    driver.calls.clear();
    // One copy has a render texture as its source and the other has the window as its destination.
    // Both are ignored without a call.
    device.copyRenderTarget(other.get(), 0, 0, 256, 256, target.get(), 0, 0, 128, 128);
    device.copyRenderTarget(&window, 0, 0, 256, 256, &window, 0, 0, 128, 128);
    EXPECT_TRUE(driver.calls.empty());
}

} // namespace
