#pragma once

#include "platform/physics/PhysicsTypes.h"

class PhysicsScene;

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

    IPhysicsOutputStream* getOutputStream() const { return stream; }
    static const char* getDriverName() { return "Bullet Physics"; }
    static void getVersion(u32& major, u32& minor, u32& patch);

private:
    PhysicsSdk(IPhysicsOutputStream* stream, IPhysicsAllocator* allocator);
    ~PhysicsSdk();

    IPhysicsOutputStream* stream;
    IPhysicsAllocator* allocator;
    f32 parameters[PhysicsParameterCount] = {};
};
