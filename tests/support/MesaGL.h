/*
 * Keeps one list of entry points and expands it twice inside MesaGL: once to declare a null
 * function pointer for each, once to look each up by name. A caller makes a context current, calls
 * load, and only then uses the pointers or the two program loaders, which call through them. The
 * pass-through sources supply the other half when a test draws with a single vertex or fragment
 * program of its own.
 */
#pragma once

// The OpenGL entry points that the compiler's tests and benchmarks call on llvmpipe (ARB
// programs, GLSL programs, textures, read-back), looked up through SDL once a window with
// an OpenGL context is up, and the two ways of loading a program: ARB text and GLSL.

#include <SDL/SDL.h>

#define GL_GLEXT_PROTOTYPES 0
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <utility>
#include <vector>

// Turns a function type into a pointer type that can stand before a name, as the declaring macro
// needs: "void (*)(GLenum) glEnable" would not be a valid member. The commas of a parameter list
// stay inside its parentheses, so the preprocessor still sees two arguments per entry.
template <typename F>
using MesaFn = F*;

// Each entry is a pointer type and a name. The name becomes both the member and the text that is
// looked up, so it must be spelled exactly as OpenGL spells it. A new function needs only a new
// entry here.
#define MESA_GL_FUNCTIONS(X)                                                                       \
    X(PFNGLGENPROGRAMSARBPROC, glGenProgramsARB)                                                   \
    X(PFNGLBINDPROGRAMARBPROC, glBindProgramARB)                                                   \
    X(PFNGLPROGRAMSTRINGARBPROC, glProgramStringARB)                                               \
    X(PFNGLDELETEPROGRAMSARBPROC, glDeleteProgramsARB)                                             \
    X(PFNGLPROGRAMLOCALPARAMETER4FVARBPROC, glProgramLocalParameter4fvARB)                         \
    X(PFNGLVERTEXATTRIB4FARBPROC, glVertexAttrib4fARB)                                             \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                       \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                       \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                     \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                         \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                               \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                             \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                       \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                     \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                       \
    X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation)                                           \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                         \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                           \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                     \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                       \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                           \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                           \
    X(PFNGLUNIFORM3FVPROC, glUniform3fv)                                                           \
    X(PFNGLUNIFORM2FVPROC, glUniform2fv)                                                           \
    X(PFNGLUNIFORM1FVPROC, glUniform1fv)                                                           \
    X(PFNGLUNIFORMMATRIX3FVPROC, glUniformMatrix3fv)                                               \
    X(PFNGLUNIFORMMATRIX4X3FVPROC, glUniformMatrix4x3fv)                                           \
    X(PFNGLUNIFORMMATRIX3X4FVPROC, glUniformMatrix3x4fv)                                           \
    X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform)                                               \
    X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                                               \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                             \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                     \
    X(MesaFn<void(GLenum, GLint*)>, glGetIntegerv)                                                 \
    X(MesaFn<const GLubyte*(GLenum)>, glGetString)                                                 \
    X(MesaFn<GLenum()>, glGetError)                                                                \
    X(MesaFn<void(GLenum)>, glEnable)                                                              \
    X(MesaFn<void(GLenum)>, glDisable)                                                             \
    X(MesaFn<void(GLenum)>, glBegin)                                                               \
    X(MesaFn<void()>, glEnd)                                                                       \
    X(MesaFn<void()>, glFinish)                                                                    \
    X(MesaFn<void(GLbitfield)>, glClear)                                                           \
    X(MesaFn<void(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>, glReadPixels)           \
    X(MesaFn<void(GLint, GLint, GLsizei, GLsizei)>, glViewport)                                    \
    X(MesaFn<void(GLsizei, GLuint*)>, glGenTextures)                                               \
    X(MesaFn<void(GLsizei, const GLuint*)>, glDeleteTextures)                                      \
    X(MesaFn<void(GLenum, GLuint)>, glBindTexture)                                                 \
    X(MesaFn<void(GLenum, GLenum, GLint)>, glTexParameteri)                                        \
    X(MesaFn<void(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>,    \
      glTexImage2D)

// Pass-through halves for drawing one stage alone: attribute 0 is the position, attributes 1
// and 2 reach the fragment stage as texture coordinates 0 and 1 (ARB) or as "va" and "vb"
// (GLSL, the names the oracle's fragment programs read).
inline const char* const ArbPassThroughVertex =
    "!!ARBvp1.0\nMOV result.position, vertex.attrib[0];\n"
    "MOV result.texcoord[0], vertex.attrib[1];\n"
    "MOV result.texcoord[1], vertex.attrib[2];\nEND\n";
// Shows the interpolated primary colour, so the vertex program under test has to write its result
// to result.color.
inline const char* const ArbPassThroughFragment =
    "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND\n";
inline const char* const GlslPassThroughFragment =
    "#version 130\nin vec4 color;\nvoid main() { gl_FragColor = color; }\n";
// The inputs carry no locations of their own. Passing {"pos", "ia", "ib"} to linkGlsl puts them at
// 0, 1 and 2, the same numbers the ARB version reads.
inline const char* const GlslPassThroughVertex =
    "#version 130\nin vec4 pos;\nin vec4 ia;\nin vec4 ib;\nout vec4 va;\n"
    "out vec4 vb;\nvoid main() { gl_Position = pos; va = ia; vb = ib; }\n";

// The members bear the names of the OpenGL functions and hide any global ones inside the methods,
// so a plain glGetError() below calls through the pointer. All are null until load has run.
struct MesaGL {
#define MESA_GL_DECLARE(type, name) type name = nullptr;
    MESA_GL_FUNCTIONS(MESA_GL_DECLARE)
#undef MESA_GL_DECLARE

    // False when an entry point is missing; needs a current OpenGL context.
    bool load() {
        // A missing entry does not stop the lookup: the rest are still fetched, and the result is
        // false if even one came back null.
        bool all = true;
// The expansion is two statements, with the assignment outside the && chain, so it happens even
// after an earlier miss has made "all" false.
#define MESA_GL_LOAD(type, name)                                                                   \
    name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));                                   \
    all = all && name != nullptr;
        MESA_GL_FUNCTIONS(MESA_GL_LOAD)
#undef MESA_GL_LOAD
        return all;
    }

    // Loads an ARB program; answers Mesa's error text, "" when it loaded.
    std::string loadArb(GLenum target, const std::string& text, GLuint& name) const {
        // OpenGL keeps an error until it is asked for. Without emptying the record first, a
        // mistake made by earlier drawing would be reported below as a failure of this program.
        while (glGetError() != GL_NO_ERROR) {
        }
        // The new name is stored in the caller's variable and stays bound to target whether or not
        // the text loads, so the caller deletes it in both cases.
        glGenProgramsARB(1, &name);
        glBindProgramARB(target, name);
        glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(text.size()),
                           text.c_str());
        if (glGetError() == GL_NO_ERROR) return "";
        // The position is a byte offset into the text, so an error at the eleventh byte gives a
        // message that starts with "at 10: ". A null error string is shown as "?".
        GLint position = -1;
        glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
        const auto* message =
            reinterpret_cast<const char*>(glGetString(GL_PROGRAM_ERROR_STRING_ARB));
        return "at " + std::to_string(position) + ": " + (message ? message : "?");
    }

    // Compiles and links a GLSL program with the attributes at locations 0, 1, ...; 0 with
    // log set when that fails.
    GLuint linkGlsl(const std::string& vertex, const std::string& fragment,
                    const std::vector<std::string>& attributes, std::string& log) const {
        const GLuint program = glCreateProgram();
        // The list holds copies of both texts and lives until the loop ends, so the pointer taken
        // from text stays valid for the call that reads it.
        for (const auto& [type, text] :
             {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
            const GLuint shader = glCreateShader(type);
            const char* source = text.c_str();
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            // At most 2047 characters of each stage's log are kept. They are appended whether or
            // not the stage compiled, so log can hold warnings after a success: judge by the
            // returned name, not by an empty log. A stage that did not compile shows up as a
            // failed link below.
            char buffer[2048] = {};
            glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
            log += buffer;
            glAttachShader(program, shader);
            // An attached shader is only marked for deletion here and goes away with the program,
            // so no shader name has to be tracked.
            glDeleteShader(shader);
        }
        // Locations take effect at the next link, so this has to come before glLinkProgram.
        for (size_t i = 0; i < attributes.size(); ++i)
            glBindAttribLocation(program, static_cast<GLuint>(i), attributes[i].c_str());
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked) return program;
        // The linker's messages follow those of the two stages in log, and the deleted program
        // takes its attached shaders with it.
        char buffer[2048] = {};
        glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
        log += buffer;
        glDeleteProgram(program);
        return 0;
    }
};
