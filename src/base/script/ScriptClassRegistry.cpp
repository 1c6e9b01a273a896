#include "base/script/ScriptClassRegistry.h"

#include "base/script/ScriptClass.h"

ScriptClassRegistry& ScriptClassRegistry::getInstance() {
    static ScriptClassRegistry instance;
    return instance;
}

void ScriptClassRegistry::registerClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return;
    classes.emplace_back(scriptClass);
    byName.try_emplace(scriptClass->getName(), scriptClass);
    byId.try_emplace(scriptClass->getClassId(), scriptClass);
}

ScriptClass* ScriptClassRegistry::findClass(std::string_view name) const {
    const auto it = byName.find(name);
    return it != byName.end() ? it->second : nullptr;
}

ScriptClass* ScriptClassRegistry::findClassById(u32 classId) const {
    const auto it = byId.find(classId);
    return it != byId.end() ? it->second : nullptr;
}
