// The compiler checked against a translation nobody here wrote: the same Cg source goes
// through glslang and SPIRV-Cross to GLSL 1.30 and through our ARB emitter, and both render
// the same pixels on llvmpipe for random attributes, uniforms and textures. Also the
// shadow lookup rule: a depth texture with compare mode gives the predicted comparisons.

#include "../CgFragmentVariants.h"
#include "../CgLocalShapes.h"
#include "MesaProgramFixture.h"
#include "support/GlslOracle.h"

#include <cmath>
#include <random>

namespace {

// Random well-typed Cg expressions over the inputs va, vb, the uniforms u0, u1, m and
// the texture tex0, kept finite for inputs in [0, 1].
class ExpressionGenerator {
public:
    // The seed fixes the whole run of draws, so a seed named in a failure message gives the same
    // program and inputs again with the same build.
    ExpressionGenerator(unsigned seed, bool vertex) : random(seed), vertex(vertex) {}

    // Builds the text recursively. Operands are made with depth - 1 and depth 0 gives a leaf, so
    // the recursion ends. The first operand is drawn before the operator, and changing that order
    // would change the program behind each seed.
    std::string vector(int depth) {
        if (depth <= 0) {
            // Vertex programs read a palette by relative addressing where fragment
            // programs look a texture up.
            static const char* const leaves[] = {"va",
                                                 "vb",
                                                 "u0",
                                                 "u1",
                                                 "vb.wzyx",
                                                 "float4(0.25, -0.5, 0.75, 1.0)",
                                                 "tex2D(tex0, va.xy)",
                                                 "pal[(int)(va.x * 3.99)]"};
            // Only 0 to 6 are drawn; a vertex program turns 6 into 7. So the texture lookup never
            // lands in a vertex program and the palette read never in a fragment program. The
            // palette index stays in range: va.x = 1 gives 3.99, which truncates to 3.
            const int leaf = pick(7);
            return leaves[vertex && leaf == 6 ? 7 : leaf];
        }
        const std::string a = vector(depth - 1);
        // The draws 0 to 14 have their own case and 15 falls to the default, so the sixteen forms
        // are equally likely.
        switch (pick(16)) {
        case 0:
            return "(" + a + " + " + vector(depth - 1) + ")";
        case 1:
            return "(" + a + " - " + vector(depth - 1) + ")";
        case 2:
            return "(" + a + " * " + vector(depth - 1) + ")";
        case 3:
            // The weight va.z lies in [0, 1], so the result stays between the two operands.
            return "lerp(" + a + ", " + vector(depth - 1) + ", va.z)";
        case 4:
            return "saturate(" + a + ")";
        case 5:
            return "min(" + a + ", " + vector(depth - 1) + ")";
        case 6:
            return "max(" + a + ", " + vector(depth - 1) + ")";
        case 7:
            return "abs(" + a + ")";
        case 8:
            return "mul(m, " + a + ")";
        case 9:
            return "mul(" + a + ", m)";
        case 10:
            return "(" + scalar(depth - 1) + " * " + a + ")";
        case 11:
            return "sin(" + a + ")";
        case 12:
            return "cos(" + a + ")";
        case 13:
            return "(" + scalar(depth - 1) + " > " + scalar(depth - 1) + " ? " + a + " : " +
                   vector(depth - 1) + ")";
        case 14:
            // Each component is at least 0.5 after the addition, so the length is at least 1 and
            // the division can't be by zero.
            return "normalize(abs(" + a + ") + float4(0.5, 0.5, 0.5, 0.5))";
        default:
            // The absolute value keeps the root's argument from going negative, which would give a
            // NaN.
            return "sqrt(abs(" + a + "))";
        }
    }

    // At depth 0 only the first three cases can be drawn, which ends the recursion shared with
    // vector(). Above that, the dot product and the .w form call back into vector() one level
    // down.
    std::string scalar(int depth) {
        switch (pick(depth <= 0 ? 3 : 6)) {
        case 0:
            return "va.x";
        case 1:
            return "u1.y";
        case 2:
            return "0.375";
        case 3:
            return "dot(" + vector(depth - 1) + ", " + vector(depth - 1) + ")";
        case 4:
            return vector(depth - 1) + ".w";
        default:
            // The exponent is never positive, so the value stays at or below 1 however large the
            // inner scalar is.
            return "exp2(-abs(" + scalar(depth - 1) + "))";
        }
    }

