/*
 * Counts the buffer in its device's memory and object totals for as long as it lives; the
 * constructor adds what the destructor takes back, so the device must outlive it.
 */
#include "support/RecordingIndexBuffer.h"

#include "support/RecordingRenderDevice.h"

RecordingIndexBuffer::RecordingIndexBuffer(RecordingRenderDevice& device,
                                           const IndexBufferDesc& desc)
    : storage(device, "index buffer", desc.data, desc.size, desc.usage),
      indexFormat(desc.indexFormat), device(device) {
    device.indexBufferMemory += desc.size;
    device.objectCreated();
}

RecordingIndexBuffer::~RecordingIndexBuffer() {
    device.indexBufferMemory -= getSize();
    device.objectDestroyed();
}
