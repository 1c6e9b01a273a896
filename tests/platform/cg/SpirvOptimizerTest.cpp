// The optimizer runs only the passes a module's shape calls for. Skipping the others must
// not change a single byte of what the emitter makes of the module, and one compiler must
// give the same program for a source whatever it compiled before.

#include "platform/cg/SpirvOptimizer.h"
#include "CgCorpus.h"
#include "EmittedProgram.h"
#include "platform/cg/CgFrontEnd.h"
#include "platform/cg/CgPrePass.h"

#include <gtest/gtest.h>
#include <spirv-tools/optimizer.hpp>

#define SPV_ENABLE_UTILITY_CODE
#include <glslang/SPIRV/spirv.hpp>

#include <algorithm>
#include <memory>

namespace {

// One program to optimize, from the corpus or from the list below. Entry and fragment have to
// agree with the text, since they are passed to the front end as they stand.
struct Source {
    const char* name;
    std::string text;
    const char* entry;
    bool fragment;
    // False for a program that compiles only through the second round over locals: the
    // passes before it differ between the two lists, so a selection may come out mirrored.
    bool exact = true;
};

// Shapes the corpus lacks: helpers with early returns, loops (constant and not), local
// arrays and structures, out parameters, nested selections, Cg spellings.
std::vector<Source> extraSources() {
    // The order matters: the shape test picks the first and third entries by their distance from
    // the end of the corpus. Put new programs at the end, or adjust those indexes.
    return {
        {"early returns and a loop",
         "float4 u0;\nfloat4x4 m;\nfloat4 helper(float4 c)\n{\n    if (c.x > 0.5)\n        return "
         "c * 2.0;\n    return c;\n}\nfloat4 main_fp(float4 va : TEXCOORD0, float4 vb : TEXCOORD1) "
         ": COLOR\n{\n    if (va.y > 0.5)\n        return saturate(helper(vb) * 0.5);\n    float4 "
         "s = u0;\n    for (int i = 0; i < 3; ++i)\n        s += mul(m, vb) * i;\n    return "
         "s;\n}\n",
         "main_fp", true},
        {"loop without a constant trip count",
         "float count;\nfloat4 main_fp(float2 uv : TEXCOORD0) : COLOR\n{\n    float4 s = 0;\n    "
         "for (int i = 0; i < (int)count; ++i) s += uv.xyxy;\n    return s;\n}\n",
         "main_fp", true},
        {"locals, out parameters and selections",
         "float4 u0;\nfloat4 u1;\nstruct S { float4 a; float b; };\nvoid sub(float4 x, out float4 "
         "y, inout float z) { y = x * z; z = z + 1; }\nfloat4 main_fp(float4 va : TEXCOORD0, "
         "float4 "
         "vb : TEXCOORD1) : COLOR\n{\n    float4 arr[3];\n    arr[0] = va; arr[1] = vb; arr[2] = "
         "u0;\n    S s; s.a = arr[1] * u1; s.b = va.x;\n    float4 y; float z = vb.y;\n    "
         "sub(s.a, y, z);\n    float4 r = va.x > 0.5 ? arr[0] : arr[2];\n    if (vb.x > 0.3) { r "
         "+= y; s.b = z; } else { r -= arr[1]; }\n    if (r.x > 2) discard;\n    return "
         "saturate(r * s.b);\n}\n",
         "main_fp", true, false},
        {"palette loop in a vertex program",
         "float4 pal[8];\nfloat4x4 mvp;\nvoid main_vp(float4 p : ATTR0, float4 va : ATTR1, out "
         "float4 o : POSITION, out float4 c : COLOR0, out float4 t : TEXCOORD1)\n{\n    float4 acc "
         "= 0;\n    for (int i = 0; i < 2; ++i) acc += pal[(int)(va.x * 3.99) + i * 4];\n    o = "
         "mul(mvp, p);\n    c = acc;\n    t = va.y > 0.5 ? acc : p;\n}\n",
         "main_vp", false},
        {"Cg spellings",
         "fixed4 tint;\nsampler2D t0 : TEXUNIT0;\nsamplerRECT rr : TEXUNIT1;\nhalf4 main_fp(float2 "
         "uv : TEXCOORD0, uniform fixed4 k) : COLOR\n{\n    half4 c = h4tex2D(t0, uv) * tint + "
         "texRECT(rr, uv);\n    return c * k;\n}\n",
         "main_fp", true},
    };
}

// Corpus programs come first and the extra ones after them, so index cgCorpus().size() is the
// first extra source. The shape test relies on this layout.
std::vector<Source> allSources() {
    std::vector<Source> sources;
    // The exact flag is not given and keeps its default of true, so corpus programs are compared
    // byte for byte.
    for (const CgCorpusProgram& program : cgCorpus())
        sources.push_back({program.name, program.source, program.entry, program.fragment});
    // The loop keeps the returned temporary vector alive until it ends, so moving its elements out
    // is sound.
    for (Source& source : extraSources())
        sources.push_back(std::move(source));
    return sources;
}

// The pass list the compiler ran before it chose passes by shape, every pass every time.
bool optimizeWithEveryPass(std::vector<u32>& words) {
    // Walks the instructions after the five-word header, using the length in the high half of each
    // first word, and stops at a length of 0, which would never advance. In OpLoopMerge, word 3 is
    // the loop control, after the merge block and the continue target. It is set to Unroll because
    // the unroll pass only handles loops that carry this hint.
    for (size_t at = 5; at < words.size() && (words[at] >> 16) != 0; at += words[at] >> 16)
        if ((words[at] & 0xFFFF) == spv::OpLoopMerge && (words[at] >> 16) >= 4)
            words[at + 3] = spv::LoopControlUnrollMask;
    spvtools::Optimizer optimizer(SPV_ENV_UNIVERSAL_1_0);
    // Passes run in the order they are registered. Kills are wrapped and returns merged before
    // inlining, because they can keep a function from being inlined. The load and store passes run
    // again after scalar replacement, which splits structures and arrays into variables they can
    // handle. Constants are propagated before unrolling, which needs a known trip count, and dead
    // code is removed last. Changing the order would change the reference that the tests compare
    // with.
    optimizer.RegisterPass(spvtools::CreateWrapOpKillPass())
        .RegisterPass(spvtools::CreateMergeReturnPass())
        .RegisterPass(spvtools::CreateInlineExhaustivePass())
        .RegisterPass(spvtools::CreatePrivateToLocalPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateScalarReplacementPass(0))
        .RegisterPass(spvtools::CreateLocalAccessChainConvertPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateSSARewritePass())
        .RegisterPass(spvtools::CreateCCPPass())
        .RegisterPass(spvtools::CreateLoopUnrollPass(true))
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateIfConversionPass())
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass());
    spvtools::OptimizerOptions options;
    // Run validates its input first by default; this turns that step off.
    options.set_run_validator(false);
    std::vector<u32> optimized;
    // The result goes to a separate vector, so on failure the caller's words keep only the loop
    // hints set above.
    if (!optimizer.Run(words.data(), words.size(), &optimized, options)) return false;
    words.swap(optimized);
    std::vector<CgDiagnostic> diagnostics;
    // Locals that outlast the pass list get a further step here, and its verdict becomes the
    // result. The diagnostics are local and dropped, so a caller learns only whether it worked.
    return splitRemainingLocals(words, diagnostics);
}

