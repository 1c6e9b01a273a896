/*
 * Creates, maps and deletes one GL element-array buffer through the device's function table. The
 * constructor uploads the initial data and adds its size to the device's count; the destructor has
 * the device drop its pointer, then undoes both. A successful lock maps the buffer until unlock.
 */
#include "base/3d/opengl/GLIndexBuffer.h"

#include "base/3d/opengl/GLBufferUsage.h"
#include "base/3d/opengl/GLRenderDevice.h"
#include "base/core/Log.h"

GLIndexBuffer::GLIndexBuffer(const IndexBufferDesc& desc, GLRenderDevice* owner)
    : device(owner),
      indexType(desc.indexFormat == IndexFormat16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT),
      glUsage(glBufferUsage(desc.usage)), usage(desc.usage), size(desc.size) {
    const GLFunctions& gl = device->functions();
    gl.glGenBuffersARB(1, &name);
    gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, name);
    gl.glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, size, desc.data, glUsage);
    device->countIndexBufferMemory(size, true);
}

GLIndexBuffer::~GLIndexBuffer() {
    device->forgetObject(this);
    device->functions().glDeleteBuffersARB(1, &name);
    device->countIndexBufferMemory(size, false);
}

void* GLIndexBuffer::lock(u32 offset, u32, LockOption option) {
    const GLFunctions& gl = device->functions();
    if (option > LockNoOverwrite) {
        Log::getInstance()
            .writeText("Error: GLIndexBuffer::lock: invalid lockOption parameter, paremeter: ")
            .writeInt(static_cast<i32>(option))
            .writeText("\n");
        return nullptr;
    }
    gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, name);
    // New storage of the same size lets the driver hand out memory at once instead of waiting for
    // draws that still read the old contents.
    if (option == LockDiscard)
        gl.glBufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, size, nullptr, glUsage);
    // A read-only lock takes precedence over the buffer's usage.
    const GLenum access = option == LockReadOnly    ? GL_READ_ONLY_ARB
                          : isWriteOnlyUsage(usage) ? GL_WRITE_ONLY_ARB
                                                    : GL_READ_WRITE_ARB;
    auto* const mapped = static_cast<u8*>(gl.glMapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, access));
    if (mapped == nullptr) return nullptr;
    locked = true;
    // The map starts at byte 0, so offset 12 yields mapped + 12.
    return mapped + offset;
}

void GLIndexBuffer::unlock() {
    const GLFunctions& gl = device->functions();
    gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, name);
    // GL returns false when the contents were lost while mapped.
    if (!gl.glUnmapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB))
        Log::getInstance().writeText("Error: Failed to unlock index buffer\n");
    locked = false;
}
