/*
 * Wraps a Direct3D 9 vertex buffer whose memory pool follows from the usage flags. Managed buffers
 * survive a device reset unaided. Default-pool buffers register with the window, which has them
 * freed before Reset and created again afterwards with the same size and usage; their contents
 * must then be written anew. lock and unlock share a flag, so an unlock without a successful lock
 * does not reach Direct3D.
 */
#include "base/3d/d3d9/D3D9VertexBuffer.h"

#include "base/3d/d3d9/D3D9RenderDevice.h"
#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"
#include "base/3d/d3d9/D3D9RenderWindow.h"
#include "base/core/Log.h"

#include <cstring>

namespace {

const char* const errorSource = "src/base/3d/d3d9/D3D9VertexBuffer";

} // namespace

D3D9VertexBuffer::D3D9VertexBuffer(D3D9RenderDevice* device, const VertexBufferDesc& desc)
    : owner(device), device(device->getD3DDevice()), size(desc.size) {
    if ((desc.usage & UsageWriteOnly) != 0) usage = D3DUSAGE_WRITEONLY;
    // Both flags are needed; dynamic alone stays managed. Direct3D refuses D3DUSAGE_DYNAMIC in the
    // managed pool, so usage and pool change together.
    if ((desc.usage & UsageDynamic) != 0 && (desc.usage & UsageDiscardable) != 0) {
        usage |= D3DUSAGE_DYNAMIC;
        managed = false;
    }
    if (!createBuffer()) {
        logErrorAt("D3D9VertexBuffer: Creation of the vertex buffer failed", errorSource,
                   __LINE__);
        owner->setLastError(RenderErrorOther);
        return;
    }
    if (desc.data != nullptr) {
        void* data = nullptr;
        if (!FAILED(buffer->Lock(0, size, &data, 0)) && data != nullptr) {
            std::memcpy(data, desc.data, size);
            buffer->Unlock();
        }
    }
    if (!managed && owner->getWindow() != nullptr) owner->getWindow()->addDeviceLostListener(this);
}

D3D9VertexBuffer::~D3D9VertexBuffer() {
    owner->forgetObject(static_cast<IVertexBuffer*>(this));
    if (buffer != nullptr) buffer->Release();
}

bool D3D9VertexBuffer::createBuffer() {
    IDirect3DVertexBuffer9* created = nullptr;
    if (FAILED(device->CreateVertexBuffer(size, usage, 0,
                                          managed ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT, &created)))
        return false;
    buffer = created;
    return buffer != nullptr;
}

void* D3D9VertexBuffer::lock(u32 offset, u32 lockSize, LockOption option) {
    // Widening prevents wraparound: offset 16 with size 4294967288 would add up to 8 in 32 bits
    // and pass.
    if (u64{offset} + lockSize > size) {
        logErrorAt("D3D9VertexBuffer::lock: Out of Bounds", errorSource, __LINE__);
        return nullptr;
    }
    void* data = nullptr;
    if (buffer == nullptr ||
        FAILED(buffer->Lock(offset, lockSize, &data, D3D9RenderDeviceUtil::toLockFlags(option))))
        return nullptr;
    locked = true;
    return data;
}

void D3D9VertexBuffer::unlock() {
    if (buffer != nullptr && locked) buffer->Unlock();
    locked = false;
}

void D3D9VertexBuffer::onDeviceLost() {
    if (managed || buffer == nullptr) return;
    buffer->Release();
    buffer = nullptr;
    locked = false;
}

bool D3D9VertexBuffer::onDeviceReset() {
    if (managed) return true;
    // Frees any buffer still held, so creating the new one cannot leak it.
    onDeviceLost();
    return createBuffer();
}
