/*
 * Runs its children in order until one fails or the last succeeds, ending itself through stop
 * because its update only answers running.
 */
#include "base/animals/BTSequence.h"

#include "base/animals/BTScheduler.h"

void BTSequence::onInitialize() {
    startFirstChild(childObserver());
}

void BTSequence::onChildComplete(void* data, u32) {
    auto* const self = static_cast<BTSequence*>(data);
    const BTStatus status = self->currentChild()->getStatus();
    if (status == BTStatusFailure) {
        self->scheduler.stop(self, BTStatusFailure);
    } else if (status == BTStatusSuccess) {
        // With three children, the third success raises current to 3 and ends the sequence.
        if (++self->current == self->getNumChildren()) {
            self->scheduler.stop(self, BTStatusSuccess);
        } else {
            self->startCurrent(self->childObserver());
        }
    }
}
