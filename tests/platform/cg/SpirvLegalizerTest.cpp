// The legalizer in place of SPIRV-Tools: on the engine's programs the emitter must make
// byte for byte what it makes of the SPIRV-Tools result; modules built around local data
// must come out valid (spirv-val) and emittable; shapes it does not follow are left alone
// for SPIRV-Tools; damaged modules must not harm it. That the legalized programs compute
// the right values is shown on Mesa against the GLSL oracle (DifferentialOracleTest).

#include "platform/cg/SpirvLegalizer.h"
#include "CgCorpus.h"
#include "CgFragmentVariants.h"
#include "CgLocalShapes.h"
#include "EmittedProgram.h"
#include "platform/cg/CgFrontEnd.h"
#include "platform/cg/CgPrePass.h"
#include "platform/cg/SpirvOptimizer.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <random>
#include <sstream>

namespace {

// Runs the pre-pass and then the front end, giving the module as it is before any legalizing or
// optimizing. A failed translation is recorded with its first diagnostic but does not stop the
// test, so the caller may get back an unusable or empty module. The front end has to be
// initialized first, which the fixture does.
std::vector<u32> translate(const std::string& text, const char* entry, bool fragment,
                           CgSourceLines lines = CgSourceLinesDropped) {
    std::vector<u32> words;
    std::vector<CgDiagnostic> diagnostics;
    EXPECT_TRUE(CgFrontEnd().translate(runCgPrePass(text, entry).text, fragment, entry, words,
                                       diagnostics, lines))
        << (diagnostics.empty() ? "" : diagnostics[0].text);
    return words;
}

// Returns an empty string for a valid module, so callers compare with "" and a failure prints the
// validator's messages. The closing "(invalid)" keeps the result non-empty even when the validator
// rejects a module without a message.
std::string validationErrors(const std::vector<u32>& words) {
    spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_0);
    std::string errors;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                                 const char* message) { errors += std::string(message) + "\n"; });
    return tools.Validate(words) ? std::string() : errors + "(invalid)";
}

class SpirvLegalizerTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test translates with an
    // uninitialized front end.
    void SetUp() override { ASSERT_TRUE(CgFrontEnd::initializeProcess()); }
};

TEST_F(SpirvLegalizerTest, EngineProgramsEmitWhatTheToolsResultEmits) {
    // Both settings are run because kept source lines put extra instructions in the module, and
    // the legalizer has to cope with those too.
    for (const CgSourceLines lines : {CgSourceLinesDropped, CgSourceLinesKept}) {
        for (const CgCorpusProgram& program : cgCorpus()) {
            SCOPED_TRACE(program.name);
            const CgPrePassResult prePass = runCgPrePass(program.source, program.entry);
            std::vector<u32> legalized =
                translate(program.source, program.entry, program.fragment, lines);
            // The copy must be taken before legalize, which rewrites its argument in place. Both
            // paths then start from the same words, and a difference in the emitted text comes
            // from them alone.
            std::vector<u32> optimized = legalized;
            std::vector<CgDiagnostic> diagnostics;
            ASSERT_TRUE(SpirvLegalizer().legalize(legalized));
            ASSERT_TRUE(optimizeSpirvWithTools(optimized, diagnostics));
            EXPECT_EQ(validationErrors(legalized), "");
            EXPECT_EQ(emitted(legalized, prePass, program.fragment),
                      emitted(optimized, prePass, program.fragment));
        }
    }
}

// The instructions of a program text (declarations left out).
int instructionCount(const std::string& program) {
    // Counts the lines that end in a semicolon and do not start with a declaration keyword. For
    // "TEMP r0;" followed by "MOV r0, c0;" the result is 1. The parameter lines that emitted()
    // appends end in a register number, so they add nothing.
    int count = 0;
    std::istringstream lines(program);
    for (std::string line; std::getline(lines, line);) {
        const bool declaration = line.rfind("PARAM", 0) == 0 || line.rfind("TEMP", 0) == 0 ||
                                 line.rfind("ADDRESS", 0) == 0 || line.rfind("OPTION", 0) == 0;
        count += !declaration && !line.empty() && line.back() == ';';
    }
    return count;
}

// The variants may come out in another order (their values are checked on Mesa); what the
// legalizer takes must not cost more instructions than the tools' result.
TEST_F(SpirvLegalizerTest, EngineVariantsCostNoMoreThanTheToolsResult) {
    int legalized = 0;
    for (const CgFragmentVariant& variant : cgFragmentVariants()) {
        SCOPED_TRACE(variant.name);
        const CgPrePassResult prePass = runCgPrePass(variant.source, "main_fp");
        std::vector<u32> ours = translate(variant.source, "main_fp", true);
        std::vector<u32> tools = ours;
        std::vector<CgDiagnostic> diagnostics;
        ASSERT_TRUE(optimizeSpirvWithTools(tools, diagnostics));
        // Refusing a variant is allowed here, since such a module goes to the tools instead. Only
        // the variants taken are compared.
        if (!SpirvLegalizer().legalize(ours)) continue;
        ++legalized;
        EXPECT_EQ(validationErrors(ours), "");
        const std::string program = emitted(ours, prePass, true);
        EXPECT_LE(instructionCount(program), instructionCount(emitted(tools, prePass, true)))
            << program;
    }
    // Without this lower bound the test would pass even if every variant were refused and nothing
    // had been compared.
    EXPECT_GE(legalized, 3);
}

