/*
 * Turns one list of OpenGL functions into an enum of ids and a struct of function pointers, and
 * declares a name array of the same length. BK_GL_FUNCTIONS calls a macro X once per entry; the
 * enum and the struct each pass their own X and undefine it straight afterwards. load asks a
 * GLProcLoader for the functions, and the device then calls GL through the struct's members. A new
 * function therefore needs one new X line with its exact GL spelling and its type, and its id and
 * member follow from that line in the same place.
 */
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <type_traits>

// Every OpenGL function the device calls, 1.1 functions included, as {name, type}. The
// device reaches OpenGL only through a GLFunctions table filled by name, so that tests can
// hand it a faking or counting table instead of the driver's.
#define BK_GL_FUNCTIONS(X)                                                                         \
    X(glEnable, void(GLenum))                                                                      \
    X(glDisable, void(GLenum))                                                                     \
    X(glGetString, const GLubyte*(GLenum))                                                         \
    X(glGetIntegerv, void(GLenum, GLint*))                                                         \
    X(glGetFloatv, void(GLenum, GLfloat*))                                                         \
    X(glGetError, GLenum())                                                                        \
    X(glLightModeli, void(GLenum, GLint))                                                          \
    X(glHint, void(GLenum, GLenum))                                                                \
    X(glFrontFace, void(GLenum))                                                                   \
    X(glDepthMask, void(GLboolean))                                                                \
    X(glDepthFunc, void(GLenum))                                                                   \
    X(glColorMask, void(GLboolean, GLboolean, GLboolean, GLboolean))                               \
    X(glAlphaFunc, void(GLenum, GLclampf))                                                         \
    X(glBlendFunc, void(GLenum, GLenum))                                                           \
    X(glCullFace, void(GLenum))                                                                    \
    X(glPolygonMode, void(GLenum, GLenum))                                                         \
    X(glPolygonOffset, void(GLfloat, GLfloat))                                                     \
    X(glClipPlane, void(GLenum, const GLdouble*))                                                  \
    X(glViewport, void(GLint, GLint, GLsizei, GLsizei))                                            \
    X(glScissor, void(GLint, GLint, GLsizei, GLsizei))                                             \
    X(glDrawBuffer, void(GLenum))                                                                  \
    X(glReadBuffer, void(GLenum))                                                                  \
    X(glClearColor, void(GLclampf, GLclampf, GLclampf, GLclampf))                                  \
    X(glClearDepth, void(GLclampd))                                                                \
    X(glClear, void(GLbitfield))                                                                   \
    X(glMatrixMode, void(GLenum))                                                                  \
    X(glLoadIdentity, void())                                                                      \
    X(glPushAttrib, void(GLbitfield))                                                              \
    X(glPopAttrib, void())                                                                         \
    X(glFlush, void())                                                                             \
    X(glFinish, void())                                                                            \
    X(glPointSize, void(GLfloat))                                                                  \
    X(glLineWidth, void(GLfloat))                                                                  \
    X(glPixelStorei, void(GLenum, GLint))                                                          \
    X(glReadPixels, void(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, GLvoid*))                 \
    X(glGenTextures, void(GLsizei, GLuint*))                                                       \
    X(glDeleteTextures, void(GLsizei, const GLuint*))                                              \
    X(glBindTexture, void(GLenum, GLuint))                                                         \
    X(glTexParameteri, void(GLenum, GLenum, GLint))                                                \
    X(glTexParameterf, void(GLenum, GLenum, GLfloat))                                              \
    X(glTexParameterfv, void(GLenum, GLenum, const GLfloat*))                                      \
    X(glTexImage1D, void(GLenum, GLint, GLint, GLsizei, GLint, GLenum, GLenum, const GLvoid*))     \
    X(glTexImage2D,                                                                                \
      void(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid*))          \
    X(glGetTexImage, void(GLenum, GLint, GLenum, GLenum, GLvoid*))                                 \
    X(glCopyTexSubImage2D, void(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei))      \
    X(glDrawArrays, void(GLenum, GLint, GLsizei))                                                  \
    X(glDrawElements, void(GLenum, GLsizei, GLenum, const GLvoid*))                                \
    X(glTexImage3D,                                                                                \
      void(GLenum, GLint, GLint, GLsizei, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid*)) \
    X(glDrawRangeElements, void(GLenum, GLuint, GLuint, GLsizei, GLenum, const GLvoid*))           \
    X(glActiveTextureARB, void(GLenum))                                                            \
    X(glCompressedTexImage1DARB,                                                                   \
      void(GLenum, GLint, GLenum, GLsizei, GLint, GLsizei, const GLvoid*))                         \
    X(glCompressedTexImage2DARB,                                                                   \
      void(GLenum, GLint, GLenum, GLsizei, GLsizei, GLint, GLsizei, const GLvoid*))                \
    X(glCompressedTexImage3DARB,                                                                   \
      void(GLenum, GLint, GLenum, GLsizei, GLsizei, GLsizei, GLint, GLsizei, const GLvoid*))       \
    X(glGetCompressedTexImageARB, void(GLenum, GLint, GLvoid*))                                    \
    X(glBindBufferARB, void(GLenum, GLuint))                                                       \
    X(glBufferDataARB, void(GLenum, GLsizeiptrARB, const GLvoid*, GLenum))                         \
    X(glBufferSubDataARB, void(GLenum, GLintptrARB, GLsizeiptrARB, const GLvoid*))                 \
    X(glGetBufferSubDataARB, void(GLenum, GLintptrARB, GLsizeiptrARB, GLvoid*))                    \
    X(glDeleteBuffersARB, void(GLsizei, const GLuint*))                                            \
    X(glGenBuffersARB, void(GLsizei, GLuint*))                                                     \
    X(glMapBufferARB, GLvoid*(GLenum, GLenum))                                                     \
    X(glUnmapBufferARB, GLboolean(GLenum))                                                         \
    BK_GL_FRAMEBUFFER_FUNCTIONS(X)                                                                 \
    BK_GL_TEXTURE_FUNCTIONS(X)                                                                     \
    X(glBlitFramebufferEXT,                                                                        \
      void(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum))            \
    X(glVertexAttribPointerARB, void(GLuint, GLint, GLenum, GLboolean, GLsizei, const GLvoid*))    \
    X(glEnableVertexAttribArrayARB, void(GLuint))                                                  \
    X(glDisableVertexAttribArrayARB, void(GLuint))                                                 \
    X(glProgramStringARB, void(GLenum, GLenum, GLsizei, const GLvoid*))                            \
    X(glBindProgramARB, void(GLenum, GLuint))                                                      \
    X(glDeleteProgramsARB, void(GLsizei, const GLuint*))                                           \
    X(glGenProgramsARB, void(GLsizei, GLuint*))                                                    \
    X(glProgramLocalParameter4fvARB, void(GLenum, GLuint, const GLfloat*))                         \
    X(glGetProgramivARB, void(GLenum, GLenum, GLint*))                                             \
    X(glDrawBuffersARB, void(GLsizei, const GLenum*))