TEST(SpirvOptimizerTest, ShapeNamesWhatTheModuleHolds) {
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    const CgFrontEnd frontEnd;
    // The index refers to allSources(), and the flags are the values the scan must report for that
    // program's module, taken straight from the front end.
    struct Case {
        size_t source;
        bool earlyReturns, functionAccessChains, branches, loops;
    };
    // Taken from the corpus itself, so that the indexes of the extra sources stay right when the
    // corpus grows. The fixed indexes 0 and 6 still depend on the order of the corpus.
    const size_t corpusSize = cgCorpus().size();
    const std::vector<Source> sources = allSources();
    const std::vector<Case> cases = {
        {0, false, false, false, false},            // copy vertex
        {6, false, true, false, false},             // font vertex: structures in and out
        {corpusSize - 1, false, true, true, false}, // variant: discard, selections
        {corpusSize, true, true, true, true},       // early returns and a loop
        {corpusSize + 2, false, true, true, false}, // locals, out parameters
    };
    for (const Case& c : cases) {
        const Source& source = sources[c.source];
        SCOPED_TRACE(source.name);
        std::vector<u32> words;
        std::vector<CgDiagnostic> diagnostics;
        ASSERT_TRUE(frontEnd.translate(runCgPrePass(source.text, source.entry).text,
                                       source.fragment, source.entry, words, diagnostics));
        const SpirvModuleShape shape = scanSpirvModuleShape(words);
        // This holds for every case, so it is not a column of the table.
        EXPECT_TRUE(shape.calls); // the front end's entry wrapper calls the Cg function
        EXPECT_EQ(shape.earlyReturns, c.earlyReturns);
        EXPECT_EQ(shape.functionAccessChains, c.functionAccessChains);
        EXPECT_EQ(shape.branches, c.branches);
        EXPECT_EQ(shape.loops, c.loops);
    }
    // An empty vector has not even a header, and the scan has to report no calls without reading
    // from it.
    EXPECT_FALSE(scanSpirvModuleShape({}).calls);
    EXPECT_FALSE(scanSpirvModuleShape({0x07230203, 0x10000, 0, 5, 0, 0}).calls); // zero length
}

