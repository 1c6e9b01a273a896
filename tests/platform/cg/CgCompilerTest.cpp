// The Cg compiler layer: the corpus compiles to ARB programs with exactly the expected
// parameter tables, every intermediate module passes spirv-val, and what ARB cannot
// express (or what exceeds the option limits) fails as a compiler error naming the line.

#include "CgCorpus.h"
#include "CgLocalShapes.h"
#include "platform/cg/CgFrontEnd.h"
#include "platform/cg/CgFrontEndProcess.h"
#include "platform/cg/CgPrePass.h"
#include "support/ExternalTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

// EXPECT is used because GoogleTest's ASSERT macros need a function returning void. A null
// compiler is recorded as a failure here but still handed back, so tests that must stop at that
// point call createShaderCompiler themselves and assert on the pointer.
std::unique_ptr<IShaderCompiler> makeCompiler() {
    std::string error;
    auto compiler = createShaderCompiler(error);
    EXPECT_NE(compiler, nullptr) << error;
    return compiler;
}

// Takes the stage flag as the corpus stores it, true for fragment. Callers that hold a vertex flag
// have to negate it first.
ShaderProfile profileOf(bool fragment) {
    return fragment ? ShaderProfileArbFp1 : ShaderProfileArbVp1;
}

// Compiles with an empty option list, so no instruction or parameter limit is requested and a
// failure points at the translation itself.
TEST(CgCompilerTest, CorpusCompilesWithExactParameterTables) {
    auto compiler = makeCompiler();
    for (const CgCorpusProgram& program : cgCorpus()) {
        SCOPED_TRACE(program.name);
        const ShaderCompileResult result =
            compiler->compile(program.source, profileOf(program.fragment), program.entry, {});
        // Asserted, because the checks below read the program text: with an empty text, size() - 4
        // would wrap around and substr would throw.
        ASSERT_EQ(result.status, ShaderCompileSucceeded) << result.listing;
        // rfind with start position 0 can only match at the very beginning, so this is a prefix
        // test that doesn't search the rest of the text.
        EXPECT_EQ(result.programText.rfind(program.fragment ? "!!ARBfp1.0\n" : "!!ARBvp1.0\n", 0),
                  0u);
        EXPECT_EQ(result.programText.substr(result.programText.size() - 4), "END\n");
        std::vector<std::pair<std::string, u32>> table;
        for (const ShaderParameterLeaf& leaf : result.parameters)
            table.push_back({leaf.name, leaf.registerIndex});
        // Vector equality compares order as well as names and registers. A compiler change that
        // only reorders the leaves fails here too.
        EXPECT_EQ(table, program.parameters) << result.programText;
    }
}

TEST(CgCompilerTest, Vp40CompilesAsArbVp1AndShadowLookupsCompare) {
    auto compiler = makeCompiler();
    // Index 2 is the debug vertex program, whose mul by modelViewProj is what should become DP4
    // instructions. Inserting a program ahead of it in the corpus would silently change what this
    // test covers.
    const CgCorpusProgram& debug = cgCorpus()[2];
    const ShaderCompileResult vp40 =
        compiler->compile(debug.source, ShaderProfileVp40, debug.entry, {});
    const ShaderCompileResult arb =
        compiler->compile(debug.source, ShaderProfileArbVp1, debug.entry, {});
    // The statuses aren't checked, and two failed compiles would compare equal as empty texts. The
    // DP4 search that follows catches that case, since it can't succeed on an empty string.
    EXPECT_EQ(vp40.programText, arb.programText);
    EXPECT_NE(arb.programText.find("DP4"), std::string::npos) << arb.programText;

    // The last corpus program declares both baseMap and depthShadowMap as plain sampler2D. Only
    // the lookup on unit 3 may turn into a comparing SHADOW2D one, while unit 0 must stay 2D; its
    // discard is what has to produce KIL.
    const CgCorpusProgram& variant = cgCorpus().back();
    const ShaderCompileResult shadow =
        compiler->compile(variant.source, ShaderProfileArbFp1, variant.entry, {});
    ASSERT_EQ(shadow.status, ShaderCompileSucceeded) << shadow.listing;
    EXPECT_NE(shadow.programText.find("OPTION ARB_fragment_program_shadow;"), std::string::npos);
    EXPECT_NE(shadow.programText.find("texture[3], SHADOW2D"), std::string::npos)
        << shadow.programText;
    EXPECT_NE(shadow.programText.find("texture[0], 2D"), std::string::npos);
    EXPECT_NE(shadow.programText.find("KIL"), std::string::npos);
}

