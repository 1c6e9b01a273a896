/*
 * Turns Cg source into an ARB program, or into a result that carries an error text. The source
 * first goes through a pre-pass whose findings can reject it early; the pre-passed text then goes
 * through the front end to SPIR-V, and the emitter turns that into program text, parameters and
 * usage counts. The counts are compared with limits taken from the caller's options. Problems tied
 * to a source line are gathered as diagnostics and become a listing, while failures without a line
 * give only an error string.
 */
#include "platform/cg/CgCompiler.h"

#include "platform/cg/ArbEmitter.h"
#include "platform/cg/CgPrePass.h"
#include "platform/cg/SpirvModule.h"

#include <cstdlib>

namespace {

// A negative limit means no limit, so an option that is not given restricts nothing.
struct ProgramLimits {
    long maxLocalParams = -1;
    long texInstructions = -1;
    long mathInstructions = -1;
    long texIndirections = -1;
};

// Reads options of the form name=value; those without '=' and unknown names are skipped, and when
// a name is repeated the last one wins. For example, "MaxLocalParams=96" splits at index 14 and
// stores 96.
ProgramLimits parseLimits(const std::vector<std::string>& options) {
    ProgramLimits limits;
    for (const std::string& option : options) {
        const size_t equals = option.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = option.substr(0, equals);
        // A value without leading digits reads as 0, which is a real limit that rejects any use,
        // unlike the -1 default.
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

// Using exactly the limit is accepted: with a limit of 96, 96 passes and 97 adds a diagnostic. The
// sign test must come first, because -1 cast to u64 would be a huge number.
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

// Leaves the status at its default and the listing untouched, since there is no source line to
// name.
ShaderCompileResult otherError(const char* text) {
    ShaderCompileResult result;
    result.errorString = text;
    return result;
}

// One compile of the pre-passed text; frontEndPassed tells whether the failure (if any)
// came after glslang, where only OpLine instructions tell the listing its source lines.
ShaderCompileResult compileText(CgFrontEndProcess& frontEnd, const CgPrePassResult& prePass,
                                bool fragment, const std::string& entryPoint,
                                const ProgramLimits& limits, CgSourceLines lines,
                                bool& frontEndPassed) {
    std::vector<u32> spirv;
    std::vector<CgDiagnostic> errors;
    frontEndPassed = false;
    if (!frontEnd.compile(prePass.text, fragment, entryPoint, spirv, errors, lines))
        return compilerError(entryPoint, errors);
    frontEndPassed = true;
    SpirvModule module;
    if (!module.parse(spirv)) return otherError("The compiler made no program.");
    const ArbEmitOptions emitOptions = arbEmitOptions(prePass, fragment);
    ArbEmitter emitter;
    ArbProgramCounts counts;
    std::string program;
    std::vector<ShaderParameterLeaf> parameters;
    if (!emitter.emit(module, emitOptions, program, parameters, counts, errors))
        return compilerError(entryPoint, errors);
    // An exceeded limit does not stop the checks after it, so one listing can name several. All of
    // them point at counts.firstLine, because a total belongs to no single instruction.
    checkLimit("local parameters", counts.localParameters, limits.maxLocalParams, counts.firstLine,
               errors);
    // Only fragment programs are held to the instruction and indirection limits; for a vertex
    // program those options have no effect.
    if (fragment) {
        checkLimit("texture instructions", counts.texInstructions, limits.texInstructions,
                   counts.firstLine, errors);
        checkLimit("math instructions", counts.aluInstructions, limits.mathInstructions,
                   counts.firstLine, errors);
        checkLimit("texture indirections", counts.texIndirections, limits.texIndirections,
                   counts.firstLine, errors);
    }
    if (!errors.empty()) return compilerError(entryPoint, errors);
    ShaderCompileResult result;
    result.status = ShaderCompileSucceeded;
    result.programText = std::move(program);
    result.parameters = std::move(parameters);
    return result;
}

} // namespace

ShaderCompileResult CgCompiler::compile(const std::string& source, ShaderProfile profile,
                                        const std::string& entryPoint,
                                        const std::vector<std::string>& options) {
    // Held until the function returns, so both runs of a retried compile finish before another
    // caller gets in.
    const std::lock_guard<std::mutex> lock(mutex);
    if (profile != ShaderProfileArbVp1 && profile != ShaderProfileVp40 &&
        profile != ShaderProfileArbFp1)
        return otherError("The profile is not supported on this platform.");
    if (entryPoint.empty()) return otherError("The entry point is missing.");
    const bool fragment = profile == ShaderProfileArbFp1;
    const CgPrePassResult prePass = runCgPrePass(source, entryPoint);
    if (prePass.unclosedBracketLine != 0)
        return compilerError(entryPoint, {{prePass.unclosedBracketLine, "'[' without its ']'"}});
    // These two are confirmed after preprocessing (conditionals may choose between two
    // declarations; a macro may end the text).
    if (prePass.conflictingGlobalLine != 0 || prePass.unfinishedEndLine != 0) {
        // If preprocessing fails, the line the pre-pass found stands as the error. If it succeeds,
        // its text decides: two declarations in opposite branches of a conditional leave one, the
        // check gives 0 and the compile goes on.
        std::string preprocessed;
        const bool done = frontEnd.preprocess(source, fragment, preprocessed);
        const unsigned conflict =
            done ? conflictingGlobalDeclarationLine(preprocessed) : prePass.conflictingGlobalLine;
        if (conflict != 0)
            return compilerError(
                entryPoint, {{conflict, "a global variable is declared again with another type"}});
        const unsigned end = done ? unfinishedEndLine(preprocessed) : prePass.unfinishedEndLine;
        if (end != 0)
            return compilerError(entryPoint, {{end, "the source ends inside a statement"}});
    }
    if (prePass.unnamedEntryParameterLine != 0)
        return compilerError(entryPoint, {{prePass.unnamedEntryParameterLine,
                                           "a parameter of the entry function has no name"}});
    const ProgramLimits limits = parseLimits(options);
    // Most compiles succeed: they go without source lines, and a failure past the front
    // end is compiled again with them so that its listing names the lines.
    bool frontEndPassed = false;
    ShaderCompileResult result = compileText(frontEndProcess, prePass, fragment, entryPoint, limits,
                                             CgSourceLinesDropped, frontEndPassed);
    // An exceeded limit takes this path too, as it is also a compiler error raised after the front
    // end. The second result replaces the first completely.
    if (result.status == ShaderCompileCompilerError && frontEndPassed)
        result = compileText(frontEndProcess, prePass, fragment, entryPoint, limits,
                             CgSourceLinesKept, frontEndPassed);
    return result;
}
