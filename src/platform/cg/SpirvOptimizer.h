#pragma once

#include "platform/cg/CgFrontEnd.h"

#include <string>
#include <vector>

// What a module from the HLSL front end holds that decides which optimizer passes it needs.
struct SpirvModuleShape {
    bool calls = false;                // OpFunctionCall: inline
    bool earlyReturns = false;         // a function with more than one return: merge them first
    bool functionAccessChains = false; // access chains into function-local variables
    bool branches = false;             // conditional branches or switches
    bool loops = false;                // loop merges: unroll
};

SpirvModuleShape scanSpirvModuleShape(const std::vector<u32>& words);

// Turns a module from the front end into what the ARB emitter reads: one loop-free
// function in SSA form without function-local variables, folded, dead code removed. The
// legalizer does this for the usual shapes; the rest go through SPIRV-Tools. On failure
// the diagnostics say why.
bool optimizeSpirv(std::vector<u32>& words, std::vector<CgDiagnostic>& diagnostics);

// The same through SPIRV-Tools alone. Only the passes that the module's shape needs run
// (each one costs tens of microseconds); loops are marked for full unrolling first.
bool optimizeSpirvWithTools(std::vector<u32>& words, std::vector<CgDiagnostic>& diagnostics);

// A second round for the function-local variables the first left behind, whose indices
// only folding made constant (after inlining or unrolling); nothing when none is left.
bool splitRemainingLocals(std::vector<u32>& words, std::vector<CgDiagnostic>& diagnostics);
