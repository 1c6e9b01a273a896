/*
 * Clips a set of polygons by planes and covers the hole this leaves. Each clip rebuilds the
 * polygon list: polygons are kept whole, cut or dropped, and a cut one hands on the edge it leaves
 * on the plane. closeCut then chains those edges end to end into one new polygon. Because
 * neighbouring polygons compute shared points separately, ends are matched by tolerance, not by
 * exact equality.
 */
#include "base/geometry/ConvexBody.h"

#include "base/geometry/BoundingAxisAlignedBox.h"
#include "base/util/PlaneMath.h"
#include "base/util/VectorMath.h"

#include <cmath>

namespace {

constexpr f32 pointTolerance = 0.001f;

Vector3 normalOf(const Plane& p) {
    return {p.nx, p.ny, p.nz};
}

bool isOutside(const Plane& plane, const Vector3& p) {
    return dotProduct(normalOf(plane), p) + plane.d > 0.0f;
}

// Where the edge from `from` towards `to` crosses the plane.
bool crossPlane(const Vector3& from, const Vector3& to, const Plane& plane, Vector3& out) {
    // Callers pass the outer end as from, whichever way they walk the edge, so two polygons
    // sharing it do the same arithmetic and obtain matching points.
    Vector3 direction = to - from;
    normalizeVector3(direction);
    return intersectRayPlane(from, direction, out, plane);
}

Plane planeThrough(const Vector3& normal, const Vector3& point) {
    return {normal.x, normal.y, normal.z, -dotProduct(normal, point)};
}

} // namespace

bool pointsEqualWithin(const Vector3& a, const Vector3& b, f32 tolerance) {
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance &&
           std::fabs(a.z - b.z) < tolerance;
}

bool ConvexBody::PointLess::operator()(const Vector3& a, const Vector3& b) const {
    // This exact order only sorts the edges; lookups scan with a tolerance, since nearly equal
    // points may sort far apart.
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

void ConvexBody::defineFromQuads(std::vector<Vector3> points) {
    clear();
    for (size_t i = 0; i + 4 <= points.size(); i += 4) {
        auto polygon = std::make_unique<ConvexPolygon>();
        polygon->vertices.assign(points.begin() + i, points.begin() + i + 4);
        polygons.push_back(std::move(polygon));
    }
}

void ConvexBody::clipByPlane(const Plane& plane) {
    std::vector<std::unique_ptr<ConvexPolygon>> old;
    old.swap(polygons);
    EdgeCollection edges;
    for (std::unique_ptr<ConvexPolygon>& polygon : old)
        clipPolygon(std::move(polygon), plane, edges);
    closeCut(plane, edges);
}

void ConvexBody::clipPolygon(std::unique_ptr<ConvexPolygon> polygon, const Plane& plane,
                             EdgeCollection& edges) {
    const std::vector<Vector3>& v = polygon->vertices;
    const size_t n = v.size();
    if (n < 3) return;
    std::vector<bool> outside(n);
    bool anyOutside = false;
    for (size_t i = 0; i < n; ++i)
        anyOutside |= outside[i] = isOutside(plane, v[i]);
    if (!anyOutside) {
        polygons.push_back(std::move(polygon));
        return;
    }
    auto clipped = std::make_unique<ConvexPolygon>();
    std::vector<Vector3> crossings;
    // Each edge adds what remains of it: its far end, the crossing, or both when it comes back
    // inside. A square with only v[0] outside yields hit, v[1], v[2], v[3], hit, so five vertices.
    for (size_t i = 0; i < n; ++i) {
        const size_t next = (i + 1) % n;
        Vector3 hit;
        if (!outside[i] && !outside[next]) {
            clipped->vertices.push_back(v[next]);
        } else if (!outside[i]) {
            if (crossPlane(v[next], v[i], plane, hit)) {
                clipped->vertices.push_back(hit);
                crossings.push_back(hit);
            }
        } else if (!outside[next]) {
            if (crossPlane(v[i], v[next], plane, hit)) {
                clipped->vertices.push_back(hit);
                crossings.push_back(hit);
            }
            clipped->vertices.push_back(v[next]);
        }
    }
    if (clipped->vertices.size() >= 3) polygons.push_back(std::move(clipped));
    // An outline cut through has one exit and one entry, and only such a pair forms an edge.
    if (crossings.size() == 2) edges.emplace(crossings[0], crossings[1]);
}

void ConvexBody::closeCut(const Plane& plane, EdgeCollection& edges) {
    if (edges.size() < 3) return;
    // Copied, because erasing the entry would leave references into it dangling.
    const Vector3 first = edges.begin()->first;
    const Vector3 second = edges.begin()->second;
    edges.erase(edges.begin());
    Vector3 next;
    if (!findAndEraseEdge(second, edges, next)) return;
    auto closing = std::make_unique<ConvexPolygon>();
    Vector3 current;
    // The sign tells which way the three points wind; the list is reversed where needed so that
    // the new polygon runs counterclockwise around the plane normal. For normal +z, the points (0,
    // 0), (1, 0), (1, 1) give turn.z = -1 and keep their order.
    const Vector3 turn = crossProduct(first - second, next - second);
    if (dotProduct(normalOf(plane), turn) > 0.0f) {
        closing->vertices = {next, second, first};
        current = first;
    } else {
        closing->vertices = {first, second, next};
        current = next;
    }
    // The edge back to the start closes the loop; its far end is already the first vertex.
    while (!edges.empty() && findAndEraseEdge(current, edges, next) && !edges.empty()) {
        // With edges AB, BC, CD and DA the polygon starts as A, B, C; D is added here, and DA ends
        // the loop.
        closing->vertices.push_back(next);
        current = next;
    }
    polygons.push_back(std::move(closing));
}

void ConvexBody::clipByBox(const BoundingAxisAlignedBox& box) {
    // The normals point outwards, as clipByPlane removes the positive side; max lies on the three
    // upper faces and min on the three lower ones.
    clipByPlane(planeThrough({0.0f, 0.0f, 1.0f}, box.max));
    clipByPlane(planeThrough({0.0f, 0.0f, -1.0f}, box.min));
    clipByPlane(planeThrough({1.0f, 0.0f, 0.0f}, box.max));
    clipByPlane(planeThrough({-1.0f, 0.0f, 0.0f}, box.min));
    clipByPlane(planeThrough({0.0f, 1.0f, 0.0f}, box.max));
    clipByPlane(planeThrough({0.0f, -1.0f, 0.0f}, box.min));
}

void ConvexBody::collectPoints(std::vector<Vector3>& out) const {
    out.reserve(out.size() + 3 * polygons.size());
    for (const std::unique_ptr<ConvexPolygon>& polygon : polygons) {
        for (const Vector3& p : polygon->vertices) {
            bool known = false;
            for (const Vector3& q : out)
                known = known || pointsEqualWithin(p, q, pointTolerance);
            if (!known) out.push_back(p);
        }
    }
}

bool ConvexBody::findAndEraseEdge(const Vector3& v, EdgeCollection& edges, Vector3& next) {
    for (auto it = edges.begin(); it != edges.end(); ++it) {
        // Edges carry no reliable direction, so either end may match.
        if (pointsEqualWithin(it->first, v, pointTolerance)) {
            next = it->second;
        } else if (pointsEqualWithin(it->second, v, pointTolerance)) {
            next = it->first;
        } else {
            continue;
        }
        edges.erase(it);
        return true;
    }
    return false;
}
