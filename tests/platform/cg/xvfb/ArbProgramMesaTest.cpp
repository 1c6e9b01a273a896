// The compiled programs on Mesa (llvmpipe under a private Xvfb): every corpus program
// loads through glProgramStringARB, and the matrices written row by row into the program's
// local parameters give what GLM computes for mul(M, v) and mul(v, M).

#include "../CgCorpus.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 0
#include <GL/gl.h>
#include <GL/glext.h>

#include <glm/glm.hpp>

#include <cmath>
#include <memory>

namespace {

// The few OpenGL entry points the tests call, looked up through SDL.
struct GLApi {
    PFNGLGENPROGRAMSARBPROC genPrograms = nullptr;
    PFNGLBINDPROGRAMARBPROC bindProgram = nullptr;
    PFNGLPROGRAMSTRINGARBPROC programString = nullptr;
    PFNGLDELETEPROGRAMSARBPROC deletePrograms = nullptr;
    PFNGLPROGRAMLOCALPARAMETER4FVARBPROC localParameter = nullptr;
    PFNGLVERTEXATTRIB4FARBPROC vertexAttrib = nullptr;
    void (*getIntegerv)(GLenum, GLint*) = nullptr;
    const GLubyte* (*getString)(GLenum) = nullptr;
    GLenum (*getError)() = nullptr;
    void (*enable)(GLenum) = nullptr;
    void (*disable)(GLenum) = nullptr;
    void (*begin)(GLenum) = nullptr;
    void (*end)() = nullptr;
    void (*clear)(GLbitfield) = nullptr;
    void (*readPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    void (*viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;

    template <typename F>
    static void load(F& f, const char* name) {
        f = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
    }
    bool load() {
        load(genPrograms, "glGenProgramsARB");
        load(bindProgram, "glBindProgramARB");
        load(programString, "glProgramStringARB");
        load(deletePrograms, "glDeleteProgramsARB");
        load(localParameter, "glProgramLocalParameter4fvARB");
        load(vertexAttrib, "glVertexAttrib4fARB");
        load(getIntegerv, "glGetIntegerv");
        load(getString, "glGetString");
        load(getError, "glGetError");
        load(enable, "glEnable");
        load(disable, "glDisable");
        load(begin, "glBegin");
        load(end, "glEnd");
        load(clear, "glClear");
        load(readPixels, "glReadPixels");
        load(viewport, "glViewport");
        return genPrograms && bindProgram && programString && deletePrograms && localParameter && vertexAttrib &&
               getIntegerv && getString && getError && enable && disable && begin && end && clear && readPixels &&
               viewport;
    }
};

class ArbProgramMesaTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
        ASSERT_NE(SDL_SetVideoMode(Size, Size, 24, SDL_OPENGL), nullptr) << SDL_GetError();
        ASSERT_TRUE(gl.load());
        std::string error;
        compiler = createShaderCompiler(error);
        ASSERT_NE(compiler, nullptr) << error;
    }
    void TearDown() override { SDL_Quit(); }

    // Loads the text as the program of target; answers Mesa's error text ("" when loaded).
    std::string load(GLenum target, const std::string& text, GLuint& name) {
        while (gl.getError() != GL_NO_ERROR) {
        }
        gl.genPrograms(1, &name);
        gl.bindProgram(target, name);
        gl.programString(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(text.size()), text.c_str());
        if (gl.getError() == GL_NO_ERROR) return "";
        GLint position = -1;
        gl.getIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
        const auto* message = reinterpret_cast<const char*>(gl.getString(GL_PROGRAM_ERROR_STRING_ARB));
        return "at " + std::to_string(position) + ": " + (message ? message : "?");
    }

