/*
 * Serves shared resources from two maps: resources finds one by key, and keysByResource lists
 * every stored one with the key and descriptor clone it was stored under. loadResource either adds
 * a reference to a found resource or has the type's loader create one, which is then loaded,
 * stored and counted. releaseResource undoes this at the last reference. Nested calls, such as
 * loadResource reaching storeResource, take the same lock again, which works because it is
 * recursive.
 */
#include "base/core/ResourceManager.h"

#include "base/core/Log.h"
#include "base/core/Resource.h"
#include "base/core/Streamable.h"

namespace {

Resource* logLoadFailure(const std::string& name) {
    Log::getInstance()
        .writeText("Error: Can't load resource: ")
        .writeText(name.c_str())
        .writeText("\n");
    return nullptr;
}

bool streamInNow(Resource& resource) {
    const StreamTargets& targets = getStreamTargets();
    return resource.streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
}

} // namespace

ResourceManager& ResourceManager::getInstance() {
    static ResourceManager instance;
    return instance;
}

ResourceManager::~ResourceManager() {
    for (Resource* resource : held)
        delete resource;
}

Resource* ResourceManager::loadResource(StreamQueue* queue, const std::string& requestedName,
                                        u32 type, const ResourceDesc* desc, bool loadIfMissing) {
    const std::lock_guard guard(lock);
    const ResourceKey key{stripBasePath(requestedName), type, desc};
    const auto found = resources.find(key);
    if (found != resources.end()) return addReferenceToFound(found->second, queue, key.name);
    if (!loadIfMissing) return nullptr;
    return createAndStore(queue, key);
}

std::string ResourceManager::stripBasePath(const std::string& name) const {
    if (basePath.empty() || !name.starts_with(basePath)) return name;
    // With base path "data/", the name "data/a.png" becomes "a.png", so both spellings reach one
    // key.
    return name.substr(basePath.size());
}

Resource* ResourceManager::addReferenceToFound(Resource* resource, StreamQueue* queue,
                                               const std::string& name) {
    // A caller without a queue needs the resource finished now, even when it still waits
    // for its main-thread step in another queue.
    if (!queue) {
        // A resource already streamed in needs no second load, even if its CPU-side data has been
        // unloaded since.
        if (!resource->isLoaded() && !resource->isStreamed() && !resource->load())
            return logLoadFailure(name);
        // If it also waits in another queue, the StreamManager later skips it there because
        // isStreamed() is true.
        if (!resource->isStreamed() && !streamInNow(*resource)) return logLoadFailure(name);
    }
    resource->addRef();
    return resource;
}

Resource* ResourceManager::createAndStore(StreamQueue* queue, const ResourceKey& key) {
    const auto loader = loaders.find(key.type);
    if (loader == loaders.end()) {
        Log::getInstance()
            .writeText("No loader found to load resource: ")
            .writeText(key.name.c_str())
            .writeText("\n");
        return nullptr;
    }
    std::unique_ptr<Resource> resource = loader->second->createResource(key.name, key.desc, queue);
    // On failure the unique_ptr deletes the resource, and the Streamable destructor takes it out
    // of the queue it was entered in.
    if (!resource || !resource->load()) return logLoadFailure(key.name);
    if (!queue && !streamInNow(*resource)) return logLoadFailure(key.name);
    Resource* const stored = resource.release();
    storeResource(key, stored);
    // A new resource starts with a count of 0, so this is the caller's reference.
    stored->addRef();
    return stored;
}

void ResourceManager::addResource(Resource* resource, const ResourceDesc* desc, bool useKey) {
    if (useKey)
        storeResource({resource->getName(), resource->getType(), desc}, resource);
    else
        storeResource({}, resource);
}

void ResourceManager::storeResource(const ResourceKey& key, Resource* resource) {
    const std::lock_guard guard(lock);
    // The stored key refers to its own descriptor clone; a resource is stored only once,
    // so no key in resources is left pointing at a freed clone.
    const auto [entry, inserted] = keysByResource.try_emplace(resource);
    if (!inserted) return;
    StoredKey& stored = entry->second;
    // The caller's descriptor need not outlive this call, because the stored key points at the
    // clone kept in the same map entry.
    stored.descClone = key.desc ? key.desc->clone() : nullptr;
    stored.key = {key.name, key.type, stored.descClone.get()};
    // A nameless resource stays out of the lookup map but is still listed; emplace changes nothing
    // when the key is occupied.
    if (!stored.key.name.empty()) resources.emplace(stored.key, resource);
}

void ResourceManager::releaseResource(Resource* resource) {
    if (!resource) return;
    const std::lock_guard guard(lock);
    // A count of 1 means this call drops the last reference, so the device data and the map
    // entries go before the object does.
    if (resource->getRefCount() == 1) {
        resource->releaseStreamed();
        const auto entry = keysByResource.find(resource);
        if (entry != keysByResource.end()) {
            // Another resource may occupy the key; its entry must stay.
            const auto found = resources.find(entry->second.key);
            if (found != resources.end() && found->second == resource) resources.erase(found);
            // Erased last, because the key in resources points at the descriptor clone this entry
            // owns.
            keysByResource.erase(entry);
        }
    }
    if (resource->removeRef() == 0) delete resource;
}

void ResourceManager::getResourceList(std::vector<Resource*>& list) {
    const std::lock_guard guard(lock);
    for (const auto& entry : keysByResource)
        list.push_back(entry.first);
}

void ResourceManager::holdResource(Resource* resource) {
    const std::lock_guard guard(lock);
    held.push_back(resource);
}

bool ResourceManager::addLoader(std::unique_ptr<ResourceLoader> loader) {
    const u32 type = loader->getType();
    return loaders.emplace(type, std::move(loader)).second;
}

void ResourceManager::setBasePath(const std::string& path) {
    const std::lock_guard guard(lock);
    basePath = path;
}
