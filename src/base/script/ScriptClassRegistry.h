#pragma once

#include "base/util/Types.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ScriptClass;

// The process-wide table of script classes, by name and by class id. It owns the classes
// and keeps them until program exit. Filled once at start-up on the main thread.
class ScriptClassRegistry {
public:
    static ScriptClassRegistry& getInstance();

    // Takes the class over. An existing name or id keeps its first class (the table-object
    // classes share id 0).
    void registerClass(ScriptClass* scriptClass);
    ScriptClass* findClass(std::string_view name) const;
    ScriptClass* findClassById(u32 classId) const;

private:
    ScriptClassRegistry() = default;

    std::vector<std::unique_ptr<ScriptClass>> classes;
    std::map<std::string, ScriptClass*, std::less<>> byName;
    std::map<u32, ScriptClass*> byId;
};
