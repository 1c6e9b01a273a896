/*
 * Compiles Cg text into a device program object and finds uniform registers by name with a linear
 * search.
 */
#include "base/3d/CgProgram.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IShaderObject.h"

#include <cstring>

std::unique_ptr<IShaderObject> createCgProgram(IRenderDevice& device, const std::string& text,
                                               const char* entry, bool fragment) {
    // This string must live until the compile call returns, because desc.source points into it.
    const std::string source = device.getShaderPreamble() + text;
    ShaderProgramDesc desc;
    desc.source = source.c_str();
    desc.sourceKind = ShaderSourceCg;
    // The copy never writes the array's last byte, so ending a long name relies on desc starting
    // zeroed.
    std::strncpy(desc.entryPoint, entry, sizeof(desc.entryPoint) - 1);
    desc.isFragment = fragment ? 1 : 0;
    CompiledProgram compiled;
    // The result is not tested: a failed compile leaves compiled empty, and createShaderObject
    // must then return null.
    device.compileShaderProgram(desc, compiled);
    return std::unique_ptr<IShaderObject>(device.createShaderObject(compiled));
}

i32 findShaderParameter(const IShaderObject* program, const char* name) {
    if (program == nullptr) return -1;
    for (u32 i = 0; i < program->getParameterCount(); ++i) {
        const char* const parameterName = program->getParameterName(i);
        if (parameterName != nullptr && std::strcmp(parameterName, name) == 0)
            return static_cast<i32>(program->getParameterIndex(i));
    }
    return -1;
}
