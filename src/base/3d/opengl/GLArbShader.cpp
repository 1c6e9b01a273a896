#include "base/3d/opengl/GLArbShader.h"

#include "base/3d/opengl/GLRenderDevice.h"
#include "base/core/Log.h"

#include <string>

GLArbShader::GLArbShader(GLRenderDevice* owner, bool isFragment,
                         std::vector<CompiledProgramParameter> programParameters)
    : device(owner), target(isFragment ? GL_FRAGMENT_PROGRAM_ARB : GL_VERTEX_PROGRAM_ARB),
      parameters(std::move(programParameters)) {}

GLArbShader::~GLArbShader() {
    // Only the current program leaves its target: another one stays bound and enabled.
    const bool current = device->isCurrentProgram(this);
    device->forgetObject(this);
    if (name == 0) return;
    const GLFunctions& gl = device->functions();
    if (current) {
        gl.glDisable(target);
        gl.glBindProgramARB(target, 0);
    }
    gl.glDeleteProgramsARB(1, &name);
}

bool GLArbShader::load(const char* text, u32 length) {
    const GLFunctions& gl = device->functions();
    gl.glGetError(); // an error left by earlier calls must not be taken for this load's
    gl.glGenProgramsARB(1, &name);
    gl.glBindProgramARB(target, name);
    // The record's text has no terminator, and drivers (Mesa among them) read the string to
    // its end whatever the length says: hand them a terminated copy.
    const std::string terminated(text, length);
    gl.glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(length),
                          terminated.c_str());
    const bool loaded = gl.glGetError() != GL_INVALID_OPERATION;
    if (!loaded) {
        GLint position = 0;
        gl.glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
        const GLubyte* const message = gl.glGetString(GL_PROGRAM_ERROR_STRING_ARB);
        Log::getInstance()
            .writeText("Failed to load ARB ")
            .writeText(target == GL_FRAGMENT_PROGRAM_ARB ? "fragment" : "vertex")
            .writeText(" program. Line ")
            .writeInt(position)
            .writeText(":\n ")
            .writeText(message != nullptr ? reinterpret_cast<const char*>(message) : "")
            .writeText("\n");
    }
    gl.glBindProgramARB(target, 0);
    return loaded;
}

u32 GLArbShader::getParameterIndex(u32 i) const {
    return i < parameters.size() ? parameters[i].registerIndex : 0;
}

const char* GLArbShader::getParameterName(u32 i) const {
    return i < parameters.size() ? parameters[i].name.c_str() : "";
}

void GLArbShader::bind() {
    const GLFunctions& gl = device->functions();
    gl.glEnable(target);
    gl.glBindProgramARB(target, name);
}

void GLArbShader::unbind() {
    const GLFunctions& gl = device->functions();
    gl.glBindProgramARB(target, 0);
    gl.glDisable(target);
}

void GLArbShader::setParameter(u32 registerIndex, const f32* value) {
    device->functions().glProgramLocalParameter4fvARB(target, registerIndex, value);
}
