#pragma once

#include "base/util/Types.h"

#include <memory>
#include <string>

class IRenderDevice;
class IShaderObject;

// Compiles the Cg text (the device's shader preamble goes in front) with the entry point
// as a vertex or fragment program and makes the device's program object; null when the
// compile or the creation fails (the device keeps the error code).
std::unique_ptr<IShaderObject> createCgProgram(IRenderDevice& device, const std::string& text,
                                               const char* entry, bool fragment);

// Constant register of the program's first uniform parameter with the name, or -1 (also
// for a null program).
i32 findShaderParameter(const IShaderObject* program, const char* name);
