#pragma once

#include "base/3d/IShaderObject.h"

// A program object of the OpenGL device: what the device needs to make it current and to
// write its constants.
class GLShader : public IShaderObject {
public:
    // Makes the program current on its target.
    virtual void bind() = 0;
    // Leaves the target with no program.
    virtual void unbind() = 0;
    // Writes four floats to the program-local constant registerIndex.
    virtual void setParameter(u32 registerIndex, const f32* value) = 0;
};
