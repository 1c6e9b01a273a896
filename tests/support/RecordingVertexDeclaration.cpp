/*
 * Copies the description and reports creation and destruction to the device, which is held by
 * reference and must outlive it.
 */
#include "support/RecordingVertexDeclaration.h"

#include "support/RecordingRenderDevice.h"

RecordingVertexDeclaration::RecordingVertexDeclaration(RecordingRenderDevice& device,
                                                       const VertexDeclarationDesc& desc)
    : desc(desc), device(device) {
    device.objectCreated();
}

RecordingVertexDeclaration::~RecordingVertexDeclaration() {
    device.objectDestroyed();
}
