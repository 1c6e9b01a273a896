#pragma once

#include "base/util/Types.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The body of a parallel loop: it handles the items [begin, end).
using ChunkFunction = std::function<void(u32 begin, u32 end)>;

// A fixed set of worker threads that share the chunks of one loop at a time with the
// thread that asks for it. The chunks are [0, size), [size, 2 size), ... whatever the
// number of threads, so a body that writes only what its own items own gives the same
// result on any machine.
class WorkerPool {
public:
    static constexpr u32 MaxWorkers = 15;

    // The engine's pool: one worker fewer than the processors the process may run on (at
    // most MaxWorkers), none on a single processor. Made on first use.
    static WorkerPool& shared();

    explicit WorkerPool(u32 workerCount);
    // Waits for the workers to finish; no loop may be running.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The workers and the calling thread.
    u32 getThreadCount() const { return static_cast<u32>(workers.size()) + 1; }

    // Calls body once per chunk of chunkSize items of [0, count) (the last may be shorter)
    // and returns when every chunk has run. The calling thread runs chunks too. A loop
    // asked for while another is running (by another thread, or from inside a body) runs
    // on its caller alone, in chunk order.
    void parallelFor(u32 count, u32 chunkSize, const ChunkFunction& body);

private:
    void workerMain();
    void waitForWorkers();
    void runChunks(const ChunkFunction& body, u32 count, u32 chunkSize, u32 loop);
    bool claimChunk(u32 loop, u32 chunkCount, u32& chunk);

    std::vector<std::thread> workers;
    std::mutex submitting; // held by the thread whose loop the workers share
    std::mutex mutex;      // guards the loop fields below and the counters
    std::condition_variable wake;
    std::condition_variable finished;
    const ChunkFunction* body = nullptr;
    u32 count = 0;
    u32 chunkSize = 1;
    u32 loop = 0;          // the number of the current loop
    std::atomic<u32> busyWorkers{0}; // workers inside the current loop (changed under mutex)
    std::atomic<u32> announced{0};   // the last loop's number, for workers spinning for it
    bool stopping = false;
    // The current loop's number (high half) and the next chunk to hand out (low half).
    std::atomic<u64> nextChunk{0};
};