    static constexpr int Size = 8;
    GLApi gl;
    std::unique_ptr<IShaderCompiler> compiler;
};

TEST_F(ArbProgramMesaTest, EveryCorpusProgramLoads) {
    for (const CgCorpusProgram& program : cgCorpus()) {
        SCOPED_TRACE(program.name);
        const ShaderCompileResult result = compiler->compile(
            program.source, program.fragment ? ShaderProfileArbFp1 : ShaderProfileArbVp1, program.entry, {});
        ASSERT_EQ(result.status, ShaderCompileSucceeded) << result.listing;
        GLuint name = 0;
        const GLenum target = program.fragment ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB;
        EXPECT_EQ(load(target, result.programText, name), "") << result.programText;
        gl.deletePrograms(1, &name);
    }
}

TEST_F(ArbProgramMesaTest, MulFollowsTheRowsWrittenLikeGlm) {
    // Values in [0, 1] after the product, so that the colour buffer holds them.
    const glm::mat4 m(glm::vec4(0.10f, 0.05f, 0.20f, 0.15f), glm::vec4(0.30f, 0.10f, 0.05f, 0.20f),
                      glm::vec4(0.05f, 0.25f, 0.10f, 0.05f), glm::vec4(0.20f, 0.15f, 0.30f, 0.10f));
    const glm::vec4 v(0.9f, 0.4f, 0.7f, 1.0f);
    struct Case {
        const char* expression;
        glm::vec4 expected;
    };
    const Case cases[] = {{"mul(M, v)", m * v}, {"mul(v, M)", v * m}};
    const std::string fragmentSource =
        "float4 main_fp(float4 color : COLOR0) : COLOR\n{\n    return color;\n}\n";
    const ShaderCompileResult fragment = compiler->compile(fragmentSource, ShaderProfileArbFp1, "main_fp", {});
    ASSERT_EQ(fragment.status, ShaderCompileSucceeded) << fragment.listing;
    GLuint fragmentName = 0;
    ASSERT_EQ(load(GL_FRAGMENT_PROGRAM_ARB, fragment.programText, fragmentName), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string source = std::string("float4x4 M;\nfloat4 v;\n") +
                                   "void main_vp(float4 p : ATTR0, out float4 o : POSITION, out float4 color : COLOR0)\n"
                                   "{\n    o = p;\n    color = " + c.expression + ";\n}\n";
        const ShaderCompileResult vertex = compiler->compile(source, ShaderProfileArbVp1, "main_vp", {});
        ASSERT_EQ(vertex.status, ShaderCompileSucceeded) << vertex.listing;
        ASSERT_EQ(vertex.parameters.size(), 2u);
        GLuint vertexName = 0;
        ASSERT_EQ(load(GL_VERTEX_PROGRAM_ARB, vertex.programText, vertexName), "") << vertex.programText;
        for (const ShaderParameterLeaf& leaf : vertex.parameters) {
            if (leaf.name == "M") {
                for (int row = 0; row < 4; ++row) {
                    const float values[4] = {m[0][row], m[1][row], m[2][row], m[3][row]};
                    gl.localParameter(GL_VERTEX_PROGRAM_ARB, leaf.registerIndex + static_cast<GLuint>(row), values);
                }
            } else {
                gl.localParameter(GL_VERTEX_PROGRAM_ARB, leaf.registerIndex, &v[0]);
            }
        }
        gl.enable(GL_VERTEX_PROGRAM_ARB);
        gl.enable(GL_FRAGMENT_PROGRAM_ARB);
        gl.bindProgram(GL_FRAGMENT_PROGRAM_ARB, fragmentName);
        gl.viewport(0, 0, Size, Size);
        gl.clear(GL_COLOR_BUFFER_BIT);
        gl.begin(GL_QUADS);
        for (const auto& corner : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)})
            gl.vertexAttrib(0, corner.x, corner.y, 0.0f, 1.0f);
        gl.end();
        unsigned char pixel[4] = {};
        gl.readPixels(Size / 2, Size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(pixel[i] / 255.0, c.expected[i], 1.5 / 255.0) << "component " << i;
        gl.disable(GL_VERTEX_PROGRAM_ARB);
        gl.disable(GL_FRAGMENT_PROGRAM_ARB);
        gl.deletePrograms(1, &vertexName);
    }
    gl.deletePrograms(1, &fragmentName);
}

} // namespace
