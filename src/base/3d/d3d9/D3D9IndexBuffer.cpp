/*
 * Creates a managed-pool index buffer, fills it from the descriptor if that has data, and hands
 * out locked ranges. A failed creation leaves the buffer pointer null, which lock, unlock and the
 * destructor test for, and stores an error in the owning device.
 */
#include "base/3d/d3d9/D3D9IndexBuffer.h"

#include "base/3d/d3d9/D3D9RenderDevice.h"
#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"
#include "base/core/Log.h"

#include <cstring>

namespace {

const char* const errorSource = "src/base/3d/d3d9/D3D9IndexBuffer";

} // namespace

D3D9IndexBuffer::D3D9IndexBuffer(D3D9RenderDevice* device, const IndexBufferDesc& desc)
    : owner(device), size(desc.size) {
    const u32 usage = (desc.usage & UsageWriteOnly) != 0 ? D3DUSAGE_WRITEONLY : 0;
    const D3DFORMAT format = desc.indexFormat == IndexFormat32 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
    if (FAILED(device->getD3DDevice()->CreateIndexBuffer(size, usage, format, D3DPOOL_MANAGED,
                                                         &buffer)) ||
        buffer == nullptr) {
        buffer = nullptr;
        logErrorAt("D3D9IndexBuffer: Creation of the index buffer failed", errorSource, __LINE__);
        owner->setLastError(RenderErrorOther);
        return;
    }
    void* data = nullptr;
    if (desc.data != nullptr && !FAILED(buffer->Lock(0, size, &data, 0)) && data != nullptr) {
        std::memcpy(data, desc.data, size);
        buffer->Unlock();
    }
}

D3D9IndexBuffer::~D3D9IndexBuffer() {
    // forgetObject compares untyped addresses, so this must be the IIndexBuffer address that the
    // device keeps while the buffer is bound.
    owner->forgetObject(static_cast<IIndexBuffer*>(this));
    if (buffer != nullptr) buffer->Release();
}

void* D3D9IndexBuffer::lock(u32 offset, u32 lockSize, LockOption option) {
    // The sum is taken in 64 bits because it could wrap in 32: 0xFFFFFFF0 + 0x20 would become 0x10
    // and pass the test.
    if (u64{offset} + lockSize > size) {
        logErrorAt("D3D9IndexBuffer::lock: Out of Bounds", errorSource, __LINE__);
        return nullptr;
    }
    // Managed buffers take neither discard nor no-overwrite.
    const u32 flags = D3D9RenderDeviceUtil::toLockFlags(option) & D3DLOCK_READONLY;
    void* data = nullptr;
    if (buffer == nullptr || FAILED(buffer->Lock(offset, lockSize, &data, flags))) return nullptr;
    locked = true;
    return data;
}

void D3D9IndexBuffer::unlock() {
    if (buffer != nullptr && locked) buffer->Unlock();
    locked = false;
}
