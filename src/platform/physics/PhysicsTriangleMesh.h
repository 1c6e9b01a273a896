#pragma once

#include "platform/physics/PhysicsReferenceCount.h"
#include "platform/physics/PhysicsTypes.h"

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>

#include <memory>
#include <vector>

class btBvhTriangleMeshShape;
class btTriangleIndexVertexArray;
struct btTriangleInfoMap;

// A cooked triangle mesh: Bullet's bounding-volume tree over its triangles with the
// angles of the edges two triangles share, so that bodies sliding over such an edge are
// not bumped by it. Shared by every shape that uses it; the SDK creates and releases it.
class PhysicsTriangleMesh : public PhysicsReferenceCount {
public:
    // Null when the stream holds no cooked triangle mesh.
    static std::unique_ptr<PhysicsTriangleMesh> create(const IPhysicsStream& stream);
    ~PhysicsTriangleMesh();
    PhysicsTriangleMesh(const PhysicsTriangleMesh&) = delete;
    PhysicsTriangleMesh& operator=(const PhysicsTriangleMesh&) = delete;

    u32 getVertexCount() const { return static_cast<u32>(vertices.size()); }
    u32 getTriangleCount() const { return static_cast<u32>(indices.size() / 3); }
    const std::vector<Vector3>& getVertices() const { return vertices; }
    const std::vector<u32>& getIndices() const { return indices; }

    btBvhTriangleMeshShape& getShape() const { return *shape; }
    // A stand-in object holding the mesh shape, for Bullet's edge correction of contacts
    // on meshes that sit inside a compound.
    const btCollisionObject& getEdgeObject() const { return edgeObject; }

private:
    PhysicsTriangleMesh() = default;
    void build();

    std::vector<Vector3> vertices;
    std::vector<u32> indices;
    std::unique_ptr<btTriangleIndexVertexArray> array;
    std::unique_ptr<btBvhTriangleMeshShape> shape;
    std::unique_ptr<btTriangleInfoMap> edges;
    btCollisionObject edgeObject;
};
