// The methods of every script object: its class, its id, class membership and delete.

#include "base/app/EngineManager.h"
#include "base/core/Entity.h"
#include "base/core/Log.h"
#include "base/scene/Node.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/ScriptOwnedEntities.h"

namespace {

const ScriptClass* classOf(void* object) {
    return ScriptClassRegistry::getInstance().findClassById(
        static_cast<Entity*>(object)->getScriptClassId());
}

void getClassName(void* object, ScriptCallFrame* frame) {
    const ScriptClass* const scriptClass = classOf(object);
    frame->results[0].setString(scriptClass != nullptr ? scriptClass->getName() : "Unknown");
}

void getClassId(void* object, ScriptCallFrame* frame) {
    frame->results[0].setNumber(static_cast<Entity*>(object)->getScriptClassId());
}

void getHasClassId(void* object, ScriptCallFrame* frame) {
    const u32 wanted = frame->args[0].getUInt();
    bool found = false;
    for (const ScriptClass* c = classOf(object); c != nullptr && !found; c = c->getParent())
        found = c->getClassId() == wanted;
    frame->results[0].setBool(found);
}

// Any scene node but the engine's own scene root: a node's holders (viewports, the physics
// context, parents) let go of it when it is deleted.
Node* asDeletableNode(Entity* entity) {
    if ((entity->getClassBits() & EntityClassNode) == 0) return nullptr;
    Node* const node = static_cast<Node*>(entity);
    return node != EngineManager::getInstance().getSceneRoot() ? node : nullptr;
}

// Scripts delete what a script function created for them, and scene nodes; anything else
// is logged and left alone.
void deleteObject(void* object, ScriptCallFrame*) {
    Entity* const entity = static_cast<Entity*>(object);
    const bool created = releaseScriptEntity(entity);
    if (Node* const node = asDeletableNode(entity)) {
        delete node; // the whole subtree, each node telling its holders
        return;
    }
    if (!created) {
        Log::getInstance()
            .writeText("Error: Can't delete object ")
            .writeUInt(entity->getId())
            .writeText(", it was not created by a script\n");
        return;
    }
    delete entity;
}

const ScriptApiMethod methods[] = {
    {"Entity", Method("getClassName", getClassName, {}, {ScriptTypeString})},
    {"Entity", Method("getClassId", getClassId, {}, {ScriptTypeInteger})},
    {"Entity", Method("getHasClassId", getHasClassId, {ScriptTypeInteger}, {ScriptTypeBoolean})},
    {"Entity", Method("delete", deleteObject, {})},
};

} // namespace

ScriptApiArea getEntityScriptApi() {
    return {{}, methods, nullptr};
}
