/*
 * Keeps one child going at a time, choosing its successor from the status the finished child left
 * behind.
 */
#include "base/animals/BTRootSelector.h"

#include "base/animals/BTScheduler.h"

void BTRootSelector::onInitialize() {
    startFirstChild(childObserver());
}

void BTRootSelector::onChildComplete(void* data, u32) {
    auto* const self = static_cast<BTRootSelector*>(data);
    const BTStatus status = self->currentChild()->getStatus();
    if (status == BTStatusSuccess) {
        self->current = 0;
    } else if (status == BTStatusFailure) {
        self->current = (self->current + 1) % self->getNumChildren();
    }
    const u32 tick = self->scheduler.getTickNumber();
    // restarted is needed because lastRestartTick begins at 0, which would otherwise match a tick
    // number of 0 before any restart.
    if (self->restarted && self->lastRestartTick == tick) {
        self->scheduler.startNextTick(self->currentChild(), self->childObserver());
        return;
    }
    self->restarted = true;
    self->lastRestartTick = tick;
    self->startCurrent(self->childObserver());
}
