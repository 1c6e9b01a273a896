/*
 * Tracks one attachment pointer per render target slot and answers readbacks with zeros. Creation
 * and destruction are reported to the device, which is held by reference and must outlive this
 * object.
 */
#include "support/RecordingRenderTexture.h"

#include "base/3d/ITextureObject.h"
#include "support/RecordingRenderDevice.h"

#include <cstring>

// desc.colorTexture must not be null, since both sizes are read from it.
RecordingRenderTexture::RecordingRenderTexture(RecordingRenderDevice& device,
                                               const RenderTextureDesc& desc)
    : desc(desc), width(desc.colorTexture->getWidth()), height(desc.colorTexture->getHeight()),
      attachments(device.getMaxRenderTargets()), device(device) {
    // A device that reports no render targets leaves the list empty, so there is no slot 0 to
    // fill.
    if (!attachments.empty()) attachments[0] = desc.colorTexture;
    device.objectCreated();
}

RecordingRenderTexture::~RecordingRenderTexture() {
    device.objectDestroyed();
}

bool RecordingRenderTexture::readPixels(void* destination, IRenderDevice*) {
    std::memset(destination, 0, getReadbackSize());
    return true;
}

bool RecordingRenderTexture::attach(u32 index, ITextureObject* texture, u32, u32) {
    if (index >= attachments.size()) return false;
    attachments[index] = texture;
    return true;
}

void RecordingRenderTexture::detach(u32 index) {
    if (index < attachments.size()) attachments[index] = nullptr;
}