    // A whole program: an expression, a selection over statements, in fragment programs
    // maybe a discard.
    std::string program() {
        std::string body = "    float4 r = " + vector(3) + ";\n";
        // Half of the programs get the branch. Its condition compares two random scalars, so it
        // may split the quad or go one way throughout.
        if (pick(2) == 0)
            body += "    if (" + scalar(1) + " < " + scalar(1) + ")\n        r = r * " + vector(2) +
                    ";\n    else\n        r = r + " + vector(1) + ";\n";
        // The final scale and offset map -2 to 0 and 2 to 1, so negative results remain visible: r
        // = -1 is drawn as 0.25 instead of being clamped to black.
        if (vertex)
            return "float4 u0;\nfloat4 u1;\nfloat4x4 m;\nfloat4 pal[4];\n"
                   "void main_vp(float4 p : ATTR0, float4 va : ATTR1, float4 vb : ATTR2,\n"
                   "             out float4 o : POSITION, out float4 color : COLOR0)\n{\n    o = "
                   "p;\n" +
                   body + "    color = saturate(r * 0.25 + 0.5);\n}\n";
        // One fragment program in three gets this line. The two renderings then have to drop the
        // same pixels as well as agree on colours.
        if (pick(3) == 0) body += "    if (" + scalar(1) + " < 0.2) discard;\n";
        return "float4 u0;\nfloat4 u1;\nfloat4x4 m;\nsampler2D tex0 : TEXUNIT0;\n"
               "float4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) : COLOR\n{\n" +
               body + "    return saturate(r * 0.25 + 0.5);\n}\n";
    }

