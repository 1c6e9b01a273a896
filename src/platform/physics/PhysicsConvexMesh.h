#pragma once

#include "platform/physics/ConvexMassProperties.h"
#include "platform/physics/PhysicsReferenceCount.h"
#include "platform/physics/PhysicsTypes.h"

#include <memory>

// A cooked convex mesh: the hull's vertices and faces with its mass properties at
// density 1. Shared by every shape that uses it; the SDK creates and releases it.
class PhysicsConvexMesh : public PhysicsReferenceCount {
public:
    // Null when the stream holds no cooked convex mesh.
    static std::unique_ptr<PhysicsConvexMesh> create(const IPhysicsStream& stream);

    const ConvexHullMesh& getHull() const { return hull; }
    const ConvexMassProperties& getMassProperties() const { return mass; }

private:
    PhysicsConvexMesh() = default;

    ConvexHullMesh hull;
    ConvexMassProperties mass;
};
