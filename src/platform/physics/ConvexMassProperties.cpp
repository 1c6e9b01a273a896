/*
 * Builds a triangle mesh of the convex hull of a point set and integrates volume, centre of mass
 * and inertia over it. computeMassProperties relies on the outward winding that computeConvexHull
 * produces, because each triangle adds a signed volume. The sums run in f64 relative to one hull
 * vertex, and the centre is moved back at the end.
 */
#include "platform/physics/ConvexMassProperties.h"

#include <LinearMath/btConvexHullComputer.h>

// The output is cleared first and filled after the last check, so a false result leaves an empty
// mesh.
bool computeConvexHull(const std::vector<Vector3>& points, ConvexHullMesh& out) {
    out = ConvexHullMesh{};
    if (points.size() < 4) return false;
    btConvexHullComputer hull;
    // The stride lets Bullet read the three floats at the start of each Vector3 in place; the two
    // zeros ask for no shrinking.
    hull.compute(&points[0].x, sizeof(Vector3), static_cast<int>(points.size()), 0.0f, 0.0f);
    // A closed solid has at least four faces, so fewer means a flat or thinner set.
    if (hull.faces.size() < 4) return false;
    out.polygons = static_cast<u32>(hull.faces.size());
    // Bullet's hull works on quantised coordinates; the vertices are taken back from the
    // input so volumes stay exact.
    for (int i = 0; i < hull.vertices.size(); ++i)
        out.vertices.push_back(points[hull.original_vertex_index[i]]);
    // Each face is a loop of edges; fan it from its first vertex.
    for (int f = 0; f < hull.faces.size(); ++f) {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const u32 a = static_cast<u32>(first->getSourceVertex());
        const btConvexHullComputer::Edge* edge = first->getNextEdgeOfFace();
        // The loop ends at the edge that returns to the first vertex, so n corners give n - 2
        // triangles: 0, 1, 2, 3 becomes (0, 1, 2) and (0, 2, 3).
        for (; edge->getTargetVertex() != first->getSourceVertex();
             edge = edge->getNextEdgeOfFace())
            out.triangles.insert(out.triangles.end(), {a, static_cast<u32>(edge->getSourceVertex()),
                                                       static_cast<u32>(edge->getTargetVertex())});
    }
    return true;
}

namespace {
struct Point {
    f64 v[3];
};

Point toPoint(const Vector3& v, const Point& origin) {
    return {{v.x - origin.v[0], v.y - origin.v[1], v.z - origin.v[2]}};
}
} // namespace

ConvexMassProperties computeMassProperties(const ConvexHullMesh& hull) {
    ConvexMassProperties result;
    if (hull.vertices.empty()) return result;
    // Tetrahedra from a point of the hull to every face triangle; working relative to it
    // keeps the sums small for hulls far from the origin.
    const Point origin = {{hull.vertices[0].x, hull.vertices[0].y, hull.vertices[0].z}};
    f64 volume = 0.0, first[3] = {}, second[3][3] = {};
    // Written as t + 2 so that an empty list or an incomplete last triangle is not read.
    for (size_t t = 0; t + 2 < hull.triangles.size(); t += 3) {
        const Point p[3] = {toPoint(hull.vertices[hull.triangles[t]], origin),
                            toPoint(hull.vertices[hull.triangles[t + 1]], origin),
                            toPoint(hull.vertices[hull.triangles[t + 2]], origin)};
        // The triple product a · (b × c) is six times the signed volume of the tetrahedron;
        // triangles that touch the origin vertex give 0.
        const f64 det = p[0].v[0] * (p[1].v[1] * p[2].v[2] - p[1].v[2] * p[2].v[1]) -
                        p[0].v[1] * (p[1].v[0] * p[2].v[2] - p[1].v[2] * p[2].v[0]) +
                        p[0].v[2] * (p[1].v[0] * p[2].v[1] - p[1].v[1] * p[2].v[0]);
        volume += det / 6.0;
        for (int i = 0; i < 3; ++i) {
            // The centroid is a quarter of the corner sum, the fourth corner being zero, hence
            // det/6 · 1/4.
            first[i] += det / 24.0 * (p[0].v[i] + p[1].v[i] + p[2].v[i]);
            // ∫ xi·xj over the tetrahedron (0, a, b, c): det/120 · (Σk ak_i·ak_j + Σ_i·Σ_j).
            for (int j = 0; j < 3; ++j) {
                const f64 si = p[0].v[i] + p[1].v[i] + p[2].v[i];
                const f64 sj = p[0].v[j] + p[1].v[j] + p[2].v[j];
                const f64 own =
                    p[0].v[i] * p[0].v[j] + p[1].v[i] * p[1].v[j] + p[2].v[i] * p[2].v[j];
                second[i][j] += det / 120.0 * (own + si * sj);
            }
        }
    }
    // A flat or inward wound mesh keeps the zero result, and the division below never sees a zero
    // volume.
    if (volume <= 0.0) return result;
    f64 com[3];
    for (int i = 0; i < 3; ++i)
        com[i] = first[i] / volume;
    // The parallel axis theorem moves the second moments from the origin vertex to the centre of
    // mass.
    f64 covariance[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            covariance[i][j] = second[i][j] - volume * com[i] * com[j];
    // For a unit cube the covariance diagonal is 1/12, the trace 1/4 and so each moment 1/4 - 1/12
    // = 1/6.
    const f64 trace = covariance[0][0] + covariance[1][1] + covariance[2][2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            result.inertia[i][j] = (i == j ? trace : 0.0) - covariance[i][j];
    result.volume = volume;
    result.centerOfMass = {static_cast<f32>(com[0] + origin.v[0]),
                           static_cast<f32>(com[1] + origin.v[1]),
                           static_cast<f32>(com[2] + origin.v[2])};
    return result;
}
