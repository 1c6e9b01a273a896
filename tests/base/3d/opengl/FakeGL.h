#pragma once

// A faking and counting OpenGL function table for the device: every call of the device's
// table is recorded as text ("glViewport 0 288 640 480"). Without a driver the fake
// answers the queries from its tables; in counting mode it forwards to the driver's
// functions. Install it with GLRenderDevice::setFunctionLoaderOverride(fakeGLLoader).

#include "base/3d/opengl/GLFunctions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

struct FakeGLDriver {
    std::vector<std::string> calls;
    std::map<GLenum, std::string> strings;
    std::map<GLenum, GLint> integers; // glGetIntegerv and glGetProgramivARB answers
    GLfloat maxAnisotropy = 16.0f;
    GLenum framebufferStatus = GL_FRAMEBUFFER_COMPLETE_EXT;
    std::set<std::string> missing; // functions the fake driver lacks
    GLuint nextName = 1;
    GLdouble clipPlane[4] = {}; // the last glClipPlane equation
    std::vector<unsigned char> mapped = std::vector<unsigned char>(4096); // glMapBufferARB
    GLboolean unmapResult = GL_TRUE;
    bool forwarding = false;
    bool recording = true; // calls are recorded in calls
    // Float vertex attributes as glVertexAttribPointerARB set them; with captureDraws set
    // (only where every pointer is caller memory), each glDrawArrays copies the vertices it
    // draws of every one into drawnAttributes.
    bool captureDraws = false;
    struct AttributePointer {
        GLint size;
        GLsizei stride;
        const GLvoid* pointer;
    };
    std::map<GLuint, AttributePointer> attributePointers;
    std::map<GLuint, std::vector<GLfloat>> drawnAttributes;

    static FakeGLDriver& get() {
        static FakeGLDriver driver;
        return driver;
    }

    // A driver of OpenGL 2.1 with everything the device needs.
    void reset() {
        *this = FakeGLDriver();
        strings[GL_VENDOR] = "Fake Vendor";
        strings[GL_RENDERER] = "Fake Renderer";
        strings[GL_VERSION] = "2.1 Fake";
        strings[GL_EXTENSIONS] = "GL_ARB_vertex_program GL_ARB_fragment_program "
                                 "GL_EXT_framebuffer_object GL_ARB_texture_float "
                                 "GL_EXT_texture_compression_s3tc GL_ARB_depth_texture";
        integers[GL_MAX_TEXTURE_IMAGE_UNITS_ARB] = 8;
        integers[GL_MAX_TEXTURE_SIZE] = 4096;
        integers[GL_MAX_DRAW_BUFFERS_ARB] = 4;
        integers[GL_MAX_CLIP_PLANES] = 6;
        integers[GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB] = 256;
        integers[GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB] = 64;
        integers[GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB] = 64;
        integers[GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB] = 1024;
    }

    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : calls)
            n += c == call;
        return n;
    }
    // Calls whose text starts with prefix (a name, or a name and its first arguments).
    std::vector<std::string> matching(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0 &&
                (c.size() == prefix.size() || c[prefix.size()] == ' '))
                found.push_back(c);
        return found;
    }
};

