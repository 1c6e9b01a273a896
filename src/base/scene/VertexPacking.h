#pragma once

#include "base/3d/VertexDeclarationDesc.h"

class TriangleSet;

// What vertexFormatFromMeshFlags found: the lowest texture-coordinate set present (−1 for
// none) and whether tangents are written.
struct MeshVertexFormat {
    i32 firstTexCoordSet = -1;
    bool writesTangents = false;
};

// Fills the element slots of a cleared one-stream description for a VertexFormatMask:
// position as three floats; blend weights and indices as four bytes each; the normal as
// four normalised shorts; the colour as four bytes; each texture-coordinate set present as
// two normalised shorts; tangents (four normalised shorts) when asked for and the mask has
// normals and a texture-coordinate set.
MeshVertexFormat vertexFormatFromMeshFlags(VertexDeclarationDesc& desc, u32 mask,
                                           bool generateTangents);

// Bytes per vertex that packVertexData writes for a mask.
u32 packedVertexSize(u32 mask, bool writesTangents);

// Leaves texture-coordinate sets only while they run on from set 0: a set after a missing
// one is not part of the vertex layout.
u32 dropTexCoordGaps(u32 mask);

// Writes every vertex of mesh, interleaved in slot order, to destination (packedVertexSize
// × vertex count bytes). Floats become integers by truncation toward zero, keeping the low
// bits (normals and tangents × 32767.5, bytes × 255, texture coordinates × 0.125 × 32767.5);
// the colour's alpha is 255, the normal's fourth component 0. With both tangent flags the
// tangents are computed from the triangles of the mesh (an IndexedTriangleSet) and the
// texture-coordinate set tangentTexCoordSet.
void packVertexData(const TriangleSet& mesh, u8* destination, bool writesTangents,
                    bool generateTangents, i32 tangentTexCoordSet);
