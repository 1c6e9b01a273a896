#pragma once

#include "base/core/ResourceDesc.h"
#include "base/core/ResourceKey.h"
#include "base/core/ResourceLoader.h"
#include "base/util/Types.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Resource;
class StreamQueue;

// The single owner of the shared resources: it finds them by key, creates missing ones
// through the loader of their type, counts the references and deletes a resource at its
// last release.
//
// The lock is open to callers: they hold getLock() around loadResource and holdResource so
// that a lookup and what they do with its result are one step. The lock is recursive; every
// operation but addLoader also takes it itself.
class ResourceManager {
public:
    static ResourceManager& getInstance();

    ResourceManager() = default;
    // Deletes the loaders and the held resources; resources still stored stay alive.
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    std::recursive_mutex& getLock() { return lock; }

    // The shared resource with one reference added for the caller, or null. A missing one
    // is created, loaded and (without a queue) streamed in; with a queue its main-thread
    // step is left to the StreamManager. Failures are logged, except a missing resource
    // with loadIfMissing false.
    Resource* loadResource(StreamQueue* queue, const std::string& name, u32 type,
                           const ResourceDesc* desc, bool loadIfMissing);

    // Enters a resource the caller created and gave its first reference. Without useKey it
    // is only listed and never found.
    void addResource(Resource* resource, const ResourceDesc* desc, bool useKey);
    // Stores under a clone of the key's descriptor. An occupied key keeps its resource; a
    // resource already stored keeps its first key.
    void storeResource(const ResourceKey& key, Resource* resource);
    // Drops one reference; the last one frees the device data, forgets and deletes the
    // resource. Null is ignored.
    void releaseResource(Resource* resource);
    // Appends every stored resource in ascending address order.
    void getResourceList(std::vector<Resource*>& list);
    // Keeps the resource until the manager is destroyed.
    void holdResource(Resource* resource);

    // Initialisation only, before any load. False when the type already has a loader.
    bool addLoader(std::unique_ptr<ResourceLoader> loader);
    void setBasePath(const std::string& path);

private:
    struct StoredKey {
        ResourceKey key;
        std::unique_ptr<ResourceDesc> descClone;
    };

    std::string stripBasePath(const std::string& name) const;
    Resource* addReferenceToFound(Resource* resource, StreamQueue* queue, const std::string& name);
    Resource* createAndStore(StreamQueue* queue, const ResourceKey& key);

    std::recursive_mutex lock;
    std::map<ResourceKey, Resource*> resources;
    std::map<Resource*, StoredKey> keysByResource;
    std::vector<Resource*> held;
    std::map<u32, std::unique_ptr<ResourceLoader>> loaders;
    std::string basePath;
};
