// The compiled programs on Mesa (llvmpipe under a private Xvfb): every corpus program
// loads through glProgramStringARB, and the matrices written row by row into the program's
// local parameters give what GLM computes for mul(M, v) and mul(v, M).

#include "../CgCorpus.h"
#include "MesaProgramFixture.h"
#include "support/XvfbDisplay.h"

#include <glm/glm.hpp>

bool mesaDisplayRunning() {
    return testDisplay().running();
}

namespace {

using ArbProgramMesaTest = MesaProgramFixture;

TEST_F(ArbProgramMesaTest, EveryCorpusProgramLoads) {
    for (const CgCorpusProgram& program : cgCorpus()) {
        SCOPED_TRACE(program.name);
        const ShaderCompileResult result = compiler->compile(
            program.source, program.fragment ? ShaderProfileArbFp1 : ShaderProfileArbVp1,
            program.entry, {});
        ASSERT_EQ(result.status, ShaderCompileSucceeded) << result.listing;
        GLuint name = 0;
        const GLenum target = program.fragment ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB;
        EXPECT_EQ(loadArb(target, result.programText, name), "") << result.programText;
        gl.glDeleteProgramsARB(1, &name);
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
    const ShaderCompileResult fragment =
        compiler->compile(fragmentSource, ShaderProfileArbFp1, "main_fp", {});
    ASSERT_EQ(fragment.status, ShaderCompileSucceeded) << fragment.listing;
    GLuint fragmentName = 0;
    ASSERT_EQ(loadArb(GL_FRAGMENT_PROGRAM_ARB, fragment.programText, fragmentName), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string source =
            std::string("float4x4 M;\nfloat4 v;\n") +
            "void main_vp(float4 p : ATTR0, out float4 o : POSITION, out float4 color : COLOR0)\n"
            "{\n    o = p;\n    color = " +
            c.expression + ";\n}\n";
        const ShaderCompileResult vertex =
            compiler->compile(source, ShaderProfileArbVp1, "main_vp", {});
        ASSERT_EQ(vertex.status, ShaderCompileSucceeded) << vertex.listing;
        ASSERT_EQ(vertex.parameters.size(), 2u);
        GLuint vertexName = 0;
        ASSERT_EQ(loadArb(GL_VERTEX_PROGRAM_ARB, vertex.programText, vertexName), "")
            << vertex.programText;
        for (const ShaderParameterLeaf& leaf : vertex.parameters) {
            if (leaf.name == "M") {
                for (int row = 0; row < 4; ++row) {
                    const float values[4] = {m[0][row], m[1][row], m[2][row], m[3][row]};
                    gl.glProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB,
                                                     leaf.registerIndex + static_cast<GLuint>(row),
                                                     values);
                }
            } else {
                gl.glProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, leaf.registerIndex, &v[0]);
            }
        }
        gl.glEnable(GL_VERTEX_PROGRAM_ARB);
        gl.glEnable(GL_FRAGMENT_PROGRAM_ARB);
        gl.glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, fragmentName);
        gl.glViewport(0, 0, Size, Size);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        gl.glBegin(GL_QUADS);
        for (const auto& corner :
             {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)})
            gl.glVertexAttrib4fARB(0, corner.x, corner.y, 0.0f, 1.0f);
        gl.glEnd();
        unsigned char pixel[4] = {};
        gl.glReadPixels(Size / 2, Size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(pixel[i] / 255.0, c.expected[i], 1.5 / 255.0) << "component " << i;
        gl.glDisable(GL_VERTEX_PROGRAM_ARB);
        gl.glDisable(GL_FRAGMENT_PROGRAM_ARB);
        gl.glDeleteProgramsARB(1, &vertexName);
    }
    gl.glDeleteProgramsARB(1, &fragmentName);
}

} // namespace
