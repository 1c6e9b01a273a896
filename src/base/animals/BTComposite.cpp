/*
 * Picks the current child and queues it; the child itself runs in a later scheduler step.
 */
#include "base/animals/BTComposite.h"

#include "base/animals/BTScheduler.h"

void BTComposite::startFirstChild(const BTObserver& observer) {
    current = 0;
    if (!children.empty()) startCurrent(observer);
}

void BTComposite::startCurrent(const BTObserver& observer) {
    scheduler.start(currentChild(), observer);
}