// The framebuffer-object group: render textures need all of it.
#define BK_GL_FRAMEBUFFER_FUNCTIONS(X)                                                             \
    X(glIsRenderbufferEXT, GLboolean(GLuint))                                                      \
    X(glBindRenderbufferEXT, void(GLenum, GLuint))                                                 \
    X(glDeleteRenderbuffersEXT, void(GLsizei, const GLuint*))                                      \
    X(glGenRenderbuffersEXT, void(GLsizei, GLuint*))                                               \
    X(glRenderbufferStorageEXT, void(GLenum, GLenum, GLsizei, GLsizei))                            \
    X(glGetRenderbufferParameterivEXT, void(GLenum, GLenum, GLint*))                               \
    X(glIsFramebufferEXT, GLboolean(GLuint))                                                       \
    X(glBindFramebufferEXT, void(GLenum, GLuint))                                                  \
    X(glDeleteFramebuffersEXT, void(GLsizei, const GLuint*))                                       \
    X(glGenFramebuffersEXT, void(GLsizei, GLuint*))                                                \
    X(glCheckFramebufferStatusEXT, GLenum(GLenum))                                                 \
    X(glFramebufferTexture1DEXT, void(GLenum, GLenum, GLenum, GLuint, GLint))                      \
    X(glFramebufferTexture2DEXT, void(GLenum, GLenum, GLenum, GLuint, GLint))                      \
    X(glFramebufferTexture3DEXT, void(GLenum, GLenum, GLenum, GLuint, GLint, GLint))               \
    X(glFramebufferRenderbufferEXT, void(GLenum, GLenum, GLenum, GLuint))                          \
    X(glGetFramebufferAttachmentParameterivEXT, void(GLenum, GLenum, GLenum, GLint*))              \
    X(glGenerateMipmapEXT, void(GLenum))

