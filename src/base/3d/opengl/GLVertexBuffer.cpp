#include "base/3d/opengl/GLVertexBuffer.h"

#include "base/3d/opengl/GLBufferUsage.h"
#include "base/3d/opengl/GLRenderDevice.h"
#include "base/core/Log.h"

namespace {

// glMapBufferRange is core from OpenGL 3.0 and otherwise comes with GL_ARB_map_buffer_range.
// Drivers hand out entry points for names they do not support, so the context decides.
bool contextMapsRanges(const GLFunctions& gl) {
    if (gl.glMapBufferRange == nullptr) return false;
    const auto* const version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    u32 major = 0;
    u32 minor = 0;
    if (version != nullptr && parseGLVersion(version, major, minor) && major >= 3) return true;
    const auto* const extensions = reinterpret_cast<const char*>(gl.glGetString(GL_EXTENSIONS));
    return extensions != nullptr && extensionListHas(extensions, "GL_ARB_map_buffer_range");
}

} // namespace

GLVertexBuffer::GLVertexBuffer(const VertexBufferDesc& desc, GLRenderDevice* owner)
    : device(owner), glUsage(glBufferUsage(desc.usage)), usage(desc.usage), size(desc.size),
      mapsRanges(contextMapsRanges(owner->functions())) {
    const GLFunctions& gl = device->functions();
    gl.glGenBuffersARB(1, &name);
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB, size, desc.data, glUsage);
    device->countVertexBufferMemory(size, true);
}

GLVertexBuffer::~GLVertexBuffer() {
    if (scratch != nullptr) device->releaseScratch(scratch);
    device->forgetObject(this);
    device->functions().glDeleteBuffersARB(1, &name);
    device->countVertexBufferMemory(size, false);
}

void* GLVertexBuffer::lock(u32 offset, u32 lockBytes, LockOption option) {
    // A read-only lock uploads nothing, whatever the usage: it maps the buffer for reading.
    const bool writeOnly =
        option != LockReadOnly && (isWriteOnlyUsage(usage) || option == LockDiscard);
    // A write-only range must lie inside the buffer: it is mapped or uploaded exactly.
    const bool inside = offset <= size && lockBytes <= size - offset;
    if (writeOnly && inside) {
        if (void* const mapped = mapRange(offset, lockBytes, option)) return mapped;
        if ((scratch = device->acquireScratch(lockBytes)) != nullptr) {
            lockOffset = offset;
            lockSize = lockBytes;
            locked = true;
            return scratch;
        }
    }
    return mapWhole(offset, option, writeOnly);
}

void* GLVertexBuffer::mapRange(u32 offset, u32 lockBytes, LockOption option) {
    if (!mapsRanges || lockBytes == 0) return nullptr;
    // The caller writes the whole range, so its old contents need not be kept.
    GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
    if (option == LockNoOverwrite) access |= GL_MAP_UNSYNCHRONIZED_BIT;
    const GLFunctions& gl = device->functions();
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    // A discard of the whole buffer gives it fresh storage, so that the mapping need not wait
    // for draws still reading the old one (llvmpipe would finish its whole scene first).
    if (option == LockDiscard && lockBytes == size)
        gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB, size, nullptr, glUsage);
    void* const mapped = gl.glMapBufferRange(GL_ARRAY_BUFFER_ARB, offset, lockBytes, access);
    locked = mapped != nullptr;
    return mapped;
}

void* GLVertexBuffer::mapWhole(u32 offset, LockOption option, bool writeOnly) {
    const GLFunctions& gl = device->functions();
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    if (option == LockDiscard) gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB, size, nullptr, glUsage);
    const GLenum access = writeOnly                ? GL_WRITE_ONLY_ARB
                          : option == LockReadOnly ? GL_READ_ONLY_ARB
                                                   : GL_READ_WRITE_ARB;
    auto* const mapped = static_cast<u8*>(gl.glMapBufferARB(GL_ARRAY_BUFFER_ARB, access));
    if (mapped == nullptr) return nullptr;
    locked = true;
    return mapped + offset;
}

void GLVertexBuffer::unlock() {
    const GLFunctions& gl = device->functions();
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    if (scratch != nullptr) {
        if (lockOffset == 0 && lockSize == size)
            gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB, size, scratch, glUsage);
        else
            gl.glBufferSubDataARB(GL_ARRAY_BUFFER_ARB, lockOffset, lockSize, scratch);
        device->releaseScratch(scratch);
        scratch = nullptr;
    } else if (locked && !gl.glUnmapBufferARB(GL_ARRAY_BUFFER_ARB)) {
        Log::getInstance().writeText("Error: Failed to unlock vertex buffer\n");
    }
    locked = false;
}
