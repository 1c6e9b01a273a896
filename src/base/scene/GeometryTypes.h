#pragma once

#include "base/util/Types.h"

// Which per-vertex arrays a triangle set carries; positions are always present.
enum VertexFormatMask : u32 {
    VertexFormatNormal = 1,
    VertexFormatTexCoord0 = 2, // sets 0 to 3: 2, 4, 8, 16
    VertexFormatTexCoord1 = 4,
    VertexFormatTexCoord2 = 8,
    VertexFormatTexCoord3 = 16,
    VertexFormatColor = 32,
    VertexFormatSkinning = 64, // four blend weights and four blend index bytes
    VertexFormatTangents = 128, // generated when the geometry is built, never stored
};

// Bit of texture-coordinate set `set` (0 to 3) in a VertexFormatMask.
constexpr u32 texCoordFormatBit(u32 set) {
    return VertexFormatTexCoord0 << set;
}

// The kind word of a geometry.
enum GeometryFlags : u32 {
    GeometryIndexedTriangleSet = 0x1,
    GeometryParticleSystem = 0x2,
    GeometryTerrainCell = 0x4,
    GeometrySpline = 0x10,
    GeometryDynamic = 0x20, // keeps bounding-volume listeners
    GeometryPrecipitation = 0x40,
    GeometryDestruction = 0x80,
};

// What the vertices of a geometry carry; shapes copy these into their own flags.
enum GeometryAttributeFlags : u32 {
    GeometryHasColors = 1,
    GeometryHasSkinning = 2,
};

// Build options of an indexed triangle set geometry.
enum GeometryBuildFlags : u32 {
    GeometryBuildTangents = 2,
};