// Drives the pre-pass and CgFrontEnd by hand instead of going through the compiler, because the
// SPIR-V words themselves are what the validator needs.
TEST(CgCompilerTest, EveryIntermediateModulePassesSpirvVal) {
    // The shell's exit code tells whether the tool is on the path. A machine without it skips the
    // test rather than failing it.
    const bool tool = runCommand("command -v spirv-val >/dev/null 2>&1").exitCode == 0;
    if (!tool) GTEST_SKIP() << "spirv-val is not installed";
    // Process-wide set-up comes before the front end object is constructed, and the test stops if
    // it fails.
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    const CgFrontEnd frontEnd;
    ScratchFolder folder;
    for (const CgCorpusProgram& program : cgCorpus()) {
        SCOPED_TRACE(program.name);
        std::vector<u32> spirv;
        std::vector<CgDiagnostic> diagnostics;
        // The front end gets the rewritten text, not the Cg source, so the module checked is made
        // from the same kind of input that the pre-pass yields.
        const std::string text = runCgPrePass(program.source, program.entry).text;
        ASSERT_TRUE(frontEnd.compile(text, program.fragment, program.entry, spirv, diagnostics));
        const std::string path = folder.file("module.spv");
        // The words are written out as they lie in memory, four bytes each, so the five-word
        // SPIR-V header takes 20 bytes. Host byte order is fine because readers recognise it from
        // the magic number.
        const auto* bytes = reinterpret_cast<const unsigned char*>(spirv.data());
        ASSERT_TRUE(writeBinaryFile(path, {bytes, bytes + spirv.size() * 4}));
        // The error stream is merged into standard output so that the validator's message can be
        // printed when the exit code isn't 0.
        const CommandResult result = runCommand("spirv-val --target-env spv1.0 " + path + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << result.text();
    }
}

// One source that must be rejected. The entry point isn't stored, because the test asks for
// main_fp in each case, even the vertex one. The listing part is matched as a substring, so it can
// leave out text that is free to change.
struct ErrorCase {
    const char* name;
    std::string source;
    bool fragment;
    std::vector<std::string> options;
    std::string listingPart;
};

TEST(CgCompilerTest, WhatArbCannotExpressFailsWithAListingNamingTheLine) {
    // This program does a single texture lookup, so a limit of zero texture instructions is enough
    // to make it fail.
    const std::string copyFragment = cgCorpus()[1].source;
    // A listing position has the form entry(line), counting from 1: in the first case the
    // undeclared colr stands on the fourth line, giving main_fp(4). Cases whose expected text has
    // no such prefix check the message alone. The limit cases use source that is valid in itself,
    // so there the option alone causes the failure: a + b needs two local parameters where one is
    // allowed, hence 2 > 1.
    const std::vector<ErrorCase> cases = {
        {"syntax error",
         "float4 color;\nvoid main_fp(out float4 oColor : COLOR)\n{\n    oColor = colr;\n}",
         true,
         {},
         "main_fp(4) : error"},
        {"missing entry point", "float4 main_x() : COLOR { return 0; }", true, {}, "main_fp("},
        // glslang dereferences a null name for these, so they never reach it.
        {"entry parameter without a name",
         "float4 main_fp(float2 uv : TEXCOORD0,\n               float2) : COLOR { return uv.xyxy; "
         "}",
         true,
         {},
         "main_fp(2) : error a parameter of the entry function has no name"},
        {"array parameter without its closing bracket",
         "float4 f(float1 l[2) { return 0; }\nfloat4 main_fp() : COLOR { return 0; }",
         true,
         {},
         "main_fp(1) : error '[' without its ']'"},
        {"global declared again with another type",
         "float4 c;\nsampler2D depthShadowMap : TEXUNIT3;\nfloat3 c;\nfloat4 main_fp(float3 u : "
         "TEXCOORD0) : COLOR { return tex2D(depthShadowMap, u) * c.x; }",
         true,
         {},
         "main_fp(3) : error a global variable is declared again with another type"},
        {"source ending inside a declaration",
         "float4 main_fp() : COLOR { return 0; }\nin float",
         true,
         {},
         "main_fp(2) : error the source ends inside a statement"},
        {"semantic number beyond 32 bits",
         "float4 main_fp(float2 uv : TEXCOORD99999999999) : COLOR { return uv.xyxy; }",
         true,
         {},
         "error unsupported input semantic \"TEXCOORD99999999999\""},
        {"entry parameter with a semantic but no name",
         "float4 main_fp(float2 : TEXCOORD0) : COLOR { return 0; }",
         true,
         {},
         "main_fp(1) : error a parameter of the entry function has no name"},
        {"output array element past the fragment program's colour",
         "void main_fp(float4 va : TEXCOORD0, out float4 c[2] : COLOR0)\n{\n"
         "    c[0] = va;\n    c[1] = va.wzyx;\n}",
         true,
         {},
         "error unsupported output semantic \"COLOR1\""},
        {"derivative",
         "float4 main_fp(float2 uv : TEXCOORD0) : COLOR\n{\n    return ddx(uv).xyxy;\n}",
         true,
         {},
         "main_fp(3) : error derivatives"},
        {"lookup in a vertex program",
         "sampler2D s : TEXUNIT0;\nvoid main_fp(float4 p : ATTR0, out float4 o : POSITION)\n{\n"
         "    o = tex2D(s, p.xy);\n}",
         false,
         {},
         "main_fp(4) : error texture lookups"},
        {"dynamic index in a fragment program",
         "float4 colors[4];\nfloat4 main_fp(float2 uv : TEXCOORD0) : COLOR\n{\n    return "
         "colors[(int)uv.x];\n}",
         true,
         {},
         "main_fp(4) : error dynamic indexing"},
        {"loop without a constant trip count",
         "float count;\nfloat4 main_fp(float2 uv : TEXCOORD0) : COLOR\n{\n    float4 s = 0;\n"
         "    for (int i = 0; i < (int)count; ++i) s += uv.xyxy;\n    return s;\n}",
         true,
         {},
         "loop"},
        {"too many local parameters",
         "float4 a; float4 b;\nfloat4 main_fp() : COLOR\n{\n    return a + b;\n}",
         true,
         {"MaxLocalParams=1"},
         "too many local parameters (2 > 1)"},
        {"too many texture instructions",
         copyFragment,
         true,
         {"NumTexInstructionSlots=0"},
         "too many texture instructions"},
        {"too many math instructions",
         cgCorpus().back().source,
         true,
         {"NumMathInstructionSlots=3"},
         "too many math instructions"},
    };
    // One compiler serves all the cases, so an error left behind by one source would show up in
    // the cases after it.
    auto compiler = makeCompiler();
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The name main_fp is fixed here, which is what makes the source defining only main_x a
        // missing entry point.
        const ShaderCompileResult result =
            compiler->compile(c.source, profileOf(c.fragment), "main_fp", c.options);
        EXPECT_EQ(result.status, ShaderCompileCompilerError) << result.programText;
        EXPECT_EQ(result.errorString, "The compile returned an error.");
        EXPECT_NE(result.listing.find(c.listingPart), std::string::npos) << result.listing;
        // A failure must not leave a partial program behind. This matters for the limit cases,
        // where the source could be translated but is too large for the options.
        EXPECT_TRUE(result.programText.empty());
    }
}

