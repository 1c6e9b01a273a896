// ARB programs on Mesa under a private Xvfb display: Mesa's own verdict on program texts,
// and programs that draw with the constants the device writes.

#include "../TableShaderCompiler.h"
#include "MesaWindowTest.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "golden/GoldenImage.h"
#include "support/RecordingLogSink.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Loads ARB program texts into Mesa through the device, with a table of ready results standing in
// for the shader compiler. SetUp installs the table's factory before the device is created, and
// make() takes a source name and entry point through compilation to a shader object. One test
// compares the device's log with the error state Mesa keeps, the other draws a quad and checks its
// pixels. The log is emptied after start-up because the tests compare its whole text.
class GLShaderMesaTest : public MesaWindowTest {
protected:
    void SetUp() override {
        TableShaderCompiler::reset();
        GLRenderDevice::setShaderCompilerFactoryOverride(TableShaderCompiler::make);
        openWindow(64, 48);
        if (windowMissing()) return;
        log.pieces.clear();
    }
    void TearDown() override {
        // The window and device are destroyed while the override is still set. The override is
        // static, so it is cleared here to keep it from reaching later tests in the same process.
        MesaWindowTest::TearDown();
        GLRenderDevice::setShaderCompilerFactoryOverride(nullptr);
    }

    std::unique_ptr<IShaderObject> make(const char* source, const char* entry, bool fragment) {
        ShaderProgramDesc desc;
        desc.source = source;
        std::strncpy(desc.entryPoint, entry, sizeof desc.entryPoint - 1);
        desc.isFragment = fragment ? 1 : 0;
        CompiledProgram compiled;
        // A null result can come from either step, from compilation or from the creation of the
        // shader object.
        if (!device->compileShaderProgram(desc, compiled)) return nullptr;
        return std::unique_ptr<IShaderObject>(device->createShaderObject(compiled));
    }
};

TEST_F(GLShaderMesaTest, ARejectedProgramIsLoggedWithMesasPositionAndMessage) {
    const struct {
        const char* text;
        bool fragment;
        const char* kind;
    } cases[] = {
        {"!!ARBfp1.0\nMOV result.color, nothing;\nEND\n", true, "fragment"},
        {"!!ARBvp1.0\nMOV result.position, vertex.attrib[0];\nNOPE;\nEND\n", false, "vertex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The table is replaced in each round, so the name "rejected" stands for the current text
        // only.
        TableShaderCompiler::entries() = {
            {"rejected", c.fragment ? "main_fp" : "main_vp", tableshaders::compiled(c.text, {})}};
        // The log is compared as a whole below, so messages from the previous round have to go
        // first.
        log.pieces.clear();
        EXPECT_EQ(make("rejected", c.fragment ? "main_fp" : "main_vp", c.fragment), nullptr);
        EXPECT_EQ(device->getLastError(), RenderErrorShaderCompile);
        // Mesa keeps its verdict on the last program text until the next one.
        const GLFunctions& gl = device->functions();
        // OpenGL reports -1 when a program was accepted, so a position above 0 shows both that
        // Mesa refused the text and that it got past the first character.
        GLint position = -1;
        gl.glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
        const char* const message =
            reinterpret_cast<const char*>(gl.glGetString(GL_PROGRAM_ERROR_STRING_ARB));
        ASSERT_NE(message, nullptr);
        EXPECT_GT(position, 0);
        // The number logged after "Line" is Mesa's error position, which OpenGL counts as an
        // offset into the program text.
        EXPECT_EQ(log.joined(), std::string("Failed to load ARB ") + c.kind + " program. Line " +
                                    std::to_string(position) + ":\n " + message + "\n");
    }
}

TEST_F(GLShaderMesaTest, ProgramsDrawWithTheConstantsTheDeviceWrites) {
    const auto vertex = make(tableshaders::consoleVertexSource, "main_vp", false);
    const auto fragment = make(tableshaders::consoleFragmentSource, "main_fp", true);
    ASSERT_NE(vertex, nullptr) << log.joined();
    ASSERT_NE(fragment, nullptr) << log.joined();
    EXPECT_EQ(log.joined(), "");

    // No clear colour is passed. The right half of the window, which the quad leaves uncovered, is
    // expected to be black.
    device->beginRenderWindow(0, 0, 64, 48, ClearColor | ClearDepth, nullptr, 1.0f, false);
    device->setCullMode(CullNone);
    device->setVertexProgram(vertex.get());
    device->setFragmentProgram(fragment.get());
    // Scaled to the left half of the window: x' = 0.5 x - 0.5.
    Matrix4 matrix{};
    // Elements 0 and 12 scale and shift x: -1 stays at -1 and 1 goes to 0, the middle of the
    // window. The other diagonal elements leave y, z and w as they are.
    matrix.m[0] = 0.5f;
    matrix.m[5] = 1.0f;
    matrix.m[10] = 1.0f;
    matrix.m[12] = -0.5f;
    matrix.m[15] = 1.0f;
    device->setShaderMatrixParameter(false, vertex->getParameterIndex(0), matrix);
    const f32 color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    device->setShaderParameter(true, fragment->getParameterIndex(0), color);
    // Two triangles cover the whole clip square, six vertices of three floats each, hence the
    // stride of 12 bytes in the draw call. The matrix alone narrows them to the left half.
    const f32 quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
    device->drawUserPrimitives(quad, 12, nullptr, 0, PrimitiveTriangleList, 6);
    device->endRenderWindow();

    std::vector<u8> pixels(window->getReadbackSize());
    ASSERT_TRUE(window->readPixels(pixels.data(), device.get()));
    ScratchFolder scratch;
    const std::string actual = scratch.file("quad.png");
    ASSERT_TRUE(writeReadbackPng(pixels, 64, 48, actual));
    const GoldenResult golden = compareWithGolden("arb-program-quad", actual, {});
    EXPECT_TRUE(golden.matched) << golden.message;
    for (u32 y = 0; y < 48; ++y) {
        for (u32 x = 0; x < 64; ++x) {
            const u8* const pixel = &pixels[(y * 64 + x) * 3];
            // Clip x = 0 falls on the edge between columns 31 and 32 of the 64, so column 31 is
            // the last one drawn.
            const bool inside = x < 32;
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            // The colour constant times 255 gives 63.75, 127.5 and 191.25, so 64, 128 and 191 are
            // expected. The tolerance of 1 allows for 127.5 being rounded either way.
            ASSERT_NEAR(pixel[0], inside ? 64 : 0, 1);
            ASSERT_NEAR(pixel[1], inside ? 128 : 0, 1);
            ASSERT_NEAR(pixel[2], inside ? 191 : 0, 1);
        }
    }
}

} // namespace