    // Draws from the same engine as the program text, so the inputs depend on the seed and on how
    // many draws were made before.
    float uniform(float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    }

private:
    // The distribution includes both ends, hence count - 1: pick(3) gives 0, 1 or 2. The count
    // must be at least 1.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    std::mt19937 random;
    bool vertex;
};

// One set of values is passed to both renderers, so that a difference in the images comes from the
// translations and not from the data.
struct Inputs {
    // One row of four floats per quad corner, interpolated across the quad.
    float a[4][4];
    float b[4][4];
    float u0[4];
    float u1[4];
    float m[16]; // the rows of the matrix, as the device writes them
    // Four palette entries laid end to end; entry i starts at float 4 * i.
    float pal[16];
    std::vector<unsigned char> texels;
};

// Fills the fields in a fixed order from the generator's engine, so reordering the loops changes
// the data behind each seed. The attributes stay in [0, 1], the range for which the generated
// expressions are kept finite; the uniforms may be negative.
Inputs randomInputs(ExpressionGenerator& generator) {
    Inputs inputs;
    for (auto& corner : inputs.a)
        for (float& v : corner)
            v = generator.uniform(0.0f, 1.0f);
    for (auto& corner : inputs.b)
        for (float& v : corner)
            v = generator.uniform(0.0f, 1.0f);
    for (float& v : inputs.u0)
        v = generator.uniform(-1.0f, 1.0f);
    for (float& v : inputs.u1)
        v = generator.uniform(-1.0f, 1.0f);
    for (float& v : inputs.m)
        v = generator.uniform(-1.0f, 1.0f);
    for (float& v : inputs.pal)
        v = generator.uniform(-1.0f, 1.0f);
    // 4 x 4 texels of four bytes make 64 values.
    for (int i = 0; i < 4 * 4 * 4; ++i)
        inputs.texels.push_back(static_cast<unsigned char>(generator.uniform(0, 255)));
    return inputs;
}

// A uniform leaf as Cg names it with its registers' values (four floats per register; a
// matrix gives its rows, as the device writes them).
struct UniformValue {
    // Has to equal the name of a parameter leaf for renderArb, and the GLSL uniform's name without
    // its prefix for renderGlsl.
    std::string name;
    // The length also tells renderGlsl the type: 16 floats are sent as a matrix, anything else as
    // one vec4.
    std::vector<float> values;
};

// The palette is split into four entries of one register each. Kept as a single entry of 16 floats
// it would be taken for a matrix in renderGlsl.
std::vector<UniformValue> uniformsOf(const Inputs& inputs) {
    std::vector<UniformValue> uniforms{{"u0", {inputs.u0, inputs.u0 + 4}},
                                       {"u1", {inputs.u1, inputs.u1 + 4}},
                                       {"m", {inputs.m, inputs.m + 16}}};
    // For example pal[2] takes floats 8 to 11.
    for (int i = 0; i < 4; ++i)
        uniforms.push_back(
            {"pal[" + std::to_string(i) + "]", {inputs.pal + 4 * i, inputs.pal + 4 * i + 4}});
    return uniforms;
}

// The largest difference over red, green and blue; each fourth byte, alpha, is skipped. The bytes
// are widened to int before the subtraction, so 120 against 123 gives 3 whichever side is larger.
// The oracle image must be at least as long as ours, and two empty images count as equal.
int worstDifference(const std::vector<unsigned char>& ours,
                    const std::vector<unsigned char>& oracle) {
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        if (i % 4 != 3) worst = std::max(worst, std::abs(ours[i] - oracle[i]));
    return worst;
}

// Adds two ways to render one Cg source, through ARB programs and through GLSL. Both end in the
// fixture's drawQuad and readPixels, so only the shader path differs.
class DifferentialOracleTest : public MesaProgramFixture {
protected:
    // The stage under test is paired with a pass-through program for the other one. Failures are
    // recorded with EXPECT, since ASSERT can't be used in a function that returns a value; the
    // drawing therefore goes on after a failed compile or load. Textures must already be bound by
    // the caller.
    std::vector<unsigned char> renderArb(const std::string& source, bool vertexStage,
                                         const std::vector<UniformValue>& uniforms,
                                         const Inputs& inputs) {
        const ShaderCompileResult result =
            compiler->compile(source, vertexStage ? ShaderProfileArbVp1 : ShaderProfileArbFp1,
                              vertexStage ? "main_vp" : "main_fp", {});
        EXPECT_EQ(result.status, ShaderCompileSucceeded) << result.listing << source;
        GLuint vertex = 0;
        GLuint fragment = 0;
        EXPECT_EQ(loadArb(GL_VERTEX_PROGRAM_ARB,
                          vertexStage ? result.programText : ArbPassThroughVertex, vertex),
                  "")
            << result.programText;
        EXPECT_EQ(loadArb(GL_FRAGMENT_PROGRAM_ARB,
                          vertexStage ? ArbPassThroughFragment : result.programText, fragment),
                  "")
            << result.programText;
        const GLenum target = vertexStage ? GL_VERTEX_PROGRAM_ARB : GL_FRAGMENT_PROGRAM_ARB;
        // The leaves decide what is written, and a uniform without a leaf is passed over. The name
        // test sits in the loop condition, so a pair that doesn't match runs no iterations. The 16
        // floats of m go to four registers from registerIndex up, and pal[1] goes to one.
        for (const ShaderParameterLeaf& leaf : result.parameters)
            for (const UniformValue& uniform : uniforms)
                for (size_t row = 0; uniform.name == leaf.name && row * 4 < uniform.values.size();
                     ++row)
                    gl.glProgramLocalParameter4fvARB(target, leaf.registerIndex + row,
                                                     uniform.values.data() + 4 * row);
        gl.glEnable(GL_VERTEX_PROGRAM_ARB);
        gl.glEnable(GL_FRAGMENT_PROGRAM_ARB);
        drawQuad(inputs.a, inputs.b);
        gl.glDisable(GL_VERTEX_PROGRAM_ARB);
        gl.glDisable(GL_FRAGMENT_PROGRAM_ARB);
        gl.glDeleteProgramsARB(1, &vertex);
        gl.glDeleteProgramsARB(1, &fragment);
        return readPixels();
    }

