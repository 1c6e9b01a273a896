#pragma once

#include "base/geometry/ConvexPolygon.h"

#include <map>
#include <memory>
#include <vector>

class BoundingAxisAlignedBox;

// True when a and b differ by strictly less than tolerance on every axis.
bool pointsEqualWithin(const Vector3& a, const Vector3& b, f32 tolerance);

// A convex body as a set of convex polygons, clipped by planes and boxes to find the region
// that shadow receivers and casters occupy. It owns its polygons.
class ConvexBody {
public:
    struct PointLess {
        bool operator()(const Vector3& a, const Vector3& b) const;
    };
    // Edges (first, second) left by the cut polygons of one clip, keyed by the first point.
    using EdgeCollection = std::multimap<Vector3, Vector3, PointLess>;

    // One polygon from each group of four points; a remainder of one to three is ignored.
    void defineFromQuads(std::vector<Vector3> points);
    // Cuts away the part where n·p + d > 0 and closes the cut with a new polygon.
    void clipByPlane(const Plane& plane);
    // Keeps the part inside the box.
    void clipByBox(const BoundingAxisAlignedBox& box);
    // Appends every vertex not already in out (within 0.001).
    void collectPoints(std::vector<Vector3>& out) const;
    void clear() { polygons.clear(); }

    // Erases the first edge with an end at v (within 0.001); next is its other end.
    static bool findAndEraseEdge(const Vector3& v, EdgeCollection& edges, Vector3& next);

    std::vector<std::unique_ptr<ConvexPolygon>> polygons;

private:
    void clipPolygon(std::unique_ptr<ConvexPolygon> polygon, const Plane& plane,
                     EdgeCollection& edges);
    void closeCut(const Plane& plane, EdgeCollection& edges);
};
