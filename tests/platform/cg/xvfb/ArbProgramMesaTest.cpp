// The compiled programs on Mesa (llvmpipe under a private Xvfb): every corpus program
// loads through glProgramStringARB, and the matrices written row by row into the program's
// local parameters give what GLM computes for mul(M, v) and mul(v, M); output writes under a
// predicate in modules assembled by spirv-as keep the earlier value where it fails.

#include "../CgCorpus.h"
#include "MesaProgramFixture.h"
#include "platform/cg/ArbEmitter.h"
#include "support/ExternalTool.h"
#include "support/XvfbDisplay.h"

#include <glm/glm.hpp>

#include <cstring>

// Compares what programs draw with values worked out on the CPU. A test compiles Cg source or
// assembles a SPIR-V module, hands the resulting text to loadArb, sets the parameters, draws a
// quad over the viewport and reads back the pixel in its middle; the corpus test stops after
// loading. The tests share the fixture's compiler, its gl entry points and its Size. A program has
// to be loaded before its local parameters are written, and both targets are enabled just around
// the drawing, so that one pass leaves no program enabled for the next.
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
        // The load needs programText, so a failed compile ends the test here, while a failed load
        // below is only recorded and the loop goes on to the next program.
        ASSERT_EQ(result.status, ShaderCompileSucceeded) << result.listing;
        GLuint name = 0;
        const GLenum target = program.fragment ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB;
        EXPECT_EQ(loadArb(target, result.programText, name), "") << result.programText;
        // GL ignores the name 0 here, so this is harmless even if the load left name unset.
        gl.glDeleteProgramsARB(1, &name);
    }
}

