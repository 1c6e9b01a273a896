#pragma once

#include "platform/physics/PhysicsTypes.h"

#include <memory>
#include <vector>

class PhysicsConvexMesh;
class PhysicsHeightField;
class PhysicsScene;
class PhysicsTriangleMesh;

// The physics layer's root: owns the message stream hook and, while alive, routes every
// allocation of the simulation through the optional allocator (Bullet's hook is process
// wide, so at most one SDK exists at a time).
class PhysicsSdk {
public:
    // Null when an SDK exists already or the allocator cannot supply memory.
    static PhysicsSdk* create(IPhysicsOutputStream* stream, IPhysicsAllocator* allocator);
    void release();

    void setParameter(u32 parameter, f32 value);
    f32 getParameter(u32 parameter) const;

    PhysicsScene* createScene(const PhysicsSceneDesc& desc);
    void releaseScene(PhysicsScene* scene);

    // Meshes from cooked streams (PhysicsCooking) and height fields: null (and an
    // invalid-parameter message) for what they cannot be made from. A release while a
    // shape still uses it is refused with an invalid-operation message; the SDK's own
    // release frees whatever is left.
    PhysicsTriangleMesh* createTriangleMesh(const IPhysicsStream& stream);
    bool releaseTriangleMesh(PhysicsTriangleMesh* mesh);
    PhysicsConvexMesh* createConvexMesh(const IPhysicsStream& stream);
    bool releaseConvexMesh(PhysicsConvexMesh* mesh);
    PhysicsHeightField* createHeightField(const HeightFieldDesc& desc);
    bool releaseHeightField(PhysicsHeightField* field);
    u32 getNbTriangleMeshes() const { return static_cast<u32>(triangleMeshes.size()); }
    u32 getNbConvexMeshes() const { return static_cast<u32>(convexMeshes.size()); }
    u32 getNbHeightFields() const { return static_cast<u32>(heightFields.size()); }

    IPhysicsOutputStream* getOutputStream() const { return stream; }
    static const char* getDriverName() { return "Bullet Physics"; }
    static void getVersion(u32& major, u32& minor, u32& patch);

private:
    PhysicsSdk(IPhysicsOutputStream* stream, IPhysicsAllocator* allocator);
    ~PhysicsSdk();
    template <typename Item>
    Item* keep(std::vector<std::unique_ptr<Item>>& list, std::unique_ptr<Item> item,
               const char* what);
    template <typename Item>
    bool drop(std::vector<std::unique_ptr<Item>>& list, Item* item, const char* what);

    IPhysicsOutputStream* stream;
    IPhysicsAllocator* allocator;
    f32 parameters[PhysicsParameterCount] = {};
    std::vector<std::unique_ptr<PhysicsTriangleMesh>> triangleMeshes;
    std::vector<std::unique_ptr<PhysicsConvexMesh>> convexMeshes;
    std::vector<std::unique_ptr<PhysicsHeightField>> heightFields;
};
