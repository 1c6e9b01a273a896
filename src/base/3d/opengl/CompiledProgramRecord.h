#pragma once

#include "base/3d/ShaderProgramDesc.h"
#include "base/util/Types.h"

#include <string>
#include <vector>

// The OpenGL device's compiled-program record, as the shader cache stores it (32-bit
// fields little-endian, no gaps):
//   isFragment, parameterCount (at most 256), programLength,
//   parameterCount x {nameLength, register, name bytes}, then the ARB program text.
// Names and text carry no terminator.
struct CompiledProgramParameter {
    u32 registerIndex = 0;
    std::string name;
};

struct CompiledProgramContents {
    bool isFragment = false;
    std::vector<CompiledProgramParameter> parameters;
    const char* programText = nullptr; // inside the record that was read
    u32 programLength = 0;
};

constexpr u32 MaxCompiledProgramParameters = 256;

// Packs the record into out (newly allocated bytes); false when the parameters exceed the
// record's limit or the record would not fit its 32-bit size.
bool writeCompiledProgram(bool isFragment, const std::vector<CompiledProgramParameter>& parameters,
                          const std::string& programText, CompiledProgram& out);
// Reads a record; false when data is null, the record is shorter than its fields say or
// it holds more than 256 parameters. Bytes after the program text are ignored.
bool readCompiledProgram(const u8* data, u32 size, CompiledProgramContents& out);
