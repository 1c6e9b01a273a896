/*
 * Works out the stream sizes and texture coordinate set count once, so the descriptor is not
 * needed after construction.
 */
#include "base/3d/null/NullVertexDeclaration.h"

NullVertexDeclaration::NullVertexDeclaration(const VertexDeclarationDesc& desc)
    : streamSizes(desc.streamCount), texCoordSetCount(countTexCoordSets(desc)) {
    for (u32 stream = 0; stream < desc.streamCount; ++stream)
        streamSizes[stream] = computeStreamVertexSize(desc, stream);
}

u32 NullVertexDeclaration::getVertexSizeInBytes(u32 stream) const {
    // A stream past the count gives 0.
    return stream < streamSizes.size() ? streamSizes[stream] : 0;
}
