/*
 * Keeps vertex data in an OpenGL buffer object that callers fill through lock and unlock. A lock
 * that only writes prefers the device's scratch memory, which unlock uploads; other locks, and
 * writes that get no scratch, map the buffer itself. A non-null scratch tells unlock which way was
 * taken, so a lock has to be closed before the next one.
 */
#include "base/3d/opengl/GLVertexBuffer.h"

#include "base/3d/opengl/GLBufferUsage.h"
#include "base/3d/opengl/GLRenderDevice.h"
#include "base/core/Log.h"

GLVertexBuffer::GLVertexBuffer(const VertexBufferDesc& desc, GLRenderDevice* owner)
    : device(owner), glUsage(glBufferUsage(desc.usage)), usage(desc.usage), size(desc.size) {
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
    // Whatever is handed out is written up to lockBytes: a range outside the buffer would
    // be written or uploaded past its end.
    if (offset > size || lockBytes > size - offset) {
        Log::getInstance().writeText("Error: GLVertexBuffer::lock: range outside the buffer\n");
        return nullptr;
    }
    const GLFunctions& gl = device->functions();
    // A read-only lock maps the buffer for reading whatever the usage, so nothing is
    // uploaded over it at unlock.
    const bool writeOnly =
        option != LockReadOnly && (isWriteOnlyUsage(usage) || option == LockDiscard);
    if (writeOnly && (scratch = device->acquireScratch(lockBytes)) != nullptr) {
        lockOffset = offset;
        lockSize = lockBytes;
        locked = true;
        return scratch;
    }
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    // Fresh storage lets the driver set the old contents aside, so mapping need not wait for draws
    // that still use them.
    if (option == LockDiscard) gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB, size, nullptr, glUsage);
    const GLenum access = writeOnly                ? GL_WRITE_ONLY_ARB
                          : option == LockReadOnly ? GL_READ_ONLY_ARB
                                                   : GL_READ_WRITE_ARB;
    auto* const mapped = static_cast<u8*>(gl.glMapBufferARB(GL_ARRAY_BUFFER_ARB, access));
    if (mapped == nullptr) return nullptr;
    locked = true;
    // The whole buffer is mapped, so the offset is applied here.
    return mapped + offset;
}

void GLVertexBuffer::unlock() {
    const GLFunctions& gl = device->functions();
    // Another buffer may have been bound since the lock, and both the upload and the unmapping act
    // on the bound one.
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    if (scratch != nullptr) {
        // A full lock can replace the storage. A partial one has to keep the rest: 32 bytes at
        // offset 64 leave bytes 0 to 63 and everything from 96 on unchanged.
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
