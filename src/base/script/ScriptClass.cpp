/*
 * Holds a script class's native methods by name; a class copies its parent's table on
 * construction, so methods the parent gains later do not reach it.
 */
#include "base/script/ScriptClass.h"

ScriptClass::ScriptClass(const char* name, u32 classId, ScriptCreateFunction create,
                         ScriptClass* parent)
    : name(name), classId(classId), create(create), parent(parent) {
    if (parent == nullptr) return;
    parent->hasSubclasses = true;
    methods = parent->methods;
}

void ScriptClass::addMethod(Method method) {
    if (method.name == nullptr) return;
    // The first entry under a name stays, inherited ones included.
    methods.try_emplace(std::string_view(method.name), method);
}

const Method* ScriptClass::findMethod(std::string_view methodName) const {
    const auto it = methods.find(methodName);
    return it != methods.end() ? &it->second : nullptr;
}
