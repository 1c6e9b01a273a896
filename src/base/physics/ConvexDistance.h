#pragma once

#include "base/util/MathTypes.h"

class SimplexSolver;

// Two convex point sets, each placed by a rigid transform and rounded outwards by a margin.
struct ConvexDistanceInput {
    Matrix4 transformA;
    Matrix4 transformB;
    u32 vertexCountA = 0;
    const f32* verticesA = nullptr; // three floats per point, in A's own frame
    u32 vertexCountB = 0;
    const f32* verticesB = nullptr;
    // The search stops once the sets are proven farther apart than this.
    f32 maxDistanceSquared = 1e18f;
    f32 marginA = 0.0f;
    f32 marginB = 0.0f;
    // The search gives up without a result after this many rounds and one more.
    u32 maxIterations = 1000;
};

// The distance between two convex sets by GJK. On a result: distance (0 when they touch or
// overlap; no penetration depth), the unit direction from B towards A and the closest point
// on B in world coordinates. Without a result (no convergence) only distance is written, as
// FLT_MAX.
void computeConvexDistance(SimplexSolver& solver, const ConvexDistanceInput& input,
                           Vector3& direction, f32& distance, Vector3& pointOnB);

// The vertex farthest along direction (the first of equal ones); (0, 0, 0) for no vertices.
// A zero direction stands for (1, 0, 0).
Vector3 convexHullSupportPoint(const f32* vertices, u32 count, const Vector3& direction);
