#pragma once

#include "base/animals/BTBehavior.h"

#include <deque>

// Runs the active behaviours of one tree, each once per tick: a queue of behaviours with a
// null entry marking the end of the current tick. A finished behaviour tells its observer,
// which starts the next one at the front of the queue. The queue owns nothing.
class BTScheduler {
public:
    // Queues behaviour at the front with that observer; its next step initialises it.
    void start(BTBehavior* behaviour, const BTObserver& observer);
    // Like start, but behind the end marker of the running tick: it runs at the next tick.
    void startNextTick(BTBehavior* behaviour, const BTObserver& observer);
    // Sets the status, drops the first queued entry of behaviour and tells its observer.
    // onTerminate is not called.
    void stop(BTBehavior* behaviour, BTStatus status);
    // Runs the front entry; false when that was the end marker.
    bool step();
    // Runs every queued behaviour once.
    void tick();
    void clear() { queue.clear(); }

    bool isEmpty() const { return queue.empty(); }
    bool isQueued(const BTBehavior* behaviour) const;
    // Counts the ticks begun so far.
    u32 getTickNumber() const { return tickNumber; }

private:
    std::deque<BTBehavior*> queue;
    u32 tickNumber = 0;
};
