/*
 * Adds the buffer's byte size to the device's total on creation and takes it off on destruction,
 * so the device must outlive the buffer.
 */
#include "support/RecordingVertexBuffer.h"

#include "support/RecordingRenderDevice.h"

RecordingVertexBuffer::RecordingVertexBuffer(RecordingRenderDevice& device,
                                             const VertexBufferDesc& desc)
    : storage(device, "vertex buffer", desc.data, desc.size, desc.usage), device(device) {
    device.vertexBufferMemory += desc.size;
    device.objectCreated();
}

RecordingVertexBuffer::~RecordingVertexBuffer() {
    device.vertexBufferMemory -= getSize();
    device.objectDestroyed();
}
