#pragma once

#include "base/core/StreamManager.h"
#include "base/util/Types.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class IStreamingCallback;
class Thread;
class Y3DLoader;

// Loads scene files in the background: one worker thread reads and parses the requested
// files one after another, each into its own StreamQueue, and posts every finished load to
// the main thread's StreamManager. Once a queue's textures and buffers are uploaded, the
// load is finished on the main thread (physics, onCreate callbacks) and the requester's
// callback gets the new scene root. Requests finish in the order they were made.
class Y3DStreamingManager : public StreamManager::StreamQueueCallback {
public:
    static constexpr u32 WorkerStackSize = 0x80000;
    static constexpr u32 QueueCapacity = 100;

    // One queued load.
    struct StreamRequest {
        std::string fileName;
        bool addToPhysics = false;
        bool callOnCreate = false;
        bool logLoad = false;
        std::unique_ptr<IStreamingCallback> callback; // may be null
        // Set by the worker: the loaded file; a failed load keeps its loader too, so that
        // its references are released on the main thread.
        Y3DLoader* loader = nullptr;
        bool loadFailed = false;
    };

    // Starts the worker.
    Y3DStreamingManager();
    // Stops the worker once it has posted what it took. Requests still waiting and posted
    // loads not finished yet are dropped with their scenes; no callback is called.
    ~Y3DStreamingManager() override;
    Y3DStreamingManager(const Y3DStreamingManager&) = delete;
    Y3DStreamingManager& operator=(const Y3DStreamingManager&) = delete;

    // Main thread; returns at once. The manager owns callback from here on.
    void enqueue(const char* fileName, bool addToPhysics, bool callOnCreate, bool logLoad,
                 IStreamingCallback* callback);

    // Main thread: loads enqueued whose callback has not been told yet.
    u32 getNumPendingLoads() const { return pendingLoads; }

    // Main thread, called by the StreamManager; userData is the request.
    void onStreamQueueFinished(StreamQueue* queue, void* userData) override;

private:
    static void workerEntry(void* manager, const std::atomic<bool>* stopRequested);
    void workerLoop();
    std::unique_ptr<StreamRequest> popRequest();
    // Waits for a wake; false once the manager is quitting.
    bool waitForWork();
    void load(std::unique_ptr<StreamRequest> request);
    static void dropJob(const StreamManager::Job& job);

    std::mutex lock; // guards requests, signalled and quit
    std::condition_variable wakeEvent;
    bool signalled = false;
    bool quit = false;
    std::deque<std::unique_ptr<StreamRequest>> requests;
    std::unique_ptr<Thread> worker;
    u32 pendingLoads = 0; // main thread only
};
