#pragma once

#include "platform/physics/PhysicsJoint.h"

// A joint whose six degrees of freedom are each locked, limited or free, with drives,
// projection and the description read back and written again while it runs.
class PhysicsD6Joint : public PhysicsJoint {
public:
    PhysicsD6Joint(PhysicsScene& scene, const PhysicsD6JointDesc& desc);

    void saveToDesc(PhysicsD6JointDesc& desc) const;
    // Everything but the actors, which stay; a description with non-finite frames is refused.
    void loadFromDesc(const PhysicsD6JointDesc& desc);

    void setDrivePosition(const Vector3& position);
    void setDriveOrientation(const Quaternion& orientation);
    void setDriveLinearVelocity(const Vector3& velocity);
    void setDriveAngularVelocity(const Vector3& velocity);
};
