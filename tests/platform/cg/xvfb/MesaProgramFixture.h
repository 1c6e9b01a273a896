#pragma once

// A small OpenGL window on llvmpipe under the process's private Xvfb display, with the
// entry points the compiler tests call (ARB programs, GLSL programs, textures, read-back)
// looked up through SDL, and the platform's shader compiler.

#include "platform/cg/IShaderCompiler.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 0
#include <GL/gl.h>
#include <GL/glext.h>

#include <memory>
#include <string>
#include <vector>

// Starts the private display on first use (defined once per program: the display helper
// may be included by one source file only).
bool mesaDisplayRunning();

template <typename F>
using MesaFn = F*;

#define MESA_TEST_GL_FUNCTIONS(X)                                                                  \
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
    X(MesaFn<void(GLbitfield)>, glClear)                                                           \
    X(MesaFn<void(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>, glReadPixels)           \
    X(MesaFn<void(GLint, GLint, GLsizei, GLsizei)>, glViewport)                                    \
    X(MesaFn<void(GLsizei, GLuint*)>, glGenTextures)                                               \
    X(MesaFn<void(GLsizei, const GLuint*)>, glDeleteTextures)                                      \
    X(MesaFn<void(GLenum, GLuint)>, glBindTexture)                                                 \
    X(MesaFn<void(GLenum, GLenum, GLint)>, glTexParameteri)                                        \
    X(MesaFn<void(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>,    \
      glTexImage2D)

struct MesaTestGL {
#define MESA_TEST_DECLARE(type, name) type name = nullptr;
    MESA_TEST_GL_FUNCTIONS(MESA_TEST_DECLARE)
#undef MESA_TEST_DECLARE

    bool load() {
        bool all = true;
#define MESA_TEST_LOAD(type, name)                                                                 \
    name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));                                   \
    all = all && name != nullptr;
        MESA_TEST_GL_FUNCTIONS(MESA_TEST_LOAD)
#undef MESA_TEST_LOAD
        return all;
    }
};

class MesaProgramFixture : public ::testing::Test {
protected:
    static constexpr int Size = 16;

    void SetUp() override {
        if (!mesaDisplayRunning()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
        ASSERT_NE(SDL_SetVideoMode(Size, Size, 24, SDL_OPENGL), nullptr) << SDL_GetError();
        ASSERT_TRUE(gl.load());
        std::string error;
        compiler = createShaderCompiler(error);
        ASSERT_NE(compiler, nullptr) << error;
    }
    void TearDown() override { SDL_Quit(); }

    // Loads an ARB program; answers Mesa's error text, "" when it loaded.
    std::string loadArb(GLenum target, const std::string& text, GLuint& name) {
        while (gl.glGetError() != GL_NO_ERROR) {
        }
        gl.glGenProgramsARB(1, &name);
        gl.glBindProgramARB(target, name);
        gl.glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB,
                              static_cast<GLsizei>(text.size()), text.c_str());
        if (gl.glGetError() == GL_NO_ERROR) return "";
        GLint position = -1;
        gl.glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
        const auto* message =
            reinterpret_cast<const char*>(gl.glGetString(GL_PROGRAM_ERROR_STRING_ARB));
        return "at " + std::to_string(position) + ": " + (message ? message : "?");
    }

    // Compiles and links a GLSL program; 0 with log set when that fails.
    GLuint linkGlsl(const std::string& vertex, const std::string& fragment,
                    const std::vector<std::string>& attributes, std::string& log) {
        const GLuint program = gl.glCreateProgram();
        for (const auto& [type, text] :
             {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
            const GLuint shader = gl.glCreateShader(type);
            const char* source = text.c_str();
            gl.glShaderSource(shader, 1, &source, nullptr);
            gl.glCompileShader(shader);
            GLint ok = 0;
            gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
            char buffer[2048] = {};
            gl.glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
            log += buffer;
            gl.glAttachShader(program, shader);
            gl.glDeleteShader(shader);
        }
        for (size_t i = 0; i < attributes.size(); ++i)
            gl.glBindAttribLocation(program, static_cast<GLuint>(i), attributes[i].c_str());
        gl.glLinkProgram(program);
        GLint linked = 0;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked) return program;
        char buffer[2048] = {};
        gl.glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
        log += buffer;
        gl.glDeleteProgram(program);
        return 0;
    }

    // A full-window quad whose corners carry attributes 1 and 2 (four floats per corner).
    void drawQuad(const float (&a)[4][4], const float (&b)[4][4]) {
        static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        gl.glViewport(0, 0, Size, Size);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        gl.glBegin(GL_QUADS);
        for (int i = 0; i < 4; ++i) {
            gl.glVertexAttrib4fARB(1, a[i][0], a[i][1], a[i][2], a[i][3]);
            gl.glVertexAttrib4fARB(2, b[i][0], b[i][1], b[i][2], b[i][3]);
            gl.glVertexAttrib4fARB(0, corners[i][0], corners[i][1], 0.0f, 1.0f);
        }
        gl.glEnd();
    }

    std::vector<unsigned char> readPixels() {
        std::vector<unsigned char> pixels(Size * Size * 4);
        gl.glReadPixels(0, 0, Size, Size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    GLuint makeTexture(GLint internalFormat, GLenum format, GLenum type, int width,
                       const void* data) {
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, width, 0, format, type, data);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return texture;
    }

    MesaTestGL gl;
    std::unique_ptr<IShaderCompiler> compiler;
};
