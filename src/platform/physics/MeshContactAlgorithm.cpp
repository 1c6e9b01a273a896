#include "platform/physics/MeshContactAlgorithm.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btPolyhedralConvexShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletCollision/NarrowPhaseCollision/btPolyhedralContactClipping.h>

#include <vector>

namespace {
// Takes every point the triangles give, made by Bullet's own result into a manifold of
// its own, with the contact callback that names shapes and smooths mesh edges.
class GatheringResult : public btManifoldResult {
public:
    GatheringResult(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                    btScalar closestPointDistance)
        : btManifoldResult(body0, body1) {
        m_closestPointDistanceThreshold = closestPointDistance;
    }

    void addContactPoint(const btVector3& normal, const btVector3& point, btScalar depth) override {
        btPersistentManifold* const target = m_manifoldPtr;
        btPersistentManifold single(target->getBody0(), target->getBody1(), 0,
                                    target->getContactBreakingThreshold(),
                                    target->getContactProcessingThreshold());
        m_manifoldPtr = &single;
        btManifoldResult::addContactPoint(normal, point, depth);
        m_manifoldPtr = target;
        if (single.getNumContacts() == 1) points.push_back(single.getContactPoint(0));
    }

    std::vector<btManifoldPoint> points;
};

// Clips each triangle near the hull against the hull, as Bullet does for a hull and a
// triangle that touch, but always along the triangle's normal turned towards the hull.
class TriangleClipper : public btTriangleCallback {
public:
    TriangleClipper(const btCollisionObjectWrapper& hull, const btConvexPolyhedron& faces,
                    const btCollisionObjectWrapper& mesh, GatheringResult& result, btScalar reach)
        : hull(hull), faces(faces), mesh(mesh), result(result), reach(reach) {}

    void processTriangle(btVector3* corners, int part, int index) override {
        const btTransform& meshPose = mesh.getWorldTransform();
        btVertexArray world, clipped;
        for (int i = 0; i < 3; ++i)
            world.push_back(meshPose * corners[i]);
        btVector3 normal = (world[1] - world[0]).cross(world[2] - world[0]);
        if (normal.length2() < 1e-12f) return;
        normal.normalize();
        if (normal.dot(hull.getWorldTransform().getOrigin() - world[0]) < 0.0f) normal = -normal;
        btTriangleShape triangle(corners[0], corners[1], corners[2]);
        const btCollisionObjectWrapper side(&mesh, &triangle, mesh.getCollisionObject(), meshPose,
                                            part, index);
        result.setBody0Wrap(&hull);
        result.setBody1Wrap(&side);
        result.setShapeIdentifiersB(part, index);
        btPolyhedralContactClipping::clipFaceAgainstHull(normal, faces, hull.getWorldTransform(),
                                                         world, clipped, -BT_LARGE_FLOAT, reach,
                                                         result);
        result.setBody1Wrap(&mesh);
    }

private:
    const btCollisionObjectWrapper& hull;
    const btConvexPolyhedron& faces;
    const btCollisionObjectWrapper& mesh;
    GatheringResult& result;
    btScalar reach;
};

btScalar area(const btVector3& a, const btVector3& b, const btVector3& c) {
    return (b - a).cross(c - a).length();
}

size_t farthest(const std::vector<btManifoldPoint>& points, auto measure) {
    size_t best = 0;
    btScalar most = -1.0f;
    for (size_t i = 0; i < points.size(); ++i) {
        const btScalar value = measure(points[i].m_positionWorldOnB);
        if (value > most) {
            most = value;
            best = i;
        }
    }
    return best;
}

// By place alone, so that a body at rest keeps the same points: the point farthest from
// their centre, the one farthest from it, the one spanning the largest triangle with both,
// and the one that adds most area outside that triangle.
std::vector<btManifoldPoint> choosePoints(const std::vector<btManifoldPoint>& points) {
    if (points.size() <= 4) return points;
    btVector3 center(0.0f, 0.0f, 0.0f);
    for (const btManifoldPoint& point : points)
        center += point.m_positionWorldOnB;
    center /= static_cast<btScalar>(points.size());
    const btManifoldPoint& first =
        points[farthest(points, [&](const btVector3& p) { return (p - center).length2(); })];
    const btVector3 p0 = first.m_positionWorldOnB;
    const btVector3 p1 =
        points[farthest(points, [&](const btVector3& p) { return (p - p0).length2(); })].m_positionWorldOnB;
    const btVector3 p2 =
        points[farthest(points, [&](const btVector3& p) { return area(p0, p1, p); })].m_positionWorldOnB;
    const size_t third = farthest(points, [&](const btVector3& p) {
        return area(p0, p1, p) + area(p1, p2, p) + area(p2, p0, p);
    });
    std::vector<btManifoldPoint> chosen = {first};
    for (const btVector3& corner : {p1, p2, points[third].m_positionWorldOnB})
        for (const btManifoldPoint& point : points)
            if (point.m_positionWorldOnB == corner) {
                chosen.push_back(point);
                break;
            }
    return chosen;
}

// Farther than this the two sides of a held point have slid apart: the point is made anew.
constexpr btScalar HoldReach = 0.01f;

// Whether a point of the last step still holds where it was made: the body rests on it.
bool holds(const btManifoldPoint& point) {
    if ((point.m_contactPointFlags & BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED) == 0)
        return false;
    const btVector3 gap = point.getPositionWorldOnA() - point.getPositionWorldOnB();
    const btVector3 drift = gap - point.m_normalWorldOnB * point.m_normalWorldOnB.dot(gap);
    return drift.length2() < HoldReach * HoldReach;
}

// The chosen points replace what the manifold held: a point that is still there keeps its
// impulses, and where the body rests on it, the place it was made, so that friction can
// hold the body there; one that is not is dropped.
void keepChosen(btPersistentManifold& manifold, const std::vector<btManifoldPoint>& chosen) {
    std::vector<bool> stays(manifold.getNumContacts(), false);
    for (const btManifoldPoint& point : chosen) {
        const int entry = manifold.getCacheEntry(point);
        if (entry >= 0) stays[entry] = true;
    }
    for (int p = manifold.getNumContacts() - 1; p >= 0; --p)
        if (!stays[p]) manifold.removeContactPoint(p);
    for (const btManifoldPoint& point : chosen) {
        const int entry = manifold.getCacheEntry(point);
        if (entry < 0)
            manifold.addManifoldPoint(point);
        else if (!holds(manifold.getContactPoint(entry)))
            manifold.replaceContactPoint(point, entry);
    }
}
} // namespace