    // Draws the same inputs with the translated program. As in renderArb, the failures are
    // recorded and the drawing goes on.
    std::vector<unsigned char> renderGlsl(const std::string& source, bool vertexStage,
                                          const std::vector<UniformValue>& uniforms,
                                          const std::vector<std::string>& samplers,
                                          const Inputs& inputs) {
        const std::string glsl =
            glslOracle(source, vertexStage ? "main_vp" : "main_fp", !vertexStage);
        EXPECT_FALSE(glsl.empty());
        std::string log;
        // The attribute names belong to whichever vertex shader is linked: the translated one has
        // the Cg parameter names, the pass-through one its own.
        const GLuint program =
            vertexStage ? linkGlsl(glsl, GlslPassThroughFragment, {"p", "va", "vb"}, log)
                        : linkGlsl(GlslPassThroughVertex, glsl, {"pos", "ia", "ib"}, log);
        EXPECT_NE(program, 0u) << log << glsl;
        // The glUniform calls below write to the program in use, so this has to come before them.
        gl.glUseProgram(program);
        const std::string prefix = glslUniformPrefix(glsl);
        for (const UniformValue& uniform : uniforms) {
            // A uniform the program doesn't use gets location -1, which glUniform ignores, so the
            // full list can be sent to any program.
            const GLint location =
                gl.glGetUniformLocation(program, (prefix + uniform.name).c_str());
            // Without the transpose flag GL reads each group of four floats as a column, so the
            // rows of the Cg matrix land in the columns of the GLSL one.
            if (uniform.values.size() == 16)
                gl.glUniformMatrix4fv(location, 1, GL_FALSE, uniform.values.data());
            else
                gl.glUniform4fv(location, 1, uniform.values.data());
        }
        // The position in the list is the texture unit, so the order of the names has to follow
        // the units on which the textures were bound.
        for (size_t unit = 0; unit < samplers.size(); ++unit)
            gl.glUniform1i(gl.glGetUniformLocation(program, samplers[unit].c_str()),
                           static_cast<GLint>(unit));
        drawQuad(inputs.a, inputs.b);
        // A GLSL program in use takes precedence over the ARB targets, so leaving it current would
        // spoil the next renderArb.
        gl.glUseProgram(0);
        gl.glDeleteProgram(program);
        return readPixels();
    }

    // Four random texels of 4 x 4 on each texture unit, filtered linearly.
    std::vector<GLuint> makeTextures(int units, unsigned seed) {
        // An engine of its own keeps the textures independent of the draws made for programs and
        // inputs.
        std::mt19937 random(seed);
        std::vector<GLuint> textures;
        for (int unit = 0; unit < units; ++unit) {
            std::vector<unsigned char> texels(4 * 4 * 4);
            for (unsigned char& texel : texels)
                texel = static_cast<unsigned char>(random());
            // Selects the unit before the texture is made, so that the texture and the filter
            // settings after it belong to this unit.
            gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            textures.push_back(makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, texels.data()));
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        // Back to unit 0, so that later texture calls don't change the last unit filled here.
        gl.glActiveTexture(GL_TEXTURE0);
        return textures;
    }

