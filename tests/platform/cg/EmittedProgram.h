#pragma once

// What the ARB emitter makes of a module, as one text to compare: the program and its
// parameter table, or the listing when it refuses the module.

#include "platform/cg/ArbEmitter.h"
#include "platform/cg/CgPrePass.h"

#include <string>
#include <vector>

inline std::string emitted(const std::vector<u32>& words, const CgPrePassResult& prePass,
                           bool fragment) {
    SpirvModule module;
    if (!module.parse(words)) return "unreadable module";
    const ArbEmitOptions options = arbEmitOptions(prePass, fragment);
    ArbEmitter emitter;
    ArbProgramCounts counts;
    std::string program;
    std::vector<ShaderParameterLeaf> parameters;
    std::vector<CgDiagnostic> errors;
    std::string text;
    if (!emitter.emit(module, options, program, parameters, counts, errors))
        for (const CgDiagnostic& error : errors)
            text += std::to_string(error.line) + ": " + error.text + "\n";
    text += program;
    for (const ShaderParameterLeaf& leaf : parameters)
        text += leaf.name + " " + std::to_string(leaf.registerIndex) + "\n";
    return text;
}
