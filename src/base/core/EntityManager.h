#pragma once

#include "base/util/Types.h"

#include <mutex>
#include <unordered_map>
#include <vector>

class Entity;

// The process-wide registry from entity id to entity. It hands out the ids (1, 2, ...,
// never reused within a run) and does not own the entities. Safe to use from any thread;
// a pointer it returns is not protected once the call has returned.
class EntityManager {
public:
    static EntityManager& getInstance();

    // Null when no registered entity has this id.
    Entity* getEntity(u32 id) const;
    // Appends every registered entity to list, in ascending id order.
    void getEntityList(std::vector<Entity*>& list) const;

private:
    friend class Entity;

    EntityManager() = default;
    u32 takeId();
    void insert(u32 id, Entity* entity);
    void erase(u32 id);

    mutable std::mutex lock;
    // Hashed: every script method call looks its entity up by id.
    std::unordered_map<u32, Entity*> entities;
    u32 counter = 0;
};