// Arrays of entry semantics take one binding per element: the program is the one written
// with a parameter per element.
TEST(CgCompilerTest, EntryArraysCompileLikeOneParameterPerElement) {
    auto compiler = makeCompiler();
    for (const CgEntryArrayShape& shape : cgEntryArrayShapes()) {
        SCOPED_TRACE(shape.name);
        const char* const entry = shape.vertex ? "main_vp" : "main_fp";
        // The shape stores a vertex flag while profileOf expects a fragment flag, hence the
        // negation.
        const ShaderProfile profile = profileOf(!shape.vertex);
        const ShaderCompileResult arrays = compiler->compile(shape.source, profile, entry, {});
        const ShaderCompileResult separate = compiler->compile(shape.separate, profile, entry, {});
        // Both results are asserted before the texts are compared, because two failures would both
        // give an empty text and pass as equal.
        ASSERT_EQ(arrays.status, ShaderCompileSucceeded) << arrays.listing;
        ASSERT_EQ(separate.status, ShaderCompileSucceeded) << separate.listing;
        EXPECT_EQ(arrays.programText, separate.programText);
    }
}

// Counterpart of the limit cases above: the same program that fails with 3 math instruction slots
// has to pass with 256, which shows that the options are compared with real counts and don't
// reject programs merely by being present.
TEST(CgCompilerTest, LimitsThatHoldLetTheProgramThrough) {
    auto compiler = makeCompiler();
    const CgCorpusProgram& variant = cgCorpus().back();
    const std::vector<std::string> deviceOptions = {
        "MaxLocalParams=24", "NumTexInstructionSlots=32", "NumMathInstructionSlots=256",
        "MaxTexIndirections=12"};
    const ShaderCompileResult result =
        compiler->compile(variant.source, ShaderProfileArbFp1, variant.entry, deviceOptions);
    EXPECT_EQ(result.status, ShaderCompileSucceeded) << result.listing;
}

