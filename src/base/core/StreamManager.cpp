/*
 * Works off posted stream queues on the main thread, a slice per update. Jobs wait in pending,
 * which the lock guards; takePendingJob hands out the oldest, which becomes current, is used
 * without the lock and keeps a half-done queue between calls. When its items are through,
 * finishCurrentJob passes the queue to the callback or deletes it.
 */
#include "base/core/StreamManager.h"

#include "base/core/StreamQueue.h"
#include "base/core/Streamable.h"
#include "base/util/PerformanceCounter.h"

#include <algorithm>
#include <iterator>

namespace {

// Streams in the queue's remaining items; true when the budget ran out after one of them.
bool streamItems(StreamQueue& queue, const StreamTargets& targets, u64 start, f32 budget) {
    while (Streamable* const item = queue.takeNext()) {
        if (!item->isStreamed())
            item->streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
        // With a budget of 2 ms and items of 1.5 ms each, the second ends at 3 ms and stops the
        // loop.
        if (ticksToMilliseconds(readPerformanceCounter() - start) > budget) return true;
    }
    return false;
}

} // namespace

StreamManager& StreamManager::getInstance() {
    static StreamManager instance;
    return instance;
}

void StreamManager::addStreamQueue(StreamQueue* queue, StreamQueueCallback* callback,
                                   void* userData) {
    const std::lock_guard guard(lock);
    pending.push_back({queue, callback, userData});
}

void StreamManager::update(f32 budget) {
    const StreamTargets& targets = getStreamTargets();
    const u64 start = readPerformanceCounter();
    if (!current) current = takePendingJob();
    while (current) {
        const bool outOfTime = streamItems(*current->queue, targets, start, budget);
        // Items are left, so current stays set and the next update goes on with them before taking
        // another job.
        if (outOfTime && current->queue->hasNext()) return;
        finishCurrentJob();
        if (outOfTime) return;
        current = takePendingJob();
    }
}

std::vector<StreamManager::Job> StreamManager::takeJobsOf(const StreamQueueCallback* callback) {
    std::vector<Job> taken;
    // The job in progress was posted before the pending ones, so it goes first.
    if (current && current->callback == callback) {
        taken.push_back(*current);
        current.reset();
    }
    const std::lock_guard guard(lock);
    const auto isTaken = [&](const Job& job) { return job.callback == callback; };
    std::copy_if(pending.begin(), pending.end(), std::back_inserter(taken), isTaken);
    std::erase_if(pending, isTaken);
    return taken;
}

std::optional<StreamManager::Job> StreamManager::takePendingJob() {
    const std::lock_guard guard(lock);
    if (pending.empty()) return std::nullopt;
    const Job job = pending.front();
    pending.erase(pending.begin());
    return job;
}

void StreamManager::finishCurrentJob() {
    const Job job = *current;
    // Cleared before the callback runs, so that a takeJobsOf call from it can't return this job a
    // second time.
    current.reset();
    if (job.callback)
        job.callback->onStreamQueueFinished(job.queue, job.userData);
    else
        delete job.queue;
}
