#include "base/core/EntityManager.h"

#include <algorithm>

EntityManager& EntityManager::getInstance() {
    // Never destroyed: entities that are static objects may leave it during exit.
    static EntityManager* const instance = new EntityManager();
    return *instance;
}

Entity* EntityManager::getEntity(u32 id) const {
    std::lock_guard guard(lock);
    const auto it = entities.find(id);
    return it != entities.end() ? it->second : nullptr;
}

void EntityManager::getEntityList(std::vector<Entity*>& list) const {
    // The pairs are copied and sorted by id; the entities themselves are never touched.
    std::vector<std::pair<u32, Entity*>> sorted;
    {
        std::lock_guard guard(lock);
        sorted.assign(entities.begin(), entities.end());
    }
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [id, entity] : sorted)
        list.push_back(entity);
}

u32 EntityManager::takeId() {
    std::lock_guard guard(lock);
    return ++counter;
}

void EntityManager::insert(u32 id, Entity* entity) {
    std::lock_guard guard(lock);
    entities.emplace(id, entity);
}

void EntityManager::erase(u32 id) {
    std::lock_guard guard(lock);
    entities.erase(id);
}
