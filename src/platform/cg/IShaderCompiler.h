#pragma once

#include "base/util/Types.h"

#include <memory>
#include <string>
#include <vector>

// The offline shader compiler: Cg source in, ARB assembly text and the table of the
// program's constants and samplers out. The OpenGL device makes one compiler (its
// "context") at start-up and calls it from the main thread only.

enum ShaderProfile {
    ShaderProfileArbVp1, // "!!ARBvp1.0"
    ShaderProfileVp40,   // asked for on NV vertex program 3 drivers; compiled as ARBVP1
    ShaderProfileArbFp1, // "!!ARBfp1.0"
};

enum ShaderCompileStatus {
    ShaderCompileSucceeded,
    ShaderCompileCompilerError, // the source does not compile: see the listing
    ShaderCompileOtherError,    // anything else (bad profile, entry point, internal failure)
};

// One referenced, non-output uniform leaf of the program's global scope, spelled as Cg
// spells it ("lights[0]", "s.m"). registerIndex is the program-local parameter index of a
// constant and the texture unit of a sampler.
struct ShaderParameterLeaf {
    std::string name;
    u32 registerIndex = 0;
};

struct ShaderCompileResult {
    ShaderCompileStatus status = ShaderCompileOtherError;
    std::string errorString; // the compiler's error text when status is not success
    std::string listing;     // "name(line) : error text" lines for a compiler error
    std::string programText; // the ARB program; empty when none was made
    std::vector<ShaderParameterLeaf> parameters; // in the order of the walk
};

class IShaderCompiler {
public:
    virtual ~IShaderCompiler() = default;

    // options are the "Name=value" strings of the device (limits such as MaxLocalParams).
    virtual ShaderCompileResult compile(const std::string& source, ShaderProfile profile,
                                        const std::string& entryPoint,
                                        const std::vector<std::string>& options) = 0;
};

// The platform's compiler; null with errorString set when it cannot be made.
std::unique_ptr<IShaderCompiler> createShaderCompiler(std::string& errorString);