void MeshContactAlgorithm::processCollision(const btCollisionObjectWrapper* body0,
                                            const btCollisionObjectWrapper* body1,
                                            const btDispatcherInfo& info,
                                            btManifoldResult* result) {
    btManifoldArray manifolds;
    getAllContactManifolds(manifolds);
    if (manifolds.size() == 0) return;
    btPersistentManifold& manifold = *manifolds[0];
    const btCollisionObjectWrapper* hull = swapped ? body1 : body0;
    const btCollisionObjectWrapper* mesh = swapped ? body0 : body1;
    GatheringResult gathering(hull, mesh, result->m_closestPointDistanceThreshold);
    gathering.setPersistentManifold(&manifold);
    const auto* convex = static_cast<const btConvexShape*>(hull->getCollisionShape());
    const btConvexPolyhedron* faces =
        convex->isPolyhedral()
            ? static_cast<const btPolyhedralConvexShape*>(convex)->getConvexPolyhedron()
            : nullptr;
    if (faces != nullptr) {
        const btScalar reach = manifold.getContactBreakingThreshold();
        btVector3 low, high;
        convex->getAabb(mesh->getWorldTransform().inverse() * hull->getWorldTransform(), low, high);
        const btVector3 margin(reach, reach, reach);
        TriangleClipper clipper(*hull, *faces, *mesh, gathering, reach);
        static_cast<const btConcaveShape*>(mesh->getCollisionShape())
            ->processAllTriangles(&clipper, low - margin, high + margin);
    } else {
        btConvexConcaveCollisionAlgorithm::processCollision(body0, body1, info, &gathering);
    }
    manifold.refreshContactPoints(manifold.getBody0()->getWorldTransform(),
                                  manifold.getBody1()->getWorldTransform());
    result->setPersistentManifold(&manifold);
    keepChosen(manifold, choosePoints(gathering.points));
}

btCollisionAlgorithm* MeshContactAlgorithm::CreateFunc::CreateCollisionAlgorithm(
    btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* body0,
    const btCollisionObjectWrapper* body1) {
    void* const memory = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(MeshContactAlgorithm));
    return new (memory) MeshContactAlgorithm(ci, body0, body1, m_swapped);
}
