#pragma once

#include "base/3d/IRenderTexture.h"
#include "base/3d/RenderTextureDesc.h"

#include <vector>

class RecordingRenderDevice;

// A render texture that keeps its description and attachments. Its size is that of its
// colour texture; reading it back gives zeros.
class RecordingRenderTexture : public IRenderTexture {
public:
    RecordingRenderTexture(RecordingRenderDevice& device, const RenderTextureDesc& desc);
    ~RecordingRenderTexture() override;

    u32 getWidth() const override { return width; }
    u32 getHeight() const override { return height; }
    bool readPixels(void* destination, IRenderDevice* device) override;
    u32 getReadbackSize() const override { return width * height * 3; }
    bool invertsFaceCulling() const override { return false; }

    bool attach(u32 index, ITextureObject* texture, u32 face, u32 slice) override;
    void detach(u32 index) override;

    const RenderTextureDesc desc;
    const u32 width;
    const u32 height;
    std::vector<ITextureObject*> attachments; // by index, up to the device's limit

private:
    RecordingRenderDevice& device;
};
