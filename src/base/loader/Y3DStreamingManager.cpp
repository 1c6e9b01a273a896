#include "base/loader/Y3DStreamingManager.h"

#include "base/core/StreamQueue.h"
#include "base/loader/IStreamingCallback.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "base/util/Thread.h"

Y3DStreamingManager::Y3DStreamingManager()
    : worker(std::make_unique<Thread>(workerEntry, this, WorkerStackSize)) {
    worker->setJoinOnStop(true);
    worker->start();
}

Y3DStreamingManager::~Y3DStreamingManager() {
    {
        const std::lock_guard guard(lock);
        quit = true;
        signalled = true;
    }
    wakeEvent.notify_one();
    worker->stop();
    worker.reset();
    {
        const std::lock_guard guard(lock);
        requests.clear();
    }
    for (const StreamManager::Job& job : StreamManager::getInstance().takeJobsOf(this))
        dropJob(job);
}

void Y3DStreamingManager::dropJob(const StreamManager::Job& job) {
    std::unique_ptr<StreamRequest> request(static_cast<StreamRequest*>(job.userData));
    delete request->loader;
    delete job.queue;
}

void Y3DStreamingManager::enqueue(const char* fileName, bool addToPhysics, bool callOnCreate,
                                  bool logLoad, IStreamingCallback* callback) {
    auto request = std::make_unique<StreamRequest>();
    request->fileName = fileName;
    request->addToPhysics = addToPhysics;
    request->callOnCreate = callOnCreate;
    request->logLoad = logLoad;
    request->callback.reset(callback);
    ++pendingLoads;
    {
        const std::lock_guard guard(lock);
        requests.push_back(std::move(request));
        signalled = true;
    }
    wakeEvent.notify_one();
}

std::unique_ptr<Y3DStreamingManager::StreamRequest> Y3DStreamingManager::popRequest() {
    const std::lock_guard guard(lock);
    if (requests.empty()) return nullptr;
    std::unique_ptr<StreamRequest> request = std::move(requests.front());
    requests.pop_front();
    return request;
}

bool Y3DStreamingManager::waitForWork() {
    std::unique_lock guard(lock);
    wakeEvent.wait(guard, [this] { return signalled; });
    signalled = false;
    return !quit;
}

void Y3DStreamingManager::workerEntry(void* manager, const std::atomic<bool>*) {
    static_cast<Y3DStreamingManager*>(manager)->workerLoop();
}

void Y3DStreamingManager::workerLoop() {
    while (waitForWork()) {
        while (std::unique_ptr<StreamRequest> request = popRequest())
            load(std::move(request));
    }
}

// The queue of a failed load is posted as well: a shared texture that the load was first
// to ask for still reaches the device for the scenes that use it too.
void Y3DStreamingManager::load(std::unique_ptr<StreamRequest> request) {
    StreamQueue* const queue = new StreamQueue(QueueCapacity);
    request->loader = new Y3DLoader();
    // The references the load took are let go by finish or the destructor on the main
    // thread: a last release may delete a texture already on the device.
    request->loader->setDeferReleases(true);
    request->loadFailed =
        !request->loader->loadFile(queue, request->fileName.c_str(), request->logLoad);
    StreamManager::getInstance().addStreamQueue(queue, this, request.release());
}

void Y3DStreamingManager::onStreamQueueFinished(StreamQueue* queue, void* userData) {
    std::unique_ptr<StreamRequest> request(static_cast<StreamRequest*>(userData));
    std::unique_ptr<StreamQueue> finishedQueue(queue);
    --pendingLoads;
    TransformGroup* root = nullptr;
    if (request->loadFailed)
        delete request->loader;
    else
        root = Y3DLoader::finish(request->loader, request->addToPhysics, request->callOnCreate);
    if (request->callback) {
        request->callback->onLoaded(root);
    } else if (root != nullptr && root->getParent() == nullptr) {
        delete root; // nobody asked for it and nothing linked it
    }
}
