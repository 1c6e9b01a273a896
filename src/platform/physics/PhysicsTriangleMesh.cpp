/*
 * Reads a cooked mesh from a stream and builds Bullet's collision data over it. The Bullet objects
 * point into the mesh's own vectors and at each other, so the vectors must not change after build.
 */
#include "platform/physics/PhysicsTriangleMesh.h"

#include "platform/physics/PhysicsCooking.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>

std::unique_ptr<PhysicsTriangleMesh> PhysicsTriangleMesh::create(const IPhysicsStream& stream) {
    std::unique_ptr<PhysicsTriangleMesh> mesh(new PhysicsTriangleMesh);
    if (!PhysicsCooking::readHead(stream, PhysicsCooking::TriangleMeshTag) ||
        !PhysicsCooking::readPoints(stream, mesh->vertices) ||
        !PhysicsCooking::readIndices(stream, mesh->getVertexCount(), mesh->indices) ||
        mesh->indices.empty())
        return nullptr;
    mesh->build();
    return mesh;
}

// Defined here because the header only forward-declares the Bullet types. Members go in reverse
// order, so the shape dies before the array it reads.
PhysicsTriangleMesh::~PhysicsTriangleMesh() = default;

void PhysicsTriangleMesh::build() {
    array = std::make_unique<btTriangleIndexVertexArray>(
        static_cast<int>(getTriangleCount()), reinterpret_cast<int*>(indices.data()),
        static_cast<int>(3 * sizeof(u32)), static_cast<int>(vertices.size()), &vertices[0].x,
        static_cast<int>(sizeof(Vector3)));
    shape = std::make_unique<btBvhTriangleMeshShape>(array.get(), true);
    edges = std::make_unique<btTriangleInfoMap>();
    // This also stores the map's address in the shape, so the map must stay alive while the shape
    // is used.
    btGenerateInternalEdgeInfo(shape.get(), edges.get());
    shape->setUserPointer(this);
    edgeObject.setCollisionShape(shape.get());
}