// glslang 12 dereferences a null pointer on this broken condition; the front end runs in a
// child process, so the compile fails and the next one works.
TEST(CgCompilerTest, AFrontEndCrashFailsOnlyThatCompile) {
    std::string error;
    const auto compiler = createShaderCompiler(error);
    ASSERT_NE(compiler, nullptr) << error;
    const std::string good = cgCorpus()[1].source;
    // Broken and good sources alternate twice on one compiler, so recovery has to work repeatedly
    // and not just after the first crash.
    for (int round = 0; round < 2; ++round) {
        const ShaderCompileResult broken = compiler->compile(
            "float4 main_fp(float2 uv : TEXCOORD0) : COLOR\n{\n    float4 c = uv.xyxx;\n"
            "    if (uv+++++++++.x > 0>5) c.y = 1;\n    return c;\n}\n",
            ShaderProfileArbFp1, "main_fp", {});
        EXPECT_EQ(broken.status, ShaderCompileCompilerError);
        // Only the entry prefix is checked, not a line number or a message.
        EXPECT_NE(broken.listing.find("main_fp("), std::string::npos) << broken.listing;
        EXPECT_EQ(compiler->compile(good, ShaderProfileArbFp1, "main_fp", {}).status,
                  ShaderCompileSucceeded);
    }
}

TEST(CgFrontEndProcessTest, AChildOverTheTimeLimitIsStoppedAndReported) {
    // A limit of zero leaves the child no time, which forces the timeout path without needing a
    // slow source.
    CgFrontEndProcess process(0);
    // The second round shows that the object can still be used after its child was stopped. The
    // result vectors are created anew each time, so the count of one diagnostic can't include one
    // from the first round.
    for (int round = 0; round < 2; ++round) {
        std::vector<u32> spirv;
        std::vector<CgDiagnostic> diagnostics;
        EXPECT_FALSE(process.compile(cgCorpus()[1].source, true, "main_fp", spirv, diagnostics,
                                     CgSourceLinesDropped));
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].text, "the HLSL front end failed on this source");
    }
    // With the default limit the same source compiles, so the failures above come from the time
    // limit and not from the text.
    CgFrontEndProcess patient;
    std::vector<u32> spirv;
    std::vector<CgDiagnostic> diagnostics;
    EXPECT_TRUE(patient.compile(cgCorpus()[1].source, true, "main_fp", spirv, diagnostics,
                                CgSourceLinesDropped));
    EXPECT_FALSE(spirv.empty());
    // The undeclared x is an ordinary compile error inside the child. It has to arrive as a
    // diagnostic with its own line, unlike the single general message given for a stopped child.
    EXPECT_FALSE(patient.compile("float4 main_fp() : COLOR { return x; }", true, "main_fp", spirv,
                                 diagnostics, CgSourceLinesDropped));
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics[0].line, 1u); // glslang's own error comes back with its line
}

