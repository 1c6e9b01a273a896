#pragma once

#include "base/3d/IShaderObject.h"

// Placeholder program of the console device: it has no parameters.
class NullShaderObject : public IShaderObject {
public:
    u32 getParameterIndex(u32) const override { return 0; }
    const char* getParameterName(u32) const override { return "NullParameter"; }
    u32 getParameterCount() const override { return 0; }
};