// The programs write one constant colour per draw, so a single pixel is enough to check a product.
TEST_F(ArbProgramMesaTest, MulFollowsTheRowsWrittenLikeGlm) {
    // Values in [0, 1] after the product, so that the colour buffer holds them.
    const glm::mat4 m(glm::vec4(0.10f, 0.05f, 0.20f, 0.15f), glm::vec4(0.30f, 0.10f, 0.05f, 0.20f),
                      glm::vec4(0.05f, 0.25f, 0.10f, 0.05f), glm::vec4(0.20f, 0.15f, 0.30f, 0.10f));
    // With these numbers m * v starts 0.445, 0.41, 0.57 and v * m starts 0.40, 0.545, 0.265. The
    // two differ in each compared channel by far more than the tolerance, so a transposed matrix
    // can't pass.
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
    // Loaded once for both cases; the loop binds it again before each draw and it is deleted after
    // the last one.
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
        // M counts as one leaf although it fills four registers, so the two uniforms give two
        // leaves. With M matched by name below, the other leaf is v.
        ASSERT_EQ(vertex.parameters.size(), 2u);
        GLuint vertexName = 0;
        ASSERT_EQ(loadArb(GL_VERTEX_PROGRAM_ARB, vertex.programText, vertexName), "")
            << vertex.programText;
        for (const ShaderParameterLeaf& leaf : vertex.parameters) {
            if (leaf.name == "M") {
                for (int row = 0; row < 4; ++row) {
                    // GLM indexes by column first, so fixing the second index gathers a row: row 0
                    // is 0.10, 0.30, 0.05, 0.20, the first component of each column.
                    const float values[4] = {m[0][row], m[1][row], m[2][row], m[3][row]};
                    // The call writes to whichever vertex program is bound, so it has to come
                    // after loadArb for this case and before another vertex program is bound.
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
        // The corners are already in clip space with w = 1, and the program copies them to its
        // position, so the quad fills the viewport. Writing attribute 0 is what emits each vertex.
        for (const auto& corner :
             {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)})
            gl.glVertexAttrib4fARB(0, corner.x, corner.y, 0.0f, 1.0f);
        gl.glEnd();
        unsigned char pixel[4] = {};
        gl.glReadPixels(Size / 2, Size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        // Alpha is left out. The tolerance is one and a half steps of an 8-bit channel: 0.445 is
        // stored as 113, which reads back as about 0.443.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(pixel[i] / 255.0, c.expected[i], 1.5 / 255.0) << "component " << i;
        gl.glDisable(GL_VERTEX_PROGRAM_ARB);
        gl.glDisable(GL_FRAGMENT_PROGRAM_ARB);
        gl.glDeleteProgramsARB(1, &vertexName);
    }
    gl.glDeleteProgramsARB(1, &fragmentName);
}

// A module in which the output is written whole, then again (whole and one component)
// only where va.x > 0.5: color = va there, else (va.w, 0.25, va.y, va.x).
std::string conditionalOutputModule(bool fragment) {
    // SPIR-V wants the Input and Output variables listed at the entry point, so the vertex form
    // adds its position input and output.
    const std::string interface = fragment ? "%va %color" : "%va %color %p %pos";
    std::string text = "OpCapability Shader\n"
                       "OpExtension \"SPV_GOOGLE_decorate_string\"\n"
                       "OpExtension \"SPV_GOOGLE_hlsl_functionality1\"\n"
                       "OpMemoryModel Logical GLSL450\n"
                       "OpEntryPoint " +
                       std::string(fragment ? "Fragment" : "Vertex") + " %main \"main\" " +
                       interface + "\n";
    // A fragment entry point has to declare where its origin lies; a vertex one must not.
    if (fragment) text += "OpExecutionMode %main OriginUpperLeft\n";
    // In the vertex form va is ATTR1, because ATTR0 carries the position.
    text += std::string("OpDecorateString %va UserSemantic \"") +
            (fragment ? "TEXCOORD0" : "ATTR1") + "\"\n" +
            "OpDecorateString %color UserSemantic \"" + (fragment ? "COLOR" : "COLOR0") +
            "\"\nOpDecorate %va Location 0\nOpDecorate %color Location 0\n";
    if (!fragment)
        text += "OpDecorateString %p UserSemantic \"ATTR0\"\nOpDecorate %p Location 1\n"
                "OpDecorate %pos BuiltIn Position\n";
    text += "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n%float = OpTypeFloat 32\n"
            "%v4 = OpTypeVector %float 4\n%bool = OpTypeBool\n%uint = OpTypeInt 32 0\n"
            "%in = OpTypePointer Input %v4\n%out = OpTypePointer Output %v4\n"
            "%outf = OpTypePointer Output %float\n"
            "%va = OpVariable %in Input\n%color = OpVariable %out Output\n";
    if (!fragment) text += "%p = OpVariable %in Input\n%pos = OpVariable %out Output\n";
    text += "%half = OpConstant %float 0.5\n%quarter = OpConstant %float 0.25\n"
            "%uint_1 = OpConstant %uint 1\n"
            "%main = OpFunction %void None %fn\n%entry = OpLabel\n";
    if (!fragment) text += "%position = OpLoad %v4 %p\nOpStore %pos %position\n";
    // The false edge goes straight to the merge block, so the first store stands there. On the
    // true edge the order of stores matters: 0.8, 0.6, 0.4, 0.2 is first reversed to 0.2, 0.4,
    // 0.6, 0.8, then component 1 alone becomes 0.25.
    text += "%v = OpLoad %v4 %va\nOpStore %color %v\n"
            "%x = OpCompositeExtract %float %v 0\n%c = OpFOrdGreaterThan %bool %x %half\n"
            "OpSelectionMerge %merge None\nOpBranchConditional %c %then %merge\n"
            "%then = OpLabel\n%w = OpVectorShuffle %v4 %v %v 3 2 1 0\nOpStore %color %w\n"
            "%g = OpAccessChain %outf %color %uint_1\nOpStore %g %quarter\nOpBranch %merge\n"
            "%merge = OpLabel\nOpReturn\nOpFunctionEnd\n";
    return text;
}

TEST_F(ArbProgramMesaTest, OutputWritesUnderAPredicateKeepTheEarlierValueElsewhere) {
    if (runCommand("command -v spirv-as").exitCode != 0) GTEST_SKIP() << "spirv-as is missing";
    // Both passes use the same two file names in this folder, the second overwriting the first, so
    // it has to outlive the loop.
    const ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    for (const bool fragment : {true, false}) {
        SCOPED_TRACE(fragment ? "fragment" : "vertex");
        const std::string source = folder.file("module.spvasm");
        const std::string binary = folder.file("module.spv");
        const std::string text = conditionalOutputModule(fragment);
        ASSERT_TRUE(writeBinaryFile(source, {text.begin(), text.end()}));
        // The error stream is joined to the output so that the assembler's messages appear in the
        // assertion below.
        const CommandResult assembled =
            runCommand("spirv-as --target-env spv1.0 " + source + " -o " + binary + " 2>&1");
        ASSERT_EQ(assembled.exitCode, 0) << assembled.text();
        const std::vector<unsigned char> bytes = readBinaryFile(binary);
        // A SPIR-V binary is a stream of 32-bit words; copying the bytes avoids reading them
        // through a misaligned pointer.
        std::vector<u32> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        SpirvModule module;
        ASSERT_TRUE(module.parse(words));
        ArbEmitOptions options;
        options.fragment = fragment;
        std::string program;
        std::vector<ShaderParameterLeaf> parameters;
        ArbProgramCounts counts;
        std::vector<CgDiagnostic> errors;
        // The emitter is called directly on the parsed module, so this checks its own handling of
        // the conditional stores without the Cg front end.
        ASSERT_TRUE(ArbEmitter().emit(module, options, program, parameters, counts, errors))
            << (errors.empty() ? "" : errors[0].text);
        GLuint vertex = 0;
        GLuint fragmentName = 0;
        // The program under test takes one target and a pass-through program the other, so the
        // colour reaches the pixel in both passes.
        ASSERT_EQ(loadArb(GL_VERTEX_PROGRAM_ARB, fragment ? ArbPassThroughVertex : program, vertex),
                  "")
            << program;
        ASSERT_EQ(loadArb(GL_FRAGMENT_PROGRAM_ARB, fragment ? program : ArbPassThroughFragment,
                          fragmentName),
                  "")
            << program;
        gl.glEnable(GL_VERTEX_PROGRAM_ARB);
        gl.glEnable(GL_FRAGMENT_PROGRAM_ARB);
        // The first case has va.x above 0.5 and takes the branch; the second stays below and must
        // come out as va unchanged.
        const struct {
            float va[4];
            float expected[4];
        } cases[] = {{{0.8f, 0.6f, 0.4f, 0.2f}, {0.2f, 0.25f, 0.6f, 0.8f}},
                     {{0.3f, 0.6f, 0.4f, 0.2f}, {0.3f, 0.6f, 0.4f, 0.2f}}};
        for (const auto& c : cases) {
            // The four corners get the same value, so interpolation can't move va.x across the
            // threshold inside the quad.
            float a[4][4];
            for (auto& corner : a)
                std::copy(c.va, c.va + 4, corner);
            drawQuad(a, a);
            const std::vector<unsigned char> pixels = readPixels();
            // The index picks the middle pixel of a row-by-row image with four bytes per pixel.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(pixels[(Size / 2 * Size + Size / 2) * 4 + i] / 255.0, c.expected[i],
                            1.5 / 255.0)
                    << "va.x " << c.va[0] << " component " << i << "\n"
                    << program;
        }
        gl.glDisable(GL_VERTEX_PROGRAM_ARB);
        gl.glDisable(GL_FRAGMENT_PROGRAM_ARB);
        gl.glDeleteProgramsARB(1, &vertex);
        gl.glDeleteProgramsARB(1, &fragmentName);
    }
}

} // namespace
