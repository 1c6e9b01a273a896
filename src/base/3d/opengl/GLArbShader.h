#pragma once

#include "base/3d/opengl/CompiledProgramRecord.h"
#include "base/3d/opengl/GLFunctions.h"
#include "base/3d/opengl/GLShader.h"

#include <vector>

class GLRenderDevice;

// One ARB vertex or fragment program with the names and registers of its uniform
// parameters. It tells the device when it dies, so that the device never takes a later
// object at the same address for the current program.
class GLArbShader : public GLShader {
public:
    GLArbShader(GLRenderDevice* device, bool isFragment,
                std::vector<CompiledProgramParameter> parameters);
    GLArbShader(const GLArbShader&) = delete;
    GLArbShader& operator=(const GLArbShader&) = delete;
    ~GLArbShader() override;

    // Hands the program text to the driver; false (logged with the driver's position and
    // message) when the driver rejects it. The target is left with no program bound.
    bool load(const char* text, u32 length);

    u32 getParameterIndex(u32 i) const override;
    const char* getParameterName(u32 i) const override;
    u32 getParameterCount() const override { return static_cast<u32>(parameters.size()); }

    void bind() override;
    void unbind() override;
    void setParameter(u32 registerIndex, const f32* value) override;

    GLenum getTarget() const { return target; }
    GLuint getName() const { return name; }

private:
    GLRenderDevice* const device;
    const GLenum target;
    GLuint name = 0;
    std::vector<CompiledProgramParameter> parameters;
};
