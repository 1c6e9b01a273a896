// Compile time of the Cg compiler layer per corpus program (pre-pass, glslang, optimizer,
// ARB emitter) against glslang's front end alone (parse and SPIR-V generation) on the same
// sources. Goal: the whole compile within 2.0x of the front end.
#include "platform/cg/CgFrontEnd.h"
#include "platform/cg/CgPrePass.h"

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
        frontEnd.translate(text, program.fragment, program.entry, spirv, diagnostics);
        benchmark::DoNotOptimize(spirv.data());
    }
}

const bool registered = [] {
    for (const CgCorpusProgram& program : cgCorpus()) {
        const std::string name = program.name;
        benchmark::RegisterBenchmark(("CgCompile/" + name).c_str(), compileWhole, program)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("GlslangFrontEnd/" + name).c_str(), frontEndAlone, program)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
