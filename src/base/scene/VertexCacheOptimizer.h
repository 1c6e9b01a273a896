#pragma once

#include "base/util/Types.h"

// Triangle order for the vertex cache: a greedy order by vertex scores over a simulated
// least-recently-used cache of 64 vertices. Each triangle keeps its corners; every index
// of the source must lie in [firstVertex, firstVertex + vertexRange). destination receives
// 3 × triangleCount indices and must not overlap source.
//
// The order is that of the plain method (every step picks, among the triangles not yet
// written, the first one with the largest sum of its three vertex scores, summed in corner
// order), found in O(T log T): only triangles with a vertex in the cache change their sum
// from step to step and are rescored; the others wait in the order of their first sums or,
// once they have left the cache, in a heap. Around a vertex that a great part of the
// triangles share, rescoring them all every step would cost O(T²): once the rescoring has
// cost over a hundred triangles per triangle written, the remaining steps pick among the
// first few triangles left of each cached vertex (the first triangle not yet written when
// there are none), which keeps every index pattern within O(T log T).
void optimizeVertexCache16(const u16* source, u16* destination, u32 triangleCount,
                           u32 firstVertex, u32 vertexRange);
void optimizeVertexCache32(const u32* source, u32* destination, u32 triangleCount,
                           u32 firstVertex, u32 vertexRange);

constexpr u32 VertexCacheSize = 64;
constexpr u32 NotInVertexCache = 0xFFFFFFFFu;

// Score of a vertex at cache position (NotInVertexCache when absent) with remaining
// triangles not yet written: −1 without any, else the cache part plus 2 / √remaining.
f32 vertexCacheScore(u32 cachePosition, u32 remaining);
