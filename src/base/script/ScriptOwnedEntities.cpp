#include "base/script/ScriptOwnedEntities.h"

#include "base/app/EngineManager.h"
#include "base/core/Entity.h"
#include "base/core/Log.h"
#include "base/scene/Node.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"

#include <set>

namespace {

// Ids are never reused, so an id left behind by an entity that the engine destroyed at
// exit names nothing and does no harm.
std::set<u32>& scriptOwnedIds() {
    static std::set<u32> ids;
    return ids;
}

// Any scene node but the engine's own scene root.
Node* asDeletableNode(Entity* entity) {
    if ((entity->getClassBits() & EntityClassNode) == 0) return nullptr;
    Node* const node = static_cast<Node*>(entity);
    return node != EngineManager::getInstance().getSceneRoot() ? node : nullptr;
}

} // namespace

u32 adoptScriptEntity(Entity* entity) {
    scriptOwnedIds().insert(entity->getId());
    return entity->getId();
}

bool deleteScriptEntity(Entity* entity) {
    const bool created = scriptOwnedIds().erase(entity->getId()) != 0;
    if (Node* const node = asDeletableNode(entity)) {
        delete node; // the whole subtree, each node telling its holders
        return true;
    }
    if (!created) {
        Log::getInstance()
            .writeText("Error: Can't delete object ")
            .writeUInt(entity->getId())
            .writeText(", it was not created by a script\n");
        return false;
    }
    delete entity;
    return true;
}
