/*
 * Ties an object's registry entry to its lifetime: construction takes an id and may enter it,
 * destruction or an early unregister takes the entry out.
 */
#include "base/core/Entity.h"

#include "base/core/EntityManager.h"

Entity::Entity(const char* name, bool registerEntity, u32 scriptClassId)
    : registered(registerEntity), name(name != nullptr ? name : ""),
      id(EntityManager::getInstance().takeId()), scriptClassId(scriptClassId) {
    if (registered) EntityManager::getInstance().insert(id, this);
}

Entity::~Entity() {
    if (registered) EntityManager::getInstance().erase(id);
}

void Entity::unregister() {
    EntityManager::getInstance().erase(id);
    registered = false;
}
