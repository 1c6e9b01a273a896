#pragma once

// A small OpenGL window on llvmpipe under the process's private Xvfb display, with the
// entry points the compiler tests call and the platform's shader compiler.

#include "platform/cg/IShaderCompiler.h"
#include "support/MesaGL.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Starts the private display on first use (defined once per program: the display helper
// may be included by one source file only).
bool mesaDisplayRunning();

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

    std::string loadArb(GLenum target, const std::string& text, GLuint& name) {
        return gl.loadArb(target, text, name);
    }
    GLuint linkGlsl(const std::string& vertex, const std::string& fragment,
                    const std::vector<std::string>& attributes, std::string& log) {
        return gl.linkGlsl(vertex, fragment, attributes, log);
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

    MesaGL gl;
    std::unique_ptr<IShaderCompiler> compiler;
};
