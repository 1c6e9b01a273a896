// The methods of every script object: its class, its id, class membership and delete.

#include "base/core/Entity.h"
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

void deleteObject(void* object, ScriptCallFrame*) {
    deleteScriptEntity(static_cast<Entity*>(object));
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
