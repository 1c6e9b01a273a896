#pragma once

#include "base/util/Types.h"

// Type of one element of a vertex declaration.
enum VertexElementType : u32 {
    VertexElementNone = 0,     // element absent
    VertexElementFloat1 = 1,   // 1 x f32
    VertexElementFloat2 = 2,   // 2 x f32
    VertexElementFloat3 = 3,   // 3 x f32
    VertexElementFloat4 = 4,   // 4 x f32
    VertexElementShort2 = 5,   // 2 x i16
    VertexElementShort4 = 6,   // 4 x i16
    VertexElementUByte4 = 7,   // 4 x u8
    VertexElementShort2N = 8,  // 2 x i16, normalised
    VertexElementShort4N = 9,  // 4 x i16, normalised
    VertexElementUByte4N = 10, // 4 x u8, normalised
    VertexElementColor = 11,   // 4 x u8, packed colour, normalised
    VertexElementTypeCount = 12,
};

// The element slots, in the fixed order in which present elements follow each other
// within a stream.
enum VertexElementSlot : u32 {
    VertexSlotPosition = 0,
    VertexSlotBlendWeights = 1,
    VertexSlotNormal = 2,
    VertexSlotColor = 3,
    VertexSlotBlendIndices = 4,
    VertexSlotTexCoord0 = 5, // texture coordinate sets 0 to 3 take slots 5 to 8
    VertexSlotTangent = 9,
    VertexSlotBinormal = 10,
    VertexSlotCount = 11,
};

constexpr u32 MaxTexCoordSets = 4;

struct VertexElement {
    VertexElementType type = VertexElementNone;
    u32 stream = 0;
};

// Input of IRenderDevice::createVertexDeclaration.
struct VertexDeclarationDesc {
    u32 streamCount = 1;
    VertexElement elements[VertexSlotCount];
};

// Byte size of one element of that type (0 for absent or unknown types).
u32 getVertexElementSize(VertexElementType type);

// True when every element has a known type and lies on a stream below the stream count,
// and the stream count is at most maxStreams; otherwise logs an "Error: " line.
bool validateVertexDeclaration(const VertexDeclarationDesc& desc, u32 maxStreams);

// Vertex size of one stream: the sum of the sizes of every present element on it, which
// is exactly what the geometry code writes per vertex (also for a mesh whose texture
// coordinate sets do not start at set 0).
u32 computeStreamVertexSize(const VertexDeclarationDesc& desc, u32 stream);

// Number of texture coordinate sets in use: the leading sets, from set 0, that are present.
u32 countTexCoordSets(const VertexDeclarationDesc& desc);
