#pragma once

#include "base/script/Method.h"

#include <string_view>
#include <unordered_map>

// A script class: the methods scripts may call on its objects, its own and its parent's.
// The parent's methods are copied when the class is created, so a class gets all its
// methods before its subclasses are created.
class ScriptClass {
public:
    // name: static text. With a parent, the parent is marked as having subclasses and
    // its whole method table is copied.
    ScriptClass(const char* name, u32 classId, ScriptCreateFunction create, ScriptClass* parent);
    ScriptClass(const ScriptClass&) = delete;
    ScriptClass& operator=(const ScriptClass&) = delete;

    // Adds a copy under the Method's name; a name already present (inherited ones
    // included) keeps its Method. A Method without a name is not added.
    void addMethod(Method method);
    // Null when the class has no method of that name.
    const Method* findMethod(std::string_view methodName) const;

    const char* getName() const { return name; }
    u32 getClassId() const { return classId; }
    ScriptCreateFunction getCreateFunction() const { return create; }
    ScriptClass* getParent() const { return parent; }
    bool getHasSubclasses() const { return hasSubclasses; }
    const std::unordered_map<std::string_view, Method>& getMethods() const { return methods; }

private:
    // Keys view the Methods' own static names.
    std::unordered_map<std::string_view, Method> methods;
    const char* name;
    u32 classId;
    ScriptCreateFunction create;
    ScriptClass* parent;
    bool hasSubclasses = false;
};
