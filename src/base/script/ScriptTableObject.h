#pragma once

// Base of the native objects of table-object classes (IKChain, JointConstructor): their
// script object owns them and deletes them, through this destructor, when it is collected.
// Create functions of these classes return the object as a ScriptTableObject* turned into
// void*.
class ScriptTableObject {
public:
    ScriptTableObject() = default;
    ScriptTableObject(const ScriptTableObject&) = delete;
    ScriptTableObject& operator=(const ScriptTableObject&) = delete;
    virtual ~ScriptTableObject() = default;
};
