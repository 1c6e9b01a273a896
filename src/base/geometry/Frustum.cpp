/*
 * Extracts six inward-facing planes from a view-projection matrix, passes point, sphere and box
 * queries to the shared plane tests, and builds the volume that a frustum covers while it moves
 * along a vector. For that volume, SweptVolumeBuilder first derives the eight corners from the
 * planes and marks the faces that move with the sweep. It then walks sweepSteps, adding a plane
 * and a quad for each face and for each edge between a moved and an unmoved face, unless that edge
 * runs along the sweep. The planes must be set beforehand, as the corners come from them.
 */
#include "base/geometry/Frustum.h"

#include "base/geometry/NPlaneFrustum.h"
#include "base/util/PlaneMath.h"
#include "base/util/ReciprocalSqrt.h"
#include "base/util/VectorMath.h"

namespace {

// sweepSteps has 18 entries, six faces and twelve edges, and each adds at most one plane, so
// append stays within 20.
constexpr u32 sweptPlaneCapacity = 20;

// Corners are numbered left-top, left-bottom, right-top, right-bottom on the near plane
// (0-3), then the same on the far plane (4-7).
struct FaceCorners {
    Frustum::PlaneIndex plane;
    u32 corners[4];
};

// Rows must keep the order of PlaneIndex, since addFace and findSharedEdge index the table by it.
// Corners run around each face, so that they form a quad that does not cross itself.
constexpr FaceCorners faceCorners[6] = {
    {Frustum::Right, {2, 3, 7, 6}}, {Frustum::Left, {0, 1, 5, 4}}, {Frustum::Bottom, {1, 3, 7, 5}},
    {Frustum::Top, {0, 2, 6, 4}},   {Frustum::Far, {4, 6, 7, 5}},  {Frustum::Near, {0, 2, 3, 1}},
};

// What the swept volume appends, in order: a face, or the edge two faces share.
struct SweepStep {
    Frustum::PlaneIndex face;
    Frustum::PlaneIndex other; // equal to face for a face step
};

// Opposite faces are not paired: they have no common corner, and findSharedEdge would leave its
// results unset.
constexpr SweepStep sweepSteps[] = {
    {Frustum::Near, Frustum::Near},   {Frustum::Near, Frustum::Top},
    {Frustum::Near, Frustum::Bottom}, {Frustum::Near, Frustum::Left},
    {Frustum::Near, Frustum::Right},  {Frustum::Far, Frustum::Far},
    {Frustum::Far, Frustum::Top},     {Frustum::Far, Frustum::Bottom},
    {Frustum::Far, Frustum::Left},    {Frustum::Far, Frustum::Right},
    {Frustum::Left, Frustum::Left},   {Frustum::Right, Frustum::Right},
    {Frustum::Top, Frustum::Top},     {Frustum::Bottom, Frustum::Bottom},
    {Frustum::Left, Frustum::Top},    {Frustum::Left, Frustum::Bottom},
    {Frustum::Right, Frustum::Top},   {Frustum::Right, Frustum::Bottom},
};

Vector3 normalOf(const Plane& p) {
    return {p.nx, p.ny, p.nz};
}

// Adds a signed matrix row to the w row, with each row's elements four apart. The identity matrix
// with row 0 and sign 1 gives (1, 0, 0, 1), which is x + 1 >= 0, the left side.
Plane planeFromRow(const Matrix4& m, u32 row, f32 sign) {
    return {m[3] + sign * m[row], m[7] + sign * m[4 + row], m[11] + sign * m[8 + row],
            m[15] + sign * m[12 + row]};
}

// d is scaled along with the normal, so the plane stays where it was and its equation yields a
// distance that can be compared with a radius.
void normalizePlane(Plane& p) {
    const f32 scale = fastReciprocalSqrt(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz);
    p = {p.nx * scale, p.ny * scale, p.nz * scale, p.d * scale};
}

// The two corners that faces a and b share, in the order of a's quad.
void findSharedEdge(u32 a, u32 b, u32& first, u32& second) {
    u32 found = 0;
    for (u32 ca : faceCorners[a].corners) {
        for (u32 cb : faceCorners[b].corners) {
            if (ca != cb) continue;
            (found++ == 0 ? first : second) = ca;
        }
    }
}

class SweptVolumeBuilder {
public:
    SweptVolumeBuilder(const Frustum& frustum, NPlaneFrustum& out, const Vector3& sweep)
        : frustum(frustum), out(out), sweep(sweep) {
        computeCorners();
        // Normals point inwards, so a product of zero or less means that the sweep leaves through
        // the face or runs along it. A zero sweep marks all six faces, no edge qualifies, and the
        // volume is the frustum itself.
        for (u32 i = 0; i < 6; ++i)
            moved[i] = dotProduct(normalOf(frustum.planes[i]), sweep) <= 0.0f;
    }

