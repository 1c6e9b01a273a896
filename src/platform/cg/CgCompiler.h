#pragma once

#include "platform/cg/CgFrontEnd.h"
#include "platform/cg/CgFrontEndProcess.h"
#include "platform/cg/IShaderCompiler.h"

#include <mutex>

// The platform's Cg compiler: pre-pass, glslang's HLSL front end and the SPIR-V passes (in
// a child process, see CgFrontEndProcess), the ARB emitter, with the limits of the option
// strings ("MaxLocalParams=96", ...). Compiles are serialised.
class CgCompiler : public IShaderCompiler {
public:
    ShaderCompileResult compile(const std::string& source, ShaderProfile profile,
                                const std::string& entryPoint,
                                const std::vector<std::string>& options) override;

private:
    std::mutex mutex;
    CgFrontEnd frontEnd; // preprocessing only
    CgFrontEndProcess frontEndProcess;
};
