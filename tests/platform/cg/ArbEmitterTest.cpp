// The ARB code the emitter writes for common idioms: a saturation joins the instruction that
// made its operand, a product joins the addition that takes it, a scalar divisor is inverted
// once, the last instructions of an output's value write the output register; values still
// needed elsewhere keep their own instructions. (That the folded programs compute what the
// source says is the differential oracle's job.)

#include "platform/cg/IShaderCompiler.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The instructions of a program: its lines without the header, declarations and END.
std::vector<std::string> instructions(const std::string& program) {
    std::istringstream lines(program);
    std::vector<std::string> found;
    std::string line;
    while (std::getline(lines, line)) {
        const std::string opcode = line.substr(0, line.find(' '));
        if (opcode != "PARAM" && opcode != "TEMP" && opcode != "END" && opcode[0] != '!')
            found.push_back(line);
    }
    return found;
}

TEST(ArbEmitterTest, FoldsSaturationsProductsAndScalarInverses) {
    std::string error;
    const auto compiler = createShaderCompiler(error);
    ASSERT_NE(compiler, nullptr) << error;
    const struct {
        const char* expression;
        std::vector<std::string> expected;
    } cases[] = {
        {"saturate(dot(a.xyz, b.xyz)).xxxx",
         {"DP3_SAT R0.x, fragment.texcoord[0].xyzz, fragment.texcoord[1].xyzz;",
          "MOV result.color, R0.x;"}},
        {"a * b + k", {"MAD result.color, fragment.texcoord[0], fragment.texcoord[1], c[0];"}},
        {"k - a * b", {"MAD result.color, -fragment.texcoord[0], fragment.texcoord[1], c[0];"}},
        {"a * b - k", {"MAD result.color, fragment.texcoord[0], fragment.texcoord[1], -c[0];"}},
        {"a / b.x",
         {"RCP R0.x, fragment.texcoord[1].x;", "MUL result.color, fragment.texcoord[0], R0.x;"}},
        // The dot product is read unsaturated as well.
        {"saturate(s) + s",
         {"DP4 R0.x, fragment.texcoord[0], fragment.texcoord[1];", "MOV_SAT R1.x, R0.x;",
          "ADD R2.x, R1.x, R0.x;", "MOV result.color, R2.x;"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string source =
            std::string("float4 k;\nfloat4 main_fp(float4 a : TEXCOORD0, float4 b : TEXCOORD1) "
                        ": COLOR\n{\n    float s = dot(a, b);\n"
                        "    return ") +
            c.expression + ";\n}\n";
        const ShaderCompileResult result =
            compiler->compile(source, ShaderProfileArbFp1, "main_fp", {});
        ASSERT_EQ(result.status, ShaderCompileSucceeded) << result.listing;
        EXPECT_EQ(instructions(result.programText), c.expected) << result.programText;
    }
}

TEST(ArbEmitterTest, TransformedPositionsAreWrittenRowByRowIntoTheOutput) {
    std::string error;
    const auto compiler = createShaderCompiler(error);
    ASSERT_NE(compiler, nullptr) << error;
    const ShaderCompileResult result = compiler->compile(
        "float4x4 modelViewProj;\n"
        "void main_vp(float4 p : ATTR0, out float4 o : POSITION, out float4 c : COLOR0)\n"
        "{\n    o = mul(modelViewProj, p);\n    c = o;\n}\n",
        ShaderProfileArbVp1, "main_vp", {});
    ASSERT_EQ(result.status, ShaderCompileSucceeded) << result.listing;
    // The position is read again for the colour: it stays in its temp.
    EXPECT_EQ(instructions(result.programText),
              (std::vector<std::string>{
                  "DP4 R0.x, vertex.attrib[0], c[0];", "DP4 R0.y, vertex.attrib[0], c[1];",
                  "DP4 R0.z, vertex.attrib[0], c[2];", "DP4 R0.w, vertex.attrib[0], c[3];",
                  "MOV result.position, R0;", "MOV result.color, R0;"}))
        << result.programText;
    const ShaderCompileResult alone = compiler->compile(
        "float4x4 modelViewProj;\n"
        "float4 main_vp(float4 p : ATTR0) : POSITION\n{\n    return mul(modelViewProj, p);\n}\n",
        ShaderProfileArbVp1, "main_vp", {});
    EXPECT_EQ(instructions(alone.programText),
              (std::vector<std::string>{"DP4 result.position.x, vertex.attrib[0], c[0];",
                                        "DP4 result.position.y, vertex.attrib[0], c[1];",
                                        "DP4 result.position.z, vertex.attrib[0], c[2];",
                                        "DP4 result.position.w, vertex.attrib[0], c[3];"}))
        << alone.programText;
}

} // namespace
