// The device's call discipline as apitrace, a tracer nobody here wrote, records it on Mesa:
// the test runs itself again under `apitrace trace`, and the traced run plays the cases,
// each followed by glFlush; `apitrace dump` of the trace is split at the flushes and each
// case's calls are checked. Machines without apitrace skip it. In sanitised builds the
// traced run lets the tracer's preloaded wrapper come before the sanitizer's runtime, and
// leaves leak checks to the untraced tests (Mesa is unloaded under the tracer).

#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/opengl/GLRenderTexture.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/3d/opengl/SdlGLRenderWindow.h"
#include "support/ExternalTool.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

constexpr const char* TracedRunVariable = "BK_TRACED_CALL_CASES";

// Any render target that is not the window, one that swaps the faces culled.
class InvertingTarget : public GLRenderTexture {
public:
    bool attach(u32, ITextureObject*, u32, u32) override { return false; }
    void detach(u32) override {}
    void bind() override {}
    u32 getError() const override { return 0; }
    u32 getWidth() const override { return 64; }
    u32 getHeight() const override { return 64; }
    bool readPixels(void*, IRenderDevice*) override { return false; }
    u32 getReadbackSize() const override { return 0; }
    bool invertsFaceCulling() const override { return true; }
};

// The cases, one after another, each ended by glFlush (device->flush()).
void playCases(SdlGLRenderDevice& device, IRenderWindow& window) {
    device.setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
    device.flush();
    // 1: blending off once, then nothing.
    device.setBlendFunc(BlendOne, BlendZero);
    device.setBlendFunc(BlendOne, BlendZero);
    device.flush();
    // 2: the viewport flips to the bottom-left origin of a 768-high window.
    device.beginRenderWindow(0, 0, 640, 480, 0, nullptr, 1.0f, false);
    device.flush();
    // 3: back faces of an inverting target are OpenGL's front faces.
    InvertingTarget inverting;
    device.bindTarget(&inverting);
    device.setCullMode(CullBack);
    device.bindTarget(&window);
    device.flush();
    // 4: a depth clear with depth writes off opens them for the clear only.
    device.disableDepthWrite();
    device.beginRenderWindow(0, 0, 1024, 768, ClearDepth, nullptr, 1.0f, false);
    device.flush();
    // 5: 16-bit indices from index 30 start at byte 60; 6: a second declaration is ignored.
    IndexBufferDesc indexDesc;
    indexDesc.size = 2 * 64;
    std::unique_ptr<IIndexBuffer> indices(device.createIndexBuffer(indexDesc));
    VertexBufferDesc vertexDesc;
    vertexDesc.size = 12 * 64;
    std::unique_ptr<IVertexBuffer> vertices(device.createVertexBuffer(vertexDesc));
    VertexDeclarationDesc positions;
    positions.elements[VertexSlotPosition].type = VertexElementFloat3;
    std::unique_ptr<IVertexDeclaration> first(device.createVertexDeclaration(positions));
    VertexDeclarationDesc withNormals = positions;
    withNormals.elements[VertexSlotNormal].type = VertexElementFloat3;
    std::unique_ptr<IVertexDeclaration> second(device.createVertexDeclaration(withNormals));
    device.setVertexBuffer(vertices.get());
    device.setIndexBuffer(indices.get());
    device.setVertexDeclaration(first.get());
    device.flush();
    device.setVertexDeclaration(second.get());
    device.drawIndexedPrimitive(3, 30, PrimitiveTriangleList, 0, 0);
    device.unsetVertexDeclaration();
    device.flush();
    // 7: three user lines are six vertices.
    const f32 points[18] = {};
    device.drawUserLines(points, 12, nullptr, 0, 3, 1.0f);
    device.flush();
}

// The dump's call lines between glFlush calls, without their call numbers.
std::vector<std::vector<std::string>> casesOfDump(const std::string& dump) {
    std::vector<std::vector<std::string>> cases(1);
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || line.compare(space + 1, 2, "gl") != 0) continue;
        const std::string call = line.substr(space + 1);
        if (call == "glFlush()")
            cases.emplace_back();
        else
            cases.back().push_back(call);
    }
    return cases;
}

std::vector<std::string> named(const std::vector<std::string>& calls, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& call : calls)
        if (call.compare(0, name.size() + 1, name + "(") == 0) found.push_back(call);
    return found;
}

TEST(GLCallTraceTest, TheDevicesCallsAsApitraceRecordsThem) {
    if (std::getenv(TracedRunVariable) != nullptr) {
        // The traced run: the parent's display is already in the environment.
        ASSERT_EQ(SDL_Init(0), 0);
        SdlGLRenderDevice device;
        ASSERT_TRUE(device.init(false));
        RenderWindowDesc desc;
        desc.width = 1024;
        desc.height = 768;
        desc.fullscreen = false;
        std::unique_ptr<IRenderWindow> window(device.createRenderWindow(desc));
        ASSERT_NE(window, nullptr);
        device.flush(); // the start-up's calls end here
        playCases(device, *window);
        window.reset();
        SDL_Quit();
        return;
    }
    if (runCommand("command -v apitrace").exitCode != 0) GTEST_SKIP() << "apitrace is missing";
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";

    ScratchFolder scratch;
    const std::string trace = scratch.file("cases.trace");
    const CommandResult traced =
        runCommand(std::string(TracedRunVariable) +
                   "=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 apitrace trace "
                   "--api gl --output " +
                   trace + " /proc/" + std::to_string(getpid()) + "/exe" +
                   " --gtest_filter=GLCallTraceTest.TheDevicesCallsAsApitraceRecordsThem 2>&1");
    ASSERT_EQ(traced.exitCode, 0) << traced.text();
    const CommandResult dump = runCommand("apitrace dump --color=never " + trace + " 2>&1");
    ASSERT_EQ(dump.exitCode, 0) << dump.text();
    const auto cases = casesOfDump(dump.text());
    ASSERT_EQ(cases.size(), 10u) << dump.text();

    EXPECT_EQ(cases[2], std::vector<std::string>{"glDisable(cap = GL_BLEND)"});
    EXPECT_EQ(named(cases[3], "glViewport"),
              std::vector<std::string>{"glViewport(x = 0, y = 288, width = 640, height = 480)"});
    EXPECT_EQ(named(cases[4], "glCullFace"),
              std::vector<std::string>{"glCullFace(mode = GL_FRONT)"});
    EXPECT_EQ(
        named(cases[5], "glDepthMask"),
        (std::vector<std::string>{"glDepthMask(flag = GL_FALSE)", "glDepthMask(flag = GL_TRUE)",
                                  "glDepthMask(flag = GL_FALSE)"}));
    EXPECT_EQ(named(cases[5], "glClear"),
              std::vector<std::string>{"glClear(mask = GL_DEPTH_BUFFER_BIT)"});
    EXPECT_EQ(named(cases[7], "glVertexAttribPointerARB").size(), 0u) << "second declaration";
    EXPECT_EQ(named(cases[7], "glDrawElements"),
              std::vector<std::string>{"glDrawElements(mode = GL_TRIANGLES, count = 3, type = "
                                       "GL_UNSIGNED_SHORT, indices = 0x3c)"});
    EXPECT_EQ(named(cases[8], "glDrawArrays"),
              std::vector<std::string>{"glDrawArrays(mode = GL_LINES, first = 0, count = 6)"});
}

} // namespace