    void build() {
        // append writes by index, so the entries must exist before the first step.
        out.planes.assign(sweptPlaneCapacity, Plane{0.0f, 1.0f, 0.0f, 0.0f});
        out.planeCount = 0;
        for (const SweepStep& step : sweepSteps) {
            if (step.face == step.other)
                addFace(step.face);
            else if (moved[step.face] != moved[step.other])
                addSilhouetteEdge(step.face, step.other);
        }
    }

private:
    void computeCorners() {
        const Plane* p = frustum.planes;
        const Frustum::PlaneIndex sides[4][2] = {{Frustum::Left, Frustum::Top},
                                                 {Frustum::Left, Frustum::Bottom},
                                                 {Frustum::Right, Frustum::Top},
                                                 {Frustum::Right, Frustum::Bottom}};
        Vector3 centreSum{0.0f, 0.0f, 0.0f};
        for (u32 i = 0; i < 4; ++i) {
            Vector3 point, direction;
            // Two neighbouring side planes meet in a line, which the near and far planes cut at
            // corners i and i + 4. The order of sides therefore has to match the corner numbering.
            intersectPlanes(p[sides[i][0]], p[sides[i][1]], point, direction);
            corners[i] = corners[i + 4] = point;
            intersectRayPlane(point, direction, corners[i], p[Frustum::Near]);
            intersectRayPlane(point, direction, corners[i + 4], p[Frustum::Far]);
            centreSum = centreSum + corners[i] + corners[i + 4];
        }
        // The mean of the corners of both the frustum and its moved copy, a point within the hull
        // by which edge planes are oriented.
        inside = centreSum * 0.125f + sweep * 0.5f;
    }

    Vector3 corner(u32 index, bool isMoved) const {
        return isMoved ? corners[index] + sweep : corners[index];
    }

    void append(const Plane& plane, const Vector3 (&quad)[4]) {
        out.planes[out.planeCount++] = plane;
        out.addQuad(quad[0], quad[1], quad[2], quad[3]);
    }

    void addFace(u32 face) {
        const bool isMoved = moved[face];
        Plane plane = frustum.planes[face];
        // Moves the plane by the sweep. With normal (0, 0, 1), d = -1 and sweep (0, 0, -5), d
        // becomes 4, so the limit z >= 1 turns into z >= -4.
        if (isMoved) plane.d -= dotProduct(normalOf(plane), sweep);
        const u32* c = faceCorners[face].corners;
        const Vector3 quad[4] = {corner(c[0], isMoved), corner(c[1], isMoved),
                                 corner(c[2], isMoved), corner(c[3], isMoved)};
        append(plane, quad);
    }

    void addSilhouetteEdge(u32 a, u32 b) {
        u32 first = 0, second = 0;
        findSharedEdge(a, b, first, second);
        // The edge and its moved copy span a parallelogram that closes the gap between the face
        // left behind and the one moved.
        const Vector3 quad[4] = {corners[first], corners[second], corner(second, true),
                                 corner(first, true)};
        Plane plane;
        computePlaneFromPoints(quad[0], quad[1], plane, quad[2]);
        // An edge along the sweep spans no plane; the faces next to it bound the volume.
        if (lengthSquared(normalOf(plane)) < 0.5f) return;
        // The winding of the quad depends on the edge and the sweep, so the normal may point
        // either way; it is turned towards the inside point.
        if (dotProduct(normalOf(plane), inside) + plane.d < 0.0f)
            plane = {-plane.nx, -plane.ny, -plane.nz, -plane.d};
        append(plane, quad);
    }

    const Frustum& frustum;
    NPlaneFrustum& out;
    const Vector3 sweep;
    Vector3 corners[8];
    Vector3 inside;
    bool moved[6];
};

} // namespace

void Frustum::setFromMatrix(const Matrix4& m) {
    planes[Right] = planeFromRow(m, 0, -1.0f);
    planes[Left] = planeFromRow(m, 0, 1.0f);
    planes[Bottom] = planeFromRow(m, 1, 1.0f);
    planes[Top] = planeFromRow(m, 1, -1.0f);
    planes[Far] = planeFromRow(m, 2, -1.0f);
    planes[Near] = planeFromRow(m, 2, 1.0f);
    for (Plane& p : planes)
        normalizePlane(p);
}

bool Frustum::containsPoint(const Vector3& point) const {
    return planesContainPoint(planes, 6, point);
}

bool Frustum::intersectsSphere(const Vector3& centre, f32 radius) const {
    return planesIntersectSphere(planes, 6, centre, radius);
}

bool Frustum::intersectsBox(const Vector3& centre, const Vector3& halfExtents) const {
    return planesIntersectBox(planes, 6, centre, halfExtents);
}

void Frustum::buildSweptVolume(NPlaneFrustum& out, const Vector3& sweep) const {
    SweptVolumeBuilder(*this, out, sweep).build();
}
