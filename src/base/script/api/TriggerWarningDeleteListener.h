#pragma once

#include "base/scene/Node.h"

// The one delete listener that addTrigger puts on trigger nodes: a node deleted while it
// still has a trigger callback logs a warning naming it, and its callback is dropped.
class TriggerWarningDeleteListener : public Node::DeleteListener {
public:
    static TriggerWarningDeleteListener& getInstance();

    void onNodeDeleted(Node* node) override;
};
