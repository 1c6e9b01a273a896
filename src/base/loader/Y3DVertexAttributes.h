#pragma once

#include "base/util/Types.h"

class IndexedTriangleSet;

// Readers of the vertex attributes of Y3D triangle sets and prefractured meshes.

// The VertexFormatMask of an element's true-flags "normal", "uv0" to "uv3", "color",
// "blendweights" and "tangent".
u32 readVertexFormat(const char** attributes);
// Vertex index of set from a "v" element: "p" is required (false without it); "n", "t0" to
// "t3", "c", "bw" and "bi" are read as far as the set's format has them. Components a value
// does not give are 0; the blend weights are scaled to sum to 1 when their sum is positive,
// and each blend index keeps its low 8 bits.
bool readVertex(IndexedTriangleSet& set, const char** attributes, u32 index);
