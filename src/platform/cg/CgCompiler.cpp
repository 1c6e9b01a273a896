#include "platform/cg/CgCompiler.h"

#include "platform/cg/ArbEmitter.h"
#include "platform/cg/CgPrePass.h"
#include "platform/cg/SpirvModule.h"

#include <cstdlib>

namespace {

struct ProgramLimits {
    long maxLocalParams = -1;
    long texInstructions = -1;
    long mathInstructions = -1;
    long texIndirections = -1;
};

ProgramLimits parseLimits(const std::vector<std::string>& options) {
    ProgramLimits limits;
    for (const std::string& option : options) {
        const size_t equals = option.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = option.substr(0, equals);
        const long value = std::strtol(option.c_str() + equals + 1, nullptr, 10);
        if (name == "MaxLocalParams")
            limits.maxLocalParams = value;
        else if (name == "NumTexInstructionSlots")
            limits.texInstructions = value;
        else if (name == "NumMathInstructionSlots")
            limits.mathInstructions = value;
        else if (name == "MaxTexIndirections")
            limits.texIndirections = value;
    }
    return limits;
}

void checkLimit(const char* what, u32 used, long limit, u32 line,
                std::vector<CgDiagnostic>& errors) {
    if (limit >= 0 && used > static_cast<u64>(limit))
        errors.push_back({line, std::string("program uses too many ") + what + " (" +
                                    std::to_string(used) + " > " + std::to_string(limit) + ")"});
}

ShaderCompileResult compilerError(const std::string& entryPoint,
                                  const std::vector<CgDiagnostic>& errors) {
    ShaderCompileResult result;
    result.status = ShaderCompileCompilerError;
    result.errorString = "The compile returned an error.";
    for (const CgDiagnostic& error : errors)
        result.listing +=
            entryPoint + "(" + std::to_string(error.line) + ") : error " + error.text + "\n";
    return result;
}

} // namespace

ShaderCompileResult CgCompiler::compile(const std::string& source, ShaderProfile profile,
                                        const std::string& entryPoint,
                                        const std::vector<std::string>& options) {
    const std::lock_guard<std::mutex> lock(mutex);
    ShaderCompileResult result;
    if (profile != ShaderProfileArbVp1 && profile != ShaderProfileVp40 &&
        profile != ShaderProfileArbFp1) {
        result.errorString = "The profile is not supported on this platform.";
        return result;
    }
    if (entryPoint.empty()) {
        result.errorString = "The entry point is missing.";
        return result;
    }
    const bool fragment = profile == ShaderProfileArbFp1;
    const CgPrePassResult prePass = runCgPrePass(source, entryPoint);
    std::vector<u32> spirv;
    std::vector<CgDiagnostic> errors;
    if (!frontEnd.compile(prePass.text, fragment, entryPoint, spirv, errors))
        return compilerError(entryPoint, errors);
    SpirvModule module;
    if (!module.parse(spirv)) {
        result.errorString = "The compiler made no program.";
        return result;
    }
    ArbEmitOptions emitOptions;
    emitOptions.fragment = fragment;
    emitOptions.entryUniforms = prePass.entryUniforms;
    emitOptions.rectSamplers = prePass.rectSamplers;
    emitOptions.globalOrder = prePass.globalOrder;
    ArbEmitter emitter;
    ArbProgramCounts counts;
    std::string program;
    std::vector<ShaderParameterLeaf> parameters;
    if (!emitter.emit(module, emitOptions, program, parameters, counts, errors))
        return compilerError(entryPoint, errors);
    const ProgramLimits limits = parseLimits(options);
    checkLimit("local parameters", counts.localParameters, limits.maxLocalParams, counts.firstLine,
               errors);
    if (fragment) {
        checkLimit("texture instructions", counts.texInstructions, limits.texInstructions,
                   counts.firstLine, errors);
        checkLimit("math instructions", counts.aluInstructions, limits.mathInstructions,
                   counts.firstLine, errors);
        checkLimit("texture indirections", counts.texIndirections, limits.texIndirections,
                   counts.firstLine, errors);
    }
    if (!errors.empty()) return compilerError(entryPoint, errors);
    result.status = ShaderCompileSucceeded;
    result.programText = program;
    result.parameters = std::move(parameters);
    return result;
}
