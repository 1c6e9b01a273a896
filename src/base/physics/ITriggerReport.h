#pragma once

#include "base/util/Types.h"

class Node;

enum TriggerStatus : u32 {
    TriggerEnter = 1,
    TriggerLeave = 2,
    TriggerStay = 4,
};

// Told by the physics step, on the main thread, when a shape enters, leaves or stays in a
// trigger. otherNode and otherShapeNode may be null; index is -1 for ordinary bodies.
class ITriggerReport {
public:
    virtual ~ITriggerReport() = default;
    virtual bool onTrigger(Node* triggerNode, Node* otherNode, Node* otherShapeNode, u32 status,
                           i32 index) = 0;
};
