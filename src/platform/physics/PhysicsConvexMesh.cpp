/*
 * Rebuilds a cooked hull from its stream in the order cookConvexMesh wrote it, then works out the
 * mass properties afresh, since the stream does not carry them.
 */
#include "platform/physics/PhysicsConvexMesh.h"

#include "platform/physics/PhysicsCooking.h"

std::unique_ptr<PhysicsConvexMesh> PhysicsConvexMesh::create(const IPhysicsStream& stream) {
    std::unique_ptr<PhysicsConvexMesh> mesh(new PhysicsConvexMesh);
    ConvexHullMesh& hull = mesh->hull;
    if (!PhysicsCooking::readHead(stream, PhysicsCooking::ConvexMeshTag) ||
        !PhysicsCooking::readPoints(stream, hull.vertices) ||
        hull.vertices.size() > PhysicsCooking::MaxHullVertices ||
        !PhysicsCooking::readIndices(stream, static_cast<u32>(hull.vertices.size()),
                                     hull.triangles))
        return nullptr;
    hull.polygons = stream.readDword();
    mesh->mass = computeMassProperties(hull);
    // Written as a negation so that a NaN volume is refused too.
    if (!(mesh->mass.volume > 0.0)) return nullptr;
    return mesh;
}
