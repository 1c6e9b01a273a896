#pragma once

#include "base/3d/BufferDesc.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/d3d9/ID3D9DeviceLostListener.h"
#include "platform/d3d9/D3D9Api.h"

class D3D9RenderDevice;

// A Direct3D 9 vertex buffer. Dynamic discardable buffers live in the default pool and are
// recreated (empty) after a device reset; the others are managed. A buffer whose creation
// failed reports it once and then neither locks nor draws.
class D3D9VertexBuffer : public IVertexBuffer, public ID3D9DeviceLostListener {
public:
    D3D9VertexBuffer(D3D9RenderDevice* device, const VertexBufferDesc& desc);
    ~D3D9VertexBuffer() override;

    void* lock(u32 offset, u32 size, LockOption option) override;
    void unlock() override;
    bool isLocked() const override { return locked; }
    u32 getSize() const override { return size; }
    bool isManaged() const { return managed; }
    IDirect3DVertexBuffer9* getD3DBuffer() const { return buffer; }

    void onDeviceLost() override;
    bool onDeviceReset() override;

private:
    bool createBuffer();

    D3D9RenderDevice* const owner;
    IDirect3DDevice9* const device;
    IDirect3DVertexBuffer9* buffer = nullptr;
    bool locked = false;
    bool managed = true;
    u32 size;
    u32 usage = 0;
};
