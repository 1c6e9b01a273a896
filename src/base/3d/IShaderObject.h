#pragma once

#include "base/util/Types.h"

// A vertex or fragment program made by a render device from a compiled program.
class IShaderObject {
public:
    virtual ~IShaderObject() = default;

    // Constant register (or texture unit) of uniform parameter i.
    virtual u32 getParameterIndex(u32 i) const = 0;
    virtual const char* getParameterName(u32 i) const = 0;
    virtual u32 getParameterCount() const = 0;
};
