#include "base/script/ScriptOwnedEntities.h"

#include "base/core/Entity.h"

#include <set>

namespace {

// Ids are never reused, so an id left behind by an entity that the engine destroyed at
// exit names nothing and does no harm.
std::set<u32>& scriptOwnedIds() {
    static std::set<u32> ids;
    return ids;
}

} // namespace

u32 adoptScriptEntity(Entity* entity) {
    scriptOwnedIds().insert(entity->getId());
    return entity->getId();
}

bool releaseScriptEntity(Entity* entity) {
    return scriptOwnedIds().erase(entity->getId()) != 0;
}
