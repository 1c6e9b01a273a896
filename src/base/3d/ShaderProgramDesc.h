#pragma once

#include "base/util/Types.h"

#include <memory>

enum ShaderSourceKind : u32 { ShaderSourceCg = 0 }; // the only kind any device compiles

// Input of IRenderDevice::compileShaderProgram.
struct ShaderProgramDesc {
    const char* source = nullptr; // program text, zero-terminated
    u32 sourceKind = ShaderSourceCg;
    char entryPoint[256] = {}; // zero-terminated name of the entry function
    u32 isFragment = 0;        // 0 vertex program, other fragment program
};

// A compiled program in the device's own format: the caller only stores the bytes and hands
// them back to a device of the same kind. The record owns its bytes, so a result that a
// device left empty or that the caller drops is never freed twice or leaked.
struct CompiledProgram {
    std::unique_ptr<u8[]> data;
    u32 size = 0;
};