TEST(CgFrontEndProcessTest, AProcessEndsWhileAnotherThatStartedLaterRuns) {
    // Held by pointer so that the test can destroy it at a chosen moment, while the second one is
    // still alive.
    auto first = std::make_unique<CgFrontEndProcess>();
    CgFrontEndProcess second;
    std::vector<u32> spirv;
    std::vector<CgDiagnostic> diagnostics;
    // This compile must come first: it gets the first child running, so that the second starts
    // while the first channel exists.
    ASSERT_TRUE(first->compile(cgCorpus()[1].source, true, "main_fp", spirv, diagnostics,
                               CgSourceLinesDropped));
    // The second child is forked while the first's channel is open; it must not keep it.
    ASSERT_TRUE(second.compile(cgCorpus()[1].source, true, "main_fp", spirv, diagnostics,
                               CgSourceLinesDropped));
    // The destructor runs on another thread so that a hang becomes a timed failure. Capturing
    // first by reference is sound because the future is declared after it and so destroyed before
    // it, and the destructor of a future from std::async waits for its thread.
    auto ended = std::async(std::launch::async, [&] { first.reset(); });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the first child never saw its channel close";
}

TEST(CgPrePassTest, RewritesCgSpellingsAndKeepsLines) {
    // Mixes names that must be rewritten with places that must stay as they are: the macro body,
    // the comment and half2 come out unchanged. The newlines also stay in place, so a line
    // reported for the rewritten text fits the source.
    const std::string source =
        "#define X fixed\nfixed4 a; half2 h; samplerRECT r : TEXUNIT1;\n// fixed3 in a comment\n"
        "float4 main_fp(uniform sampler2D g : TEXUNIT0, uniform float4 k, float2 uv : TEXCOORD0) : "
        "COLOR\n"
        "{ return h4tex2D(g, uv) + texRECT(r, uv) + f4tex2Dproj(g, uv.xyxy) * k; }\n";
    const CgPrePassResult result = runCgPrePass(source, "main_fp");
    EXPECT_EQ(
        result.text,
        "#define X fixed\nfloat4 a; half2 h; sampler2D r : TEXUNIT1;\n// fixed3 in a comment\n"
        "float4 main_fp(uniform sampler2D g : TEXUNIT0, uniform float4 k, float2 uv : TEXCOORD0) : "
        "COLOR\n"
        "{ return tex2D(g, uv) + tex2D(r, uv) + tex2Dproj(g, uv.xyxy) * k; }\n");
    // Just the uniform parameters of the entry function are listed, in declaration order; uv and
    // the globals a and r are left out.
    EXPECT_EQ(result.entryUniforms, (std::vector<std::string>{"g", "k"}));
    EXPECT_EQ(result.rectSamplers, (std::vector<std::string>{"r"}));
    // Zero means that nothing was found, since real lines count from 1.
    EXPECT_EQ(result.unnamedEntryParameterLine, 0u);
}