namespace fakegl {

template <typename T>
void appendArgument(std::ostringstream& out, T* pointer) {
    out << ' ' << reinterpret_cast<std::uintptr_t>(pointer);
}
inline void appendArgument(std::ostringstream& out, std::nullptr_t) {
    out << " 0";
}
inline void appendArgument(std::ostringstream& out, unsigned char value) {
    out << ' ' << static_cast<unsigned>(value);
}
inline void appendArgument(std::ostringstream& out, signed char value) {
    out << ' ' << static_cast<int>(value);
}
template <typename T>
void appendArgument(std::ostringstream& out, T value) {
    out << ' ' << value;
}

// The text a call is recorded as.
template <typename... A>
std::string callText(const char* name, A... args) {
    std::ostringstream out;
    out << name;
    (appendArgument(out, args), ...);
    return out.str();
}

template <int Id, typename R, typename... A>
R answer(A... args) {
    FakeGLDriver& driver = FakeGLDriver::get();
    const auto arguments = std::make_tuple(args...);
    if constexpr (Id == GLF_glGetString) {
        const auto found = driver.strings.find(std::get<0>(arguments));
        return found == driver.strings.end()
                   ? nullptr
                   : reinterpret_cast<const GLubyte*>(found->second.c_str());
    } else if constexpr (Id == GLF_glGetIntegerv || Id == GLF_glGetProgramivARB) {
        constexpr size_t last = sizeof...(A) - 1;
        const auto found = driver.integers.find(std::get<last - 1>(arguments));
        *std::get<last>(arguments) = found == driver.integers.end() ? 0 : found->second;
    } else if constexpr (Id == GLF_glGetFloatv) {
        *std::get<1>(arguments) = driver.maxAnisotropy;
    } else if constexpr (Id == GLF_glCheckFramebufferStatusEXT) {
        return driver.framebufferStatus;
    } else if constexpr (Id == GLF_glGenTextures || Id == GLF_glGenBuffersARB ||
                         Id == GLF_glGenFramebuffersEXT || Id == GLF_glGenRenderbuffersEXT ||
                         Id == GLF_glGenProgramsARB) {
        for (GLsizei i = 0; i < std::get<0>(arguments); ++i)
            std::get<1>(arguments)[i] = driver.nextName++;
    } else if constexpr (Id == GLF_glClipPlane) {
        std::copy(std::get<1>(arguments), std::get<1>(arguments) + 4, driver.clipPlane);
    } else if constexpr (Id == GLF_glVertexAttribPointerARB) {
        driver.attributePointers[std::get<0>(arguments)] = {
            std::get<1>(arguments), std::get<4>(arguments), std::get<5>(arguments)};
    } else if constexpr (Id == GLF_glDrawArrays) {
        if (!driver.captureDraws) return;
        for (const auto& [index, attribute] : driver.attributePointers) {
            const GLsizei stride = attribute.stride != 0
                                       ? attribute.stride
                                       : static_cast<GLsizei>(attribute.size * sizeof(GLfloat));
            std::vector<GLfloat>& drawn = driver.drawnAttributes[index];
            drawn.clear();
            for (GLint v = std::get<1>(arguments);
                 v < std::get<1>(arguments) + std::get<2>(arguments); ++v) {
                const auto* vertex = reinterpret_cast<const GLfloat*>(
                    static_cast<const char*>(attribute.pointer) + v * stride);
                drawn.insert(drawn.end(), vertex, vertex + attribute.size);
            }
        }
    } else if constexpr (Id == GLF_glUnmapBufferARB) {
        return driver.unmapResult;
    } else if constexpr (Id == GLF_glMapBufferARB) {
        return static_cast<GLvoid*>(driver.mapped.data());
    } else if constexpr (!std::is_void_v<R>) {
        return R{};
    }
}

template <int Id, typename F>
struct Hook;

template <int Id, typename R, typename... A>
struct Hook<Id, R(A...)> {
    static inline R (*real)(A...) = nullptr;
    static R call(A... args) {
        if (FakeGLDriver::get().recording)
            FakeGLDriver::get().calls.push_back(callText(glFunctionNames[Id], args...));
        if (FakeGLDriver::get().forwarding) return real(args...);
        return answer<Id, R>(args...);
    }
};

} // namespace fakegl

// The fake driver's functions by name (null for unknown and missing ones).
inline void* fakeGLLoader(const char* name) {
#define BK_FAKE_GL_ENTRY(function, type)                                                           \
    reinterpret_cast<void*>(&fakegl::Hook<GLF_##function, type>::call),
    static void* const hooks[] = {BK_GL_FUNCTIONS(BK_FAKE_GL_ENTRY)};
#undef BK_FAKE_GL_ENTRY
    if (FakeGLDriver::get().missing.count(name) != 0) return nullptr;
    for (int id = 0; id < GLFunctionCount; ++id)
        if (std::string(glFunctionNames[id]) == name) return hooks[id];
    return nullptr;
}

// Counting mode: every function of the table is looked up through realLoader and each
// call recorded and forwarded. Returns the loader to install.
inline GLProcLoader countingGLLoader(GLProcLoader realLoader) {
    FakeGLDriver::get().forwarding = true;
#define BK_COUNT_GL_ENTRY(function, type)                                                          \
    fakegl::Hook<GLF_##function, type>::real =                                                     \
        reinterpret_cast<std::add_pointer_t<type>>(realLoader(#function));
    BK_GL_FUNCTIONS(BK_COUNT_GL_ENTRY)
#undef BK_COUNT_GL_ENTRY
    static GLProcLoader real = nullptr;
    real = realLoader;
    return [](const char* name) -> void* {
        return real(name) != nullptr ? fakeGLLoader(name) : nullptr;
    };
}
