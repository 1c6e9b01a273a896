// Compile time of the Cg compiler layer per corpus program (pre-pass, glslang, legalizer,
// ARB emitter) against glslang's front end alone (parse and SPIR-V generation) on the same
// sources, both in wall-clock time. Goal: the whole compile within 2.0x of the front end. The legalizer's share is
// shown beside what the SPIRV-Tools passes would take for the same module.
#include "platform/cg/CgFrontEnd.h"
#include "platform/cg/CgPrePass.h"
#include "platform/cg/SpirvOptimizer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

// The corpus reads the sample's font program and the test fixtures from the source tree.
std::string sourceRoot() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

} // namespace

#define SAMPLE_DIR (sourceRoot() + "/sample")
#define TEST_DATA_DIR (sourceRoot() + "/tests/data")
#include "../tests/platform/cg/CgCorpus.h"

namespace {

ShaderProfile profileOf(const CgCorpusProgram& program) {
    return program.fragment ? ShaderProfileArbFp1 : ShaderProfileArbVp1;
}

void compileWhole(benchmark::State& state, const CgCorpusProgram& program) {
    std::string error;
    const auto compiler = createShaderCompiler(error);
    if (!compiler) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        const ShaderCompileResult result =
            compiler->compile(program.source, profileOf(program), program.entry, {});
        benchmark::DoNotOptimize(result.programText.data());
    }
}

void frontEndAlone(benchmark::State& state, const CgCorpusProgram& program) {
    if (!CgFrontEnd::initializeProcess()) {
        state.SkipWithError("glslang did not initialise");
        return;
    }
    const CgFrontEnd frontEnd;
    const std::string text = runCgPrePass(program.source, program.entry).text;
    for (auto _ : state) {
        std::vector<u32> spirv;
        std::vector<CgDiagnostic> diagnostics;
        // The same front-end call as a successful compile's: without source lines.
        frontEnd.translate(text, program.fragment, program.entry, spirv, diagnostics,
                           CgSourceLinesDropped);
        benchmark::DoNotOptimize(spirv.data());
    }
}

// The share of the step after the front end, on the front end's output.
template <bool (*optimize)(std::vector<u32>&, std::vector<CgDiagnostic>&)>
void optimizerAlone(benchmark::State& state, const CgCorpusProgram& program) {
    if (!CgFrontEnd::initializeProcess()) {
        state.SkipWithError("glslang did not initialise");
        return;
    }
    const CgFrontEnd frontEnd;
    std::vector<u32> spirv;
    std::vector<CgDiagnostic> diagnostics;
    frontEnd.translate(runCgPrePass(program.source, program.entry).text, program.fragment,
                       program.entry, spirv, diagnostics, CgSourceLinesDropped);
    for (auto _ : state) {
        std::vector<u32> words = spirv;
        if (!optimize(words, diagnostics)) state.SkipWithError("the optimizer failed");
        benchmark::DoNotOptimize(words.data());
    }
}

const bool registered = [] {
    for (const CgCorpusProgram& program : cgCorpus()) {
        const std::string name = program.name;
        // Wall-clock time: the layer runs the front end in a child process, whose CPU time
        // the benchmark's own process does not see.
        benchmark::RegisterBenchmark(("CgCompile/" + name).c_str(), compileWhole, program)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("GlslangFrontEnd/" + name).c_str(), frontEndAlone, program)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Legalizer/" + name).c_str(), optimizerAlone<optimizeSpirv>,
                                     program)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("SpirvTools/" + name).c_str(),
                                     optimizerAlone<optimizeSpirvWithTools>, program)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