TEST(CgPrePassTest, FindsBracketsWithoutTheirClose) {
    // The expected line is that of the opening bracket, or 0 if each one closes. A ] can't close a
    // [ across an open parenthesis, as in a[(b], and a[b[1] opens two but closes one. Braces that
    // look unbalanced only because #if and #else each open a function must not be reported.
    const struct {
        const char* text;
        unsigned line;
    } cases[] = {
        {"float4 a[2]; float4 b[pal[(int)(x * 3.0)]];", 0},
        {"#if A\nfloat4 f() {\n#else\nfloat4 f(int i) {\n#endif\n}", 0},
        {"float4 f(float1 l[2) { }", 1},
        {"float4 f(float1 l[) { }", 1},
        {"float4 a;\nfloat4 b[2;", 2},
        {"x = a[(b];", 1},
        {"x = a[b[1];", 1},
        {"float4 a[", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(runCgPrePass(c.text, "main_fp").unclosedBracketLine, c.line);
    }
}

TEST(CgPrePassTest, FindsGlobalsDeclaredAgainWithAnotherType) {
    // The line is that of the later, conflicting declaration. Array size and template argument
    // count as part of the type, each name in a comma list is checked, and cbuffer members are
    // globals. Parameters, locals and struct members may reuse a name, fixed4 equals float4, and
    // the < in 1 < 2 must not be taken for a template bracket.
    const struct {
        const char* text;
        unsigned line;
    } cases[] = {
        {"float4 c;\nfloat3 c;", 2},
        {"float4 c[2];\nfloat4 c[3];", 2},
        {"float4 c, d;\nfloat3 d;", 2},
        {"cbuffer B { float4 c; }\nfloat3 c;", 2},
        {"float4 c : register(c0) = float4(1, 2, 3, 4);\nstatic const float3 c = 1;", 2},
        {"fixed4 c;\nfloat4 c;\nfloat4 c : COLOR;", 0},
        {"float4 c;\nfloat4 f(float3 c) { float3 c2 = c; return c2.xyzz; }", 0},
        {"float4 c;\nstruct S { float3 c; };\nS s;", 0},
        {"float a[2] = {1, 2}, b;\nstatic const bool k = 1 < 2;\nfloat b;", 0},
        {"Texture2D<float4> t;\nTexture2D<float3> t;", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(conflictingGlobalDeclarationLine(c.text), c.line);
    }
}

TEST(CgPrePassTest, FindsSourcesEndingInsideAStatement) {
    // The line reported is where the last token stands, not where the statement began: the third
    // line for the initializer that ends in 1. Blank lines after it don't move the result, and a
    // comment or directive at the end is no unfinished statement.
    const struct {
        const char* text;
        unsigned line;
    } cases[] = {
        {"", 0},
        {"float4 a;\n// the end\n", 0},
        {"void f() {}\n#define X\n", 0},
        {"float4 a;\nin", 2},
        {"float4 a;\nout float\n\n", 2},
        {"void f() { }\nfloat4 b =\n 1", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unfinishedEndLine(c.text), c.line);
        // The pre-pass has to report the same line as the direct call.
        EXPECT_EQ(runCgPrePass(c.text, "main_fp").unfinishedEndLine, c.line);
    }
}

TEST(CgCompilerTest, AlternativeDeclarationsUnderConditionalsCompile) {
    std::string error;
    const auto compiler = createShaderCompiler(error);
    ASSERT_NE(compiler, nullptr) << error;
    // WIDE is undefined, so only float3 c is live and c.xyzz is valid. Text checks that ignored
    // the conditionals would see two types for c, and the source ends in a macro name rather than
    // a brace, which must not count as an unfinished statement.
    const ShaderCompileResult result =
        compiler->compile("#ifdef WIDE\nfloat4 c;\n#else\nfloat3 c;\n#endif\n"
                          "#define BODY { return c.xyzz; }\nfloat4 main_fp() : COLOR BODY",
                          ShaderProfileArbFp1, "main_fp", {});
    EXPECT_EQ(result.status, ShaderCompileSucceeded) << result.listing;
}

TEST(CgPrePassTest, FindsEntryParametersWithoutAName) {
    const struct {
        const char* signature;
        unsigned line;
    } cases[] = {
        {"main_fp()", 0},
        {"main_fp(void)", 0},
        {"main_fp(in float2 uv : TEXCOORD0, out float4 c : COLOR)", 0},
        {"main_fp(const uniform float4 k, float4 a[2])", 0},
        {"main_fp(float2 uv,\n float4)", 2},
        {"main_fp(uniform float4 : COLOR)", 1},
        {"main_fp(out\n\n float4\n)", 3},
        {"main_fp(float2 : TEXCOORD0) : COLOR", 1},
        {"main_fp(float2 : TEXCOORD0) : COLOR : register(c0)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        // The helper's nameless float4 must be ignored, as only the entry function is examined.
        const std::string source =
            std::string("void helper(float4) {}\nvoid ") + c.signature + " {}\n";
        const unsigned expected = c.line == 0 ? 0 : c.line + 1;
        EXPECT_EQ(runCgPrePass(source, "main_fp").unnamedEntryParameterLine, expected);
    }
}

} // namespace