    // Both translations of one program on the same inputs, the worst channel difference.
    int compare(const std::string& source, bool vertexStage,
                const std::vector<UniformValue>& uniforms, const std::vector<std::string>& samplers,
                const Inputs& inputs) {
        // Each renderer reads its image back before the other one draws, so the two can use the
        // same framebuffer.
        const std::vector<unsigned char> ours = renderArb(source, vertexStage, uniforms, inputs);
        return worstDifference(ours, renderGlsl(source, vertexStage, uniforms, samplers, inputs));
    }
};

// Runs 41 seeds for each stage. Seed 0 of the fragment stage is replaced by a fixed program whose
// result is easy to follow: the loop adds mul(m, vb) times 0, 1 and 2, so s ends as u0 plus three
// times the product.
TEST_F(DifferentialOracleTest, RandomProgramsRenderLikeTheGlslTranslation) {
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    // Early returns through helpers, and a loop the optimizer unrolls.
    const std::string earlyReturns =
        "float4 u0;\nfloat4 u1;\nfloat4x4 m;\nsampler2D tex0 : TEXUNIT0;\n"
        "float4 helper(float4 c)\n{\n    if (c.x > 0.5)\n        return c * 2.0;\n    return "
        "c;\n}\n"
        "float4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) : COLOR\n{\n"
        "    if (va.y > 0.5)\n        return saturate(helper(vb) * 0.5);\n"
        "    float4 s = u0;\n    for (int i = 0; i < 3; ++i)\n        s += mul(m, vb) * i;\n"
        "    return saturate(s * 0.25 + 0.5);\n}\n";
    for (const bool vertexStage : {false, true}) {
        for (unsigned seed = 0; seed <= 40; ++seed) {
            ExpressionGenerator generator(seed, vertexStage);
            // For the fixed program nothing is drawn from the generator, so its inputs are the
            // first values of the seed.
            const std::string source =
                seed == 0 && !vertexStage ? earlyReturns : generator.program();
            SCOPED_TRACE(source);
            const Inputs inputs = randomInputs(generator);
            // Made for the vertex stage too, where nothing reads it: the sampler has no location
            // there and setting it is ignored.
            const GLuint texture =
                makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, inputs.texels.data());
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // Two steps out of 255 are allowed, which leaves room for rounding on two different
            // instruction sequences.
            EXPECT_LE(compare(source, vertexStage, uniformsOf(inputs), {"tex0"}, inputs), 2)
                << "seed " << seed;
            // Deleted only after both renderings have used it; otherwise each seed would leave a
            // texture behind.
            gl.glDeleteTextures(1, &texture);
        }
    }
}

// One set of attributes and textures serves all the variants, while uniforms and sampler names
// come from the variant itself.
TEST_F(DifferentialOracleTest, EngineVariantsRenderLikeTheGlslTranslation) {
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    ExpressionGenerator generator(99, false);
    const Inputs inputs = randomInputs(generator);
    // Three textures on units 0 to 2, so a variant's sampler list may name up to three, in unit
    // order.
    const std::vector<GLuint> textures = makeTextures(3, 5);
    for (const CgFragmentVariant& variant : cgFragmentVariants()) {
        SCOPED_TRACE(variant.name);
        std::vector<UniformValue> uniforms;
        for (const auto& [name, value] : variant.uniforms)
            uniforms.push_back({name, {value.begin(), value.end()}});
        EXPECT_LE(compare(variant.source, false, uniforms, variant.samplers, inputs), 2);
    }
    gl.glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
}

