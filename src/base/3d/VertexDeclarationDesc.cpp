/*
 * Checks a vertex declaration against the stream limit and derives vertex sizes and the texture
 * coordinate count from its slots.
 */
#include "base/3d/VertexDeclarationDesc.h"

#include "base/core/Log.h"

u32 getVertexElementSize(VertexElementType type) {
    // Indexed by the enum value, so a new type needs its size at the matching position; an entry
    // left out at the end would read as 0.
    constexpr u32 sizes[VertexElementTypeCount] = {0, 4, 8, 12, 16, 4, 8, 4, 4, 8, 4, 4};
    return type < VertexElementTypeCount ? sizes[type] : 0;
}

bool validateVertexDeclaration(const VertexDeclarationDesc& desc, u32 maxStreams) {
    if (desc.streamCount > maxStreams) {
        Log::getInstance()
            .writeText("Error: Vertex declaration with ")
            .writeUInt(desc.streamCount)
            .writeText(" streams, the device has ")
            .writeUInt(maxStreams)
            .writeText("\n");
        return false;
    }
    for (u32 slot = 0; slot < VertexSlotCount; ++slot) {
        const VertexElement& element = desc.elements[slot];
        // Skipped before the stream is looked at, so an absent element may name a stream that does
        // not exist.
        if (element.type == VertexElementNone) continue;
        if (element.type >= VertexElementTypeCount) {
            Log::getInstance()
                .writeText("Error: Vertex declaration element ")
                .writeUInt(slot)
                .writeText(" has the unknown type ")
                .writeUInt(element.type)
                .writeText("\n");
            return false;
        }
        // Streams count from 0: with a stream count of 2, stream 2 is refused.
        if (element.stream >= desc.streamCount) {
            Log::getInstance()
                .writeText("Error: Vertex declaration element ")
                .writeUInt(slot)
                .writeText(" is on stream ")
                .writeUInt(element.stream)
                .writeText(" of ")
                .writeUInt(desc.streamCount)
                .writeText("\n");
            return false;
        }
    }
    return true;
}

u32 computeStreamVertexSize(const VertexDeclarationDesc& desc, u32 stream) {
    u32 size = 0;
    // Absent elements add 0 bytes. A Float3 position, a Float3 normal and one Float2 coordinate
    // set give 12 + 12 + 8 = 32.
    for (const VertexElement& element : desc.elements)
        if (element.stream == stream) size += getVertexElementSize(element.type);
    return size;
}

u32 countTexCoordSets(const VertexDeclarationDesc& desc) {
    u32 count = 0;
    // Sets 0 and 2 without set 1 count as 1. The bound is tested first, so the tangent slot that
    // follows is not taken for a set.
    while (count < MaxTexCoordSets &&
           desc.elements[VertexSlotTexCoord0 + count].type != VertexElementNone)
        ++count;
    return count;
}
