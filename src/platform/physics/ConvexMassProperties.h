#pragma once

#include "base/util/MathTypes.h"

#include <vector>

// Volume, centre of mass and inertia tensor of the convex hull of a point set, integrated
// exactly over the polyhedron at density 1 (scale by the density or mass).
struct ConvexMassProperties {
    f64 volume = 0.0;
    Vector3 centerOfMass = {0.0f, 0.0f, 0.0f};
    f64 inertia[3][3] = {}; // about the centre of mass, for density 1
};

// The faces of the hull as triangles (indices into vertices), outward wound.
struct ConvexHullMesh {
    std::vector<Vector3> vertices;
    std::vector<u32> triangles;
    u32 polygons = 0; // faces before fanning (coplanar triangles merged)
};

// False when the points span no volume (fewer than four points not in one plane).
bool computeConvexHull(const std::vector<Vector3>& points, ConvexHullMesh& out);
ConvexMassProperties computeMassProperties(const ConvexHullMesh& hull);