// Checks control flow that the random generator doesn't produce: switches, nested writes to single
// output components and a return from inside a branch.
TEST_F(DifferentialOracleTest, SwitchesAndConditionalOutputsRenderLikeTheGlslTranslation) {
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    // No sampler is declared, so the sampler list passed to compare() is empty.
    const char* const globals = "float4 u0;\nfloat4 u1;\nfloat4x4 m;\nfloat4 pal[4];\n";
    // Selector 0 to 4 across the quad: every case, a shared case and the default.
    const std::string selection = "    float4 r;\n"
                                  "    switch ((int)(va.x * 4.99)) {\n"
                                  "    case 0: r = vb; break;\n"
                                  "    case 1: r = vb.wzyx * u0; break;\n"
                                  "    case 2:\n"
                                  "    case 3: r = u1 * va.y + vb; break;\n"
                                  "    default: r = float4(0.25, 0.5, 0.75, 1.0); break;\n"
                                  "    }\n";
    // With va.x = 0.5 the switch selector is 2.495, truncated to 2, which shares its body with 3;
    // va.x = 1 gives 4 and the default. In the branch programs the return keeps the last write
    // away from the first path: va.x = 0.7 leaves blue as the branch computed it, while va.x = 0.4
    // gives vb with blue replaced by va.z.
    const struct {
        const char* what;
        bool vertexStage;
        std::string source;
    } cases[] = {
        {"fragment switch", false,
         std::string(globals) +
             "float4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) : COLOR\n{\n" +
             selection + "    return saturate(r * 0.5 + 0.5);\n}\n"},
        {"vertex switch", true,
         std::string(globals) +
             "void main_vp(float4 p : ATTR0, float4 va : ATTR1, float4 vb : ATTR2,\n"
             "             out float4 o : POSITION, out float4 color : COLOR0)\n{\n"
             "    o = p;\n" +
             selection + "    color = saturate(r * 0.5 + 0.5);\n}\n"},
        {"fragment outputs in branches", false,
         std::string(globals) +
             "void main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1, out float4 color : "
             "COLOR)\n{\n"
             "    color = vb;\n"
             "    if (va.x > 0.5) {\n"
             "        color = saturate(va * u0 + 0.5);\n"
             "        if (va.y > 0.3)\n            color.g = saturate(u1.x);\n"
             "        return;\n"
             "    }\n"
             "    color.b = va.z;\n}\n"},
        {"vertex outputs in branches", true,
         std::string(globals) +
             "void main_vp(float4 p : ATTR0, float4 va : ATTR1, float4 vb : ATTR2,\n"
             "             out float4 o : POSITION, out float4 color : COLOR0)\n{\n"
             "    o = p;\n    color = vb;\n"
             "    if (va.x > 0.5) {\n"
             "        color = saturate(va * u0 + 0.5);\n"
             "        if (va.y > 0.3)\n            color.g = saturate(u1.x);\n"
             "        return;\n"
             "    }\n"
             "    color.b = va.z;\n}\n"},
    };
    // A vertex program sees va only at the four corners, so one draw tests at most four selector
    // values; further seeds bring other ones.
    for (unsigned seed = 0; seed < 4; ++seed) {
        // Used only for its random numbers; the stage flag has no effect on them.
        ExpressionGenerator generator(seed, false);
        const Inputs inputs = randomInputs(generator);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_LE(compare(c.source, c.vertexStage, uniformsOf(inputs), {}, inputs), 2)
                << "seed " << seed;
        }
    }
}

TEST_F(DifferentialOracleTest, LocalDataRendersLikeTheGlslTranslation) {
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    // A copy, so that the loop shapes can be appended without touching the shared list.
    std::vector<CgLocalShape> shapes = cgLocalShapes();
    // cgLoopShapes() is called twice, so it has to return the same list both times for the two
    // iterators to form a range.
    shapes.insert(shapes.end(), cgLoopShapes().begin(), cgLoopShapes().end());
    for (unsigned seed = 0; seed < 4; ++seed) {
        ExpressionGenerator generator(seed, false);
        const Inputs inputs = randomInputs(generator);
        for (const CgLocalShape& shape : shapes) {
            SCOPED_TRACE(shape.name);
            EXPECT_LE(compare(shape.source, shape.vertex, uniformsOf(inputs), {}, inputs), 2)
                << "seed " << seed;
        }
    }
}

// The GLSL translation links stages by name, which arrays of entry semantics do not keep:
// these render like the same program with one parameter per element.
TEST_F(DifferentialOracleTest, EntryArraysRenderLikeOneParameterPerElement) {
    // Both images come from renderArb, so no GLSL translation takes part in this comparison.
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    ExpressionGenerator generator(3, false);
    const Inputs inputs = randomInputs(generator);
    for (const CgEntryArrayShape& shape : cgEntryArrayShapes()) {
        SCOPED_TRACE(shape.name);
        const std::vector<unsigned char> arrays = renderArb(shape.source, shape.vertex, {}, inputs);
        // No difference at all is allowed here, unlike the two steps given to the GLSL
        // comparisons: both forms go through the same compiler and the same pass-through program,
        // and should compute the same values.
        EXPECT_EQ(worstDifference(arrays, renderArb(shape.separate, shape.vertex, {}, inputs)), 0);
    }
}