// Texture functions of texture updates and of the checks that read textures back.
#define BK_GL_TEXTURE_FUNCTIONS(X)                                                                 \
    X(glTexSubImage2D,                                                                             \
      void(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const GLvoid*))          \
    X(glGetTexParameteriv, void(GLenum, GLenum, GLint*))                                           \
    X(glGetTexLevelParameteriv, void(GLenum, GLint, GLenum, GLint*))

// Looks an OpenGL function up by name; null when the driver lacks it.
using GLProcLoader = void* (*)(const char* name);

// Ids of the table's entries, in table order.
enum GLFunctionId {
// Pastes the prefix onto the entry's name, so X(glEnable, void(GLenum)) becomes GLF_glEnable
// followed by a comma. The prefix is needed because an unscoped enum puts its names in the
// surrounding scope, where a bare glEnable would clash with the function that GL/gl.h declares.
// The type goes unused here, but the parameter has to stay, since the list passes two arguments to
// whatever X it is given. The trailing comma separates the entries from each other and the last
// one from GLFunctionCount.
#define BK_GL_ID(name, type) GLF_##name,
    // Numbering starts at 0 in list order: glEnable is 0, glDisable 1, glGetString 2, and
    // GLFunctionCount, standing after the last entry, equals the number of functions. The
    // framebuffer and texture groups expand in place with the same X, so glIsRenderbufferEXT
    // directly follows glUnmapBufferARB. Those two group macros may be defined below the main list
    // because a macro body is expanded only where it is used, but they must be defined above this
    // line. An entry listed twice, in the main list and a group for example, would not compile.
    BK_GL_FUNCTIONS(BK_GL_ID)
#undef BK_GL_ID
        GLFunctionCount
};

// One public pointer for each list entry, null until load runs. The members carry the GL names, so
// a call through a table reads gl.glEnable(cap), much like a plain GL call. An entry the loader
// does not know is still null after load, and calling it would crash, so an optional function has
// to be tested first, as the device does with glBlitFramebufferEXT. The owner may also clear an
// entry later: the device nulls glDrawBuffersARB when draw buffers are not supported. On some
// platforms GL addresses are valid only for the current context, so load belongs after the context
// is made current.
struct GLFunctions {
// The list gives plain function types such as void(GLenum), and writing such a type directly
// before the name would not declare a pointer. std::add_pointer_t turns it into void (*)(GLenum),
// and GLenum() into GLenum (*)(), without the awkward syntax that puts the name in the middle. The
// commas inside a type do not split the macro's arguments, because they stand within parentheses.
// The semicolon is part of the macro, which is why the list can be expanded below without
// separators.
#define BK_GL_MEMBER(name, type) std::add_pointer_t<type> name = nullptr;
    // Expands to one member per entry, the first being a pointer named glEnable of type void
    // (*)(GLenum) that starts as nullptr. The same list drives GLFunctionId, so the member order
    // and the id order agree, with the two groups sitting between glUnmapBufferARB and
    // glBlitFramebufferEXT in both. Adding a member by hand beside the expansion would break that
    // match. The null start value gives a table that was never loaded a defined state, so a test
    // for a missing function works on it too.
    BK_GL_FUNCTIONS(BK_GL_MEMBER)
#undef BK_GL_MEMBER

    // Fills every entry through loader (entries it does not know stay null).
    void load(GLProcLoader loader);
    // Whether every function of the framebuffer-object group was found.
    bool hasFramebufferFunctions() const;
};

// The table's function names, by GLFunctionId.
extern const char* const glFunctionNames[GLFunctionCount];
