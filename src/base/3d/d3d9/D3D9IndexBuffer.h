#pragma once

#include "base/3d/BufferDesc.h"
#include "base/3d/IIndexBuffer.h"
#include "platform/d3d9/D3D9Api.h"

class D3D9RenderDevice;

// A Direct3D 9 index buffer in the managed pool. A buffer whose creation failed reports it
// once and then neither locks nor draws.
class D3D9IndexBuffer : public IIndexBuffer {
public:
    D3D9IndexBuffer(D3D9RenderDevice* device, const IndexBufferDesc& desc);
    D3D9IndexBuffer(const D3D9IndexBuffer&) = delete;
    D3D9IndexBuffer& operator=(const D3D9IndexBuffer&) = delete;
    ~D3D9IndexBuffer() override;

    void* lock(u32 offset, u32 size, LockOption option) override;
    void unlock() override;
    bool isLocked() const override { return locked; }
    u32 getSize() const override { return size; }
    IDirect3DIndexBuffer9* getD3DBuffer() const { return buffer; }

private:
    D3D9RenderDevice* const owner;
    IDirect3DIndexBuffer9* buffer = nullptr;
    bool locked = false;
    u32 size;
};
