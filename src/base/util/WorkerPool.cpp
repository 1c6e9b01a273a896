#include "base/util/WorkerPool.h"

#include <algorithm>
#include <chrono>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sched.h>

namespace {

// How long a worker waits for the next loop, and the caller for the workers, before
// sleeping: loops asked for one after another then start without waking a thread each time.
constexpr std::chrono::microseconds SpinTime{50};

// Pauses until done() holds or SpinTime has passed; whether done() held.
template <typename Done> bool spinFor(Done done) {
    const auto end = std::chrono::steady_clock::now() + SpinTime;
    for (;;) {
        for (u32 i = 0; i < 32; ++i) {
            if (done()) return true;
#if defined(__x86_64__)
            _mm_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= end) return done();
    }
}

// Set while a thread runs chunks, so that a loop asked for from inside a body runs inline.
thread_local bool insideLoop = false;

void runSerially(u32 count, u32 chunkSize, const ChunkFunction& body) {
    for (u32 begin = 0; begin < count; begin += std::min(chunkSize, count - begin))
        body(begin, begin + std::min(chunkSize, count - begin));
}

// The processors this process may run on (fewer than the machine's under taskset or a
// container's CPU set).
u32 usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<u32>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

u32 sharedWorkerCount() {
    const u32 processors = usableProcessors();
    return std::min(processors > 1 ? processors - 1 : 0u, WorkerPool::MaxWorkers);
}

} // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(sharedWorkerCount());
    return pool;
}

WorkerPool::WorkerPool(u32 workerCount) {
    workers.reserve(workerCount);
    for (u32 i = 0; i < workerCount; ++i) workers.emplace_back([this] { workerMain(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void WorkerPool::parallelFor(u32 count, u32 chunkSize, const ChunkFunction& loopBody) {
    chunkSize = std::max(chunkSize, 1u);
    if (workers.empty() || count <= chunkSize || insideLoop || !submitting.try_lock()) {
        runSerially(count, chunkSize, loopBody);
        return;
    }
    u32 current;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        body = &loopBody;
        this->count = count;
        this->chunkSize = chunkSize;
        current = ++loop;
        nextChunk.store(static_cast<u64>(current) << 32, std::memory_order_release);
        announced.store(current, std::memory_order_release);
    }
    wake.notify_all();
    runChunks(loopBody, count, chunkSize, current);
    waitForWorkers();
    submitting.unlock();
}

// Waits until no worker is inside the loop, then ends it.
void WorkerPool::waitForWorkers() {
    spinFor([this] { return busyWorkers.load(std::memory_order_acquire) == 0; });
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [this] { return busyWorkers.load(std::memory_order_relaxed) == 0; });
    body = nullptr;
}

void WorkerPool::workerMain() {
    u32 seen = 0;
    for (;;) {
        spinFor([&] { return announced.load(std::memory_order_acquire) != seen; });
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return stopping || (body != nullptr && loop != seen); });
        if (stopping) return;
        seen = loop;
        const ChunkFunction& loopBody = *body;
        const u32 loopCount = count;
        const u32 loopChunkSize = chunkSize;
        busyWorkers.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        runChunks(loopBody, loopCount, loopChunkSize, seen);
        lock.lock();
        if (busyWorkers.fetch_sub(1, std::memory_order_release) == 1) finished.notify_one();
    }
}

void WorkerPool::runChunks(const ChunkFunction& loopBody, u32 loopCount, u32 loopChunkSize,
                           u32 current) {
    insideLoop = true;
    const u32 chunkCount = (loopCount + loopChunkSize - 1) / loopChunkSize;
    u32 chunk;
    while (claimChunk(current, chunkCount, chunk)) {
        const u32 begin = chunk * loopChunkSize;
        loopBody(begin, begin + std::min(loopChunkSize, loopCount - begin));
    }
    insideLoop = false;
}

// Takes the next chunk of the given loop; false once they are all taken or the loop is
// over (a worker that woke late must not take chunks of a later loop).
bool WorkerPool::claimChunk(u32 current, u32 chunkCount, u32& chunk) {
    u64 value = nextChunk.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<u32>(value >> 32) != current) return false;
        chunk = static_cast<u32>(value);
        if (chunk >= chunkCount) return false;
        if (nextChunk.compare_exchange_weak(value, value + 1, std::memory_order_acq_rel))
            return true;
    }
}
