/*
 * Expands lists of OpenGL entry points into a name table, pointer loads and a null check.
 */
#include "base/3d/opengl/GLFunctions.h"

const char* const glFunctionNames[GLFunctionCount] = {
#define BK_GL_NAME(name, type) #name,
    BK_GL_FUNCTIONS(BK_GL_NAME)
#undef BK_GL_NAME
};

void GLFunctions::load(GLProcLoader loader) {
#define BK_GL_LOAD(name, type) name = reinterpret_cast<std::add_pointer_t<type>>(loader(#name));
    BK_GL_FUNCTIONS(BK_GL_LOAD)
#undef BK_GL_LOAD
}

// Meaningful only after load; one null pointer in the framebuffer list makes it false.
bool GLFunctions::hasFramebufferFunctions() const {
    bool all = true;
#define BK_GL_FOUND(name, type) all = all && name != nullptr;
    BK_GL_FRAMEBUFFER_FUNCTIONS(BK_GL_FOUND)
#undef BK_GL_FOUND
    return all;
}
