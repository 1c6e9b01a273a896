#pragma once

#include "base/animals/BTComposite.h"

// Runs its children one after another: fails with the first child that fails, succeeds
// when the last one succeeds.
class BTSequence : public BTComposite {
public:
    using BTComposite::BTComposite;

    void onInitialize() override;
    static void onChildComplete(void* sequence, u32 extra);

private:
    BTObserver childObserver() { return {onChildComplete, this, 0}; }
};
