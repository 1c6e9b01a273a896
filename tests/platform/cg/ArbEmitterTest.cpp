// The ARB code the emitter writes for common fragment idioms: a saturation joins the
// instruction that made its operand, a product joins the addition that takes it, a scalar
// divisor is inverted once; values still needed elsewhere keep their own instructions. (That
// the folded programs compute what the source says is the differential oracle's job.)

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
        {"a * b + k",
         {"MAD R0, fragment.texcoord[0], fragment.texcoord[1], c[0];", "MOV result.color, R0;"}},
        {"k - a * b",
         {"MAD R0, -fragment.texcoord[0], fragment.texcoord[1], c[0];", "MOV result.color, R0;"}},
        {"a * b - k",
         {"MAD R0, fragment.texcoord[0], fragment.texcoord[1], -c[0];", "MOV result.color, R0;"}},
        {"a / b.x",
         {"RCP R0.x, fragment.texcoord[1].x;", "MUL R1, fragment.texcoord[0], R0.x;",
          "MOV result.color, R1;"}},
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

} // namespace
