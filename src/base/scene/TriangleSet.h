#pragma once

#include "base/scene/GeometryTypes.h"

#include <vector>

// A mesh on the CPU: one array per vertex attribute, chosen by a VertexFormatMask. The
// arrays are allocated once and start zeroed; an absent attribute has an empty array.
class TriangleSet {
public:
    virtual ~TriangleSet() = default;

    // Allocates positions and the arrays the mask names; does nothing once the set has
    // vertices.
    void allocateVertexData(u32 count, u32 mask);

    u32 vertexCount = 0;
    u32 formatMask = 0;
    std::vector<f32> positions;    // 3 per vertex
    std::vector<f32> texCoords[4]; // 2 per vertex, sets 0 to 3
    std::vector<f32> normals;      // 3 per vertex
    std::vector<f32> colors;       // red, green, blue per vertex, 0 to 1
    std::vector<f32> blendWeights; // 4 per vertex
    std::vector<u8> blendIndices;  // 4 per vertex
};