TEST_F(SpirvLegalizerTest, LocalDataBecomesValidEmittableModules) {
    for (const CgSourceLines lines : {CgSourceLinesDropped, CgSourceLinesKept}) {
        for (const CgLocalShape& shape : cgLocalShapes()) {
            SCOPED_TRACE(shape.name);
            const char* entry = shape.vertex ? "main_vp" : "main_fp";
            std::vector<u32> words = translate(shape.source, entry, !shape.vertex, lines);
            // Unlike the variants, these shapes must all be accepted; a refusal fails the test.
            ASSERT_TRUE(SpirvLegalizer().legalize(words));
            EXPECT_EQ(validationErrors(words), "");
            const std::string program =
                emitted(words, runCgPrePass(shape.source, entry), !shape.vertex);
            // emitted() puts any error lines ahead of the program, so finding the header at
            // position 0 also shows that no error was listed.
            EXPECT_EQ(program.rfind(shape.vertex ? "!!ARBvp1.0" : "!!ARBfp1.0", 0), 0u) << program;
        }
    }
}

TEST_F(SpirvLegalizerTest, LeavesLoopsSwitchesEarlyReturnsAndDynamicLocalsToTheTools) {
    // Leaves the function body open; each case adds its statements and the closing brace. Helpers
    // and static globals go in front of it.
    const std::string head = "float4 u0;\nfloat4 main_fp(float4 va : TEXCOORD0) : COLOR\n{\n";
    const struct {
        const char* what;
        std::string source;
    } cases[] = {
        {"a loop", head +
                       "    float4 s = 0;\n    for (int i = 0; i < 3; ++i)\n        s += va * i;\n"
                       "    return s;\n}\n"},
        {"a switch", head + "    float4 r = va;\n    switch ((int)(va.x * 3.0)) {\n"
                            "    case 0: r = u0; break;\n    default: r = va.yxzw; break;\n"
                            "    }\n    return r;\n}\n"},
        {"an early return in a helper",
         "float4 helper(float4 c)\n{\n    if (c.x > 0.5)\n        return c * 2.0;\n"
         "    return c;\n}\n" +
             head + "    return helper(va);\n}\n"},
        {"a private global", "static float4 g = float4(0.5, 0.5, 0.5, 1.0);\n" + head +
                                 "    g.x = va.x;\n    return g;\n}\n"},
        {"a dynamically indexed local array",
         head + "    float4 a[2];\n    a[0] = va;\n    a[1] = u0;\n"
                "    return a[(int)(va.x * 1.99)];\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u32> words = translate(c.source, "main_fp", true);
        std::vector<u32> refused = words;
        EXPECT_FALSE(SpirvLegalizer().legalize(refused));
        // A refusal must leave the words exactly as they were, because the same module is then
        // handed to the tools. A half-rewritten one would change their result.
        EXPECT_EQ(refused, words);
        // The compile as a whole takes the tools' path.
        std::vector<u32> chosen = words;
        std::vector<u32> tools = words;
        std::vector<CgDiagnostic> diagnostics;
        EXPECT_EQ(optimizeSpirv(chosen, diagnostics), optimizeSpirvWithTools(tools, diagnostics));
        EXPECT_EQ(chosen, tools);
    }
}

// Words of valid modules overwritten at random: refused or legalized, never a crash (the
// sanitizers watch), and what comes out is a whole module.
TEST_F(SpirvLegalizerTest, DamagedModulesDoNoHarm) {
    // The generator's output is used directly, without a distribution, so the same seed picks the
    // same damage with every standard library.
    std::mt19937 random(7);
    std::vector<std::vector<u32>> modules;
    for (const CgCorpusProgram& program : cgCorpus())
        modules.push_back(translate(program.source, program.entry, program.fragment));
    for (const CgLocalShape& shape : cgLocalShapes())
        modules.push_back(
            translate(shape.source, shape.vertex ? "main_vp" : "main_fp", !shape.vertex));
    int legalized = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<u32> words = modules[random() % modules.size()];
        // Word 3 of the SPIR-V header is the id bound: every id in the module is smaller than it.
        const u32 bound = words[3];
        for (int k = 1 + static_cast<int>(random() % 3); k > 0; --k) {
            // The header takes words 0 to 4, so damage starts at word 5 and the header stays
            // intact.
            u32& word = words[5 + random() % (words.size() - 5)];
            switch (random() % 4) {
            case 0:
                word = random() % bound; // another id
                break;
            case 1:
                word = random() % 8; // a small literal or index
                break;
            case 2:
                word ^= 1u << (random() % 32);
                break;
            default:
                // An instruction's first word holds its length in the high half and its opcode in
                // the low half. Keeping the high half changes the opcode but not where the next
                // instruction starts, provided the word picked is a first word.
                word = (word & 0xFFFF0000u) | (random() % 400); // another opcode
                break;
            }
        }
        if (!SpirvLegalizer().legalize(words)) continue;
        ++legalized;
        ASSERT_GE(words.size(), 5u);
        // Steps from instruction to instruction by the length in the high half. A length of 0
        // would keep the walk in place for good, so the assertion has to end the test there.
        for (size_t at = 5; at < words.size(); at += words[at] >> 16)
            ASSERT_NE(words[at] >> 16, 0u) << "an instruction of no words at " << at;
    }
    // Some damaged modules must still be accepted, or the walk above would never have run.
    EXPECT_GT(legalized, 0);
}

} // namespace
