#pragma once

#include "base/util/MathTypes.h"

// The closest point of a sub-simplex (point, segment, triangle) to a query point: the
// point, its barycentric weights and which vertices span the region it lies in.
struct SubSimplexClosest {
    Vector3 point{};
    f32 weights[4] = {};
    bool used[4] = {};
};

// Closest point of triangle abc to p, found by Voronoi regions.
void closestPointOnTriangle(const Vector3& p, const Vector3& a, const Vector3& b,
                            const Vector3& c, SubSimplexClosest& out);
// 1 when p and d lie on opposite sides of the plane abc, 0 when not, −1 when d lies
// (nearly) on that plane.
i32 isPointOutsideOfPlane(const Vector3& p, const Vector3& a, const Vector3& b,
                          const Vector3& c, const Vector3& d);

enum TetrahedronClosest { TetrahedronPointFound, TetrahedronContainsPoint, TetrahedronDegenerate };

// Closest point of tetrahedron abcd's faces that p lies outside of.
TetrahedronClosest closestPointOnTetrahedron(const Vector3& p, const Vector3& a,
                                             const Vector3& b, const Vector3& c,
                                             const Vector3& d, SubSimplexClosest& out);

// The simplex of a GJK query: up to four points w of the Minkowski difference A − B with
// the points p on A and q on B they came from, and the cached closest points to the origin.
class SimplexSolver {
public:
    static constexpr u32 MaxVertices = 4;

    void reset();
    // Appends (w, p, q) and remembers w as the last one added.
    void addVertex(const Vector3& w, const Vector3& p, const Vector3& q);
    // True when w equals a vertex held or the last one added.
    bool containsPoint(const Vector3& w) const;
    // Recomputes the closest points when the simplex changed, dropping the vertices that do
    // not span them; returns whether they are valid.
    bool updateClosestPoints();
    void reduceVertices(bool usedA, bool usedB, bool usedC, bool usedD);
    void removeVertex(u32 index);

    u32 getVertexCount() const { return vertexCount; }
    const Vector3& getClosestVector() const { return closestVector; }
    const Vector3& getClosestPointA() const { return closestPointA; }
    const Vector3& getClosestPointB() const { return closestPointB; }

private:
    bool updateSegment();
    bool updateTriangle();
    bool updateTetrahedron();
    // Closest points as the weighted sums of the first count vertices' p and q.
    void combine(const f32* weights, u32 count);

    u32 vertexCount = 0;
    Vector3 w[MaxVertices]{};
    Vector3 p[MaxVertices]{};
    Vector3 q[MaxVertices]{};
    Vector3 closestPointA{};
    Vector3 closestPointB{};
    Vector3 closestVector{};
    Vector3 lastAdded{};
    bool valid = false;
    bool needsUpdate = true;
};
