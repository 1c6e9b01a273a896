#pragma once

#include "base/util/Types.h"

// The layout of the vertex streams, made by a render device from a VertexDeclarationDesc.
class IVertexDeclaration {
public:
    virtual ~IVertexDeclaration() = default;

    // Bytes per vertex of a stream; 0 for a stream at or past the stream count.
    virtual u32 getVertexSizeInBytes(u32 stream) const = 0;
    virtual u32 getStreamCount() const = 0;
};
