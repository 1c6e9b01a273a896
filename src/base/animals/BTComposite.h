#pragma once

#include "base/animals/BTBehavior.h"

#include <memory>
#include <vector>

class BTScheduler;

// A behaviour with an ordered list of owned children, run by one scheduler. Composites
// do their work when a child finishes, in the completion routine installed as the
// child's observer; their update only keeps them running.
class BTComposite : public BTBehavior {
public:
    explicit BTComposite(BTScheduler& scheduler) : scheduler(scheduler) {}

    // Takes child. Children are added before the tree is started.
    void addChild(BTBehavior* child) { children.emplace_back(child); }
    BTStatus update() override { return BTStatusRunning; }

    u32 getNumChildren() const { return static_cast<u32>(children.size()); }
    BTBehavior* getChild(u32 index) const { return children[index].get(); }

protected:
    // Sets current to the first child and starts it with observer (nothing without one).
    void startFirstChild(const BTObserver& observer);
    void startCurrent(const BTObserver& observer);
    BTBehavior* currentChild() const { return children[current].get(); }

    std::vector<std::unique_ptr<BTBehavior>> children;
    BTScheduler& scheduler;
    u32 current = 0;
};