// The expected image is computed on the CPU from the depth array, pixel by pixel, and there is no
// second renderer.
TEST_F(DifferentialOracleTest, ShadowSlotLookupsCompareDepth) {
    // Depths of a 4 x 4 texture; the reference r = 0.1 + 0.5 s + 0.3 t is linear, so the
    // quad interpolates it exactly and every pixel's comparison is predictable.
    std::mt19937 random(7);
    float depths[16];
    for (float& d : depths)
        d = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
    const GLuint texture =
        makeTexture(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_FLOAT, 4, depths);
    // With this mode and LEQUAL a lookup returns 1 where the reference is at most the stored depth
    // and 0 elsewhere, instead of the depth itself.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    // The projective lookup divides by w, so its coordinates are multiplied by w beforehand. At
    // corner (1, 1) the reference is 0.9; with w = 2 the corner holds 2, 2, 1.8, 2, and the
    // division restores 1, 1, 0.9.
    struct Case {
        const char* lookup;
        float w;
    };
    for (const Case c :
         {Case{"tex2D(depthShadowMap, c.xyz)", 1.0f}, Case{"tex2Dproj(depthShadowMap, c)", 2.0f}}) {
        SCOPED_TRACE(c.lookup);
        const std::string source = std::string("sampler2D depthShadowMap : TEXUNIT0;\n") +
                                   "float4 main_fp(float4 c : TEXCOORD0) : COLOR\n{\n    return " +
                                   c.lookup + ";\n}\n";
        float a[4][4];
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            const float s = corners[i][0];
            const float t = corners[i][1];
            // w is the same at the four corners, so the scaled values still vary linearly over the
            // quad.
            const float values[4] = {s * c.w, t * c.w, (0.1f + 0.5f * s + 0.3f * t) * c.w, c.w};
            std::copy(values, values + 4, a[i]);
        }
        const ShaderCompileResult result =
            compiler->compile(source, ShaderProfileArbFp1, "main_fp", {});
        ASSERT_EQ(result.status, ShaderCompileSucceeded) << result.listing;
        GLuint vertex = 0;
        GLuint fragment = 0;
        ASSERT_EQ(loadArb(GL_VERTEX_PROGRAM_ARB, ArbPassThroughVertex, vertex), "");
        ASSERT_EQ(loadArb(GL_FRAGMENT_PROGRAM_ARB, result.programText, fragment), "")
            << result.programText;
        gl.glEnable(GL_VERTEX_PROGRAM_ARB);
        gl.glEnable(GL_FRAGMENT_PROGRAM_ARB);
        drawQuad(a, a);
        gl.glDisable(GL_VERTEX_PROGRAM_ARB);
        gl.glDisable(GL_FRAGMENT_PROGRAM_ARB);
        const std::vector<unsigned char> pixels = readPixels();
        int checked = 0;
        for (int y = 0; y < Size; ++y) {
            for (int x = 0; x < Size; ++x) {
                // The half moves to the pixel's centre, where the interpolated coordinate is
                // taken.
                const float s = (static_cast<float>(x) + 0.5f) / Size;
                const float t = (static_cast<float>(y) + 0.5f) / Size;
                const float r = 0.1f + 0.5f * s + 0.3f * t;
                // Picks the texel that contains the point, rows by t and columns by s: s = 0.6 and
                // t = 0.3 give column 2 of row 1, index 6. Pixel centres stay below 1, so the
                // index never passes 15. This holds for a lookup of a single texel, without
                // blending neighbours.
                const float depth = depths[static_cast<int>(t * 4) * 4 + static_cast<int>(s * 4)];
                // Close to equality, rounding in the interpolated reference or in the stored depth
                // could tip the comparison either way, so those pixels are left out.
                if (std::fabs(r - depth) < 0.01f) continue;
                ++checked;
                // Only red is read; a comparison gives full or no intensity, so the match has to
                // be exact.
                EXPECT_EQ(pixels[static_cast<size_t>(y * Size + x) * 4], r <= depth ? 255 : 0)
                    << x << "," << y;
            }
        }
        // Guards against passing without evidence: more than half of the pixels must have been
        // compared and not skipped.
        EXPECT_GT(checked, Size * Size / 2);
        gl.glDeleteProgramsARB(1, &vertex);
        gl.glDeleteProgramsARB(1, &fragment);
    }
    // Both lookups read this texture, so it is released only after the loop.
    gl.glDeleteTextures(1, &texture);
}

} // namespace