TEST(SpirvOptimizerTest, SkippedPassesChangeNoEmittedByte) {
    ASSERT_TRUE(CgFrontEnd::initializeProcess());
    const CgFrontEnd frontEnd;
    for (const CgSourceLines lines : {CgSourceLinesDropped, CgSourceLinesKept}) {
        for (const Source& source : allSources()) {
            SCOPED_TRACE(source.name);
            // Both emitted texts use this one pre-pass result, so only the passes can make them
            // differ.
            const CgPrePassResult prePass = runCgPrePass(source.text, source.entry);
            std::vector<u32> chosen;
            std::vector<CgDiagnostic> diagnostics;
            ASSERT_TRUE(frontEnd.translate(prePass.text, source.fragment, source.entry, chosen,
                                           diagnostics, lines));
            // Copied before optimizing, since both functions rewrite their argument in place.
            std::vector<u32> every = chosen;
            ASSERT_TRUE(optimizeSpirvWithTools(chosen, diagnostics));
            ASSERT_TRUE(optimizeWithEveryPass(every));
            const std::string ours = emitted(chosen, prePass, source.fragment);
            const std::string reference = emitted(every, prePass, source.fragment);
            // A mirrored selection changes the text but should not change its length, so for
            // inexact sources only the number of lines is compared. Both texts are printed if the
            // counts differ.
            if (source.exact)
                EXPECT_EQ(ours, reference);
            else
                EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'),
                          std::count(reference.begin(), reference.end(), '\n'))
                    << ours << reference;
            // Either both texts start with the program header or neither does. A source that the
            // emitter refuses is therefore acceptable, as long as it is refused after both pass
            // lists. The check matters most for the inexact source, where equal line counts alone
            // would not show this.
            EXPECT_EQ(ours.rfind(source.fragment ? "!!ARBfp1.0" : "!!ARBvp1.0", 0) == 0,
                      reference.rfind(source.fragment ? "!!ARBfp1.0" : "!!ARBvp1.0", 0) == 0);
        }
    }
}

TEST(SpirvOptimizerTest, CompilesDoNotDependOnEarlierCompiles) {
    std::string error;
    // A single compiler serves all three runs, so state left behind by one compile would be there
    // for the next.
    const std::unique_ptr<IShaderCompiler> compiler = createShaderCompiler(error);
    ASSERT_NE(compiler, nullptr) << error;
    std::vector<Source> sources = allSources();
    // Captures sources by reference, so each call compiles in whatever order the vector has at
    // that moment.
    const auto compileAll = [&] {
        std::vector<std::pair<std::string, std::string>> results;
        for (const Source& source : sources) {
            const ShaderCompileResult result = compiler->compile(
                source.text, source.fragment ? ShaderProfileArbFp1 : ShaderProfileArbVp1,
                source.entry, {});
            // The listing is included so that failed compiles are compared as well, by their
            // messages.
            std::string text = result.programText + result.listing;
            for (const ShaderParameterLeaf& leaf : result.parameters)
                text += leaf.name + " " + std::to_string(leaf.registerIndex) + "\n";
            results.push_back({source.name, text});
        }
        // The runs visit the sources in different orders; sorting by name, then text, makes the
        // lists comparable.
        std::sort(results.begin(), results.end());
        return results;
    };
    const auto forward = compileAll();
    std::reverse(sources.begin(), sources.end());
    const auto backward = compileAll();
    // Gives a third order in which most neighbours stay the same but the start differs: a reversed
    // f e d c b a becomes c b a f e d. The rotation needs at least three sources, and the extra
    // list alone has more than that.
    std::rotate(sources.begin(), sources.begin() + 3, sources.end());
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward, compileAll());
}

} // namespace
