#pragma once

#include "base/util/Types.h"

#include <mutex>
#include <optional>
#include <vector>

class StreamQueue;

// Hands the results of background loading to the main thread: any thread posts a filled
// StreamQueue; the main loop works the posted queues off once per frame, first in first
// out, within a time budget.
class StreamManager {
public:
    // Told on the main thread when a posted queue is done; it takes over the queue.
    class StreamQueueCallback {
    public:
        virtual ~StreamQueueCallback() = default;
        virtual void onStreamQueueFinished(StreamQueue* queue, void* userData) = 0;
    };

    struct Job {
        StreamQueue* queue;
        StreamQueueCallback* callback;
        void* userData;
    };

    static StreamManager& getInstance();

    StreamManager() = default;
    StreamManager(const StreamManager&) = delete;
    StreamManager& operator=(const StreamManager&) = delete;

    // Any thread. Without a callback the manager deletes the queue when it is done.
    void addStreamQueue(StreamQueue* queue, StreamQueueCallback* callback, void* userData);

    // Main thread only. Streams in items until the budget in milliseconds is used up; the
    // time is checked after each item, so every call with work streams in at least one.
    // A queue whose last item used up the budget is still finished in the same call.
    void update(f32 budget);

    // Main thread only. Takes back every job of callback that is not finished yet (the one
    // being streamed in included), in posting order, for an owner that goes before its
    // jobs are done; the caller then owns their queues.
    std::vector<Job> takeJobsOf(const StreamQueueCallback* callback);

private:
    std::optional<Job> takePendingJob();
    void finishCurrentJob();

    std::mutex lock;
    std::vector<Job> pending;
    std::optional<Job> current;
};
