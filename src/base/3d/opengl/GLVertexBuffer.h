#pragma once

#include "base/3d/BufferDesc.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/opengl/GLFunctions.h"

class GLRenderDevice;

// A vertex buffer in an OpenGL buffer object. Write-only locks are written into the device's
// scratch buffer and uploaded in one call at unlock; other locks map the buffer.
class GLVertexBuffer : public IVertexBuffer {
public:
    GLVertexBuffer(const VertexBufferDesc& desc, GLRenderDevice* device);
    GLVertexBuffer(const GLVertexBuffer&) = delete;
    GLVertexBuffer& operator=(const GLVertexBuffer&) = delete;
    ~GLVertexBuffer() override;

    void* lock(u32 offset, u32 size, LockOption option) override;
    void unlock() override;
    bool isLocked() const override { return locked; }
    u32 getSize() const override { return size; }

    GLuint getName() const { return name; }

private:
    GLRenderDevice* const device;
    GLuint name = 0;
    GLenum glUsage;
    u32 usage;
    bool locked = false;
    u8* scratch = nullptr; // the device's scratch buffer while a scratch lock holds it
    u32 lockOffset = 0;
    u32 lockSize = 0;
    u32 size;
};
