/*
 * Steps through a queue in which the front is still due in this tick and whatever lies behind the
 * null marker waits for the next.
 */
#include "base/animals/BTScheduler.h"

#include <algorithm>

void BTScheduler::start(BTBehavior* behaviour, const BTObserver& observer) {
    behaviour->setObserver(observer);
    queue.push_front(behaviour);
}

void BTScheduler::startNextTick(BTBehavior* behaviour, const BTObserver& observer) {
    behaviour->setObserver(observer);
    queue.push_back(behaviour);
}

// The entry is removed before the observer is told, because the observer may queue behaviours
// itself.
void BTScheduler::stop(BTBehavior* behaviour, BTStatus status) {
    behaviour->setStatus(status);
    const auto found = std::find(queue.begin(), queue.end(), behaviour);
    if (found != queue.end()) queue.erase(found);
    const BTObserver& observer = behaviour->getObserver();
    if (observer.callback != nullptr) observer.callback(observer.data, observer.extra);
}

// The queue must not be empty; tick ensures this by adding its marker first. The status is stored
// before the observer runs, as composites read it there. A behaviour that finishes without an
// observer is queued again and initialised anew at its next step.
bool BTScheduler::step() {
    BTBehavior* const behaviour = queue.front();
    queue.pop_front();
    if (behaviour == nullptr) return false;
    if (behaviour->getStatus() != BTStatusRunning) behaviour->onInitialize();
    const BTStatus status = behaviour->update();
    behaviour->setStatus(status);
    if (status != BTStatusRunning) behaviour->onTerminate(status);
    const BTObserver& observer = behaviour->getObserver();
    if (status != BTStatusRunning && observer.callback != nullptr) {
        observer.callback(observer.data, observer.extra);
    } else {
        queue.push_back(behaviour);
    }
    return true;
}

void BTScheduler::tick() {
    ++tickNumber;
    queue.push_back(nullptr);
    while (step()) {
    }
}

bool BTScheduler::isQueued(const BTBehavior* behaviour) const {
    return std::find(queue.begin(), queue.end(), behaviour) != queue.end();
}
