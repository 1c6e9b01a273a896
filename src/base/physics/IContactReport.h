#pragma once

#include "base/util/MathTypes.h"

class Node;

enum ContactFlags : u32 {
    ContactStartTouch = 1,
    ContactEndTouch = 2,
    ContactTouching = 4,
};

// Told by the physics step, on the main thread, about contacts between two bodies that
// asked for contact reports. The forces are the sums over the contact's points.
class IContactReport {
public:
    virtual ~IContactReport() = default;
    virtual void onContact(Node* nodeA, Node* nodeB, u32 flags, const Vector3& unused,
                           const Vector3& normalForce, const Vector3& frictionForce) = 0;
};
