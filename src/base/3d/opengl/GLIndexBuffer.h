/*
 * Holds indices in one GL buffer, whose name and index type the device reads to bind it and draw
 * from it.
 */
#pragma once

#include "base/3d/BufferDesc.h"
#include "base/3d/IIndexBuffer.h"
#include "base/3d/opengl/GLFunctions.h"

class GLRenderDevice;

// An index buffer in an OpenGL buffer object; locks map the whole buffer.
class GLIndexBuffer : public IIndexBuffer {
public:
    GLIndexBuffer(const IndexBufferDesc& desc, GLRenderDevice* device);
    // Not copyable, because two objects would delete the same GL name.
    GLIndexBuffer(const GLIndexBuffer&) = delete;
    GLIndexBuffer& operator=(const GLIndexBuffer&) = delete;
    ~GLIndexBuffer() override;

    void* lock(u32 offset, u32 size, LockOption option) override;
    void unlock() override;
    bool isLocked() const override { return locked; }
    u32 getSize() const override { return size; }

    GLenum getIndexType() const { return indexType; }
    GLuint getName() const { return name; }

private:
    // Used again in the destructor, so the device must outlive the buffer.
    GLRenderDevice* const device;
    GLenum indexType;
    GLuint name = 0;
    GLenum glUsage;
    u32 usage;
    bool locked = false;
    u32 size;
};
