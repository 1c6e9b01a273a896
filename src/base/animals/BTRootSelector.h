#pragma once

#include "base/animals/BTComposite.h"

// The root of a tree, never finishing: after a child's success it starts the first child
// again, after a failure the next one (wrapping round). It restarts a child at most once
// per tick; a further restart in the same tick waits for the next one, so that children
// which finish as soon as they start cannot hold the tick for ever.
class BTRootSelector : public BTComposite {
public:
    using BTComposite::BTComposite;

    void onInitialize() override;
    static void onChildComplete(void* selector, u32 extra);

private:
    BTObserver childObserver() { return {onChildComplete, this, 0}; }

    u32 lastRestartTick = 0;
    bool restarted = false;
};
