#pragma once

#include "base/3d/IVertexDeclaration.h"
#include "base/3d/VertexDeclarationDesc.h"

class RecordingRenderDevice;

// A vertex declaration that keeps its description; sizes follow the shared layout rules.
class RecordingVertexDeclaration : public IVertexDeclaration {
public:
    // desc must have passed validateVertexDeclaration.
    RecordingVertexDeclaration(RecordingRenderDevice& device, const VertexDeclarationDesc& desc);
    ~RecordingVertexDeclaration() override;

    u32 getVertexSizeInBytes(u32 stream) const override {
        return stream < desc.streamCount ? computeStreamVertexSize(desc, stream) : 0;
    }
    u32 getStreamCount() const override { return desc.streamCount; }

    const VertexDeclarationDesc desc;

private:
    RecordingRenderDevice& device;
};
