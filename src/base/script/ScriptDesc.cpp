#include "base/script/ScriptDesc.h"

std::unique_ptr<ResourceDesc> ScriptDesc::clone() const {
    return std::make_unique<ScriptDesc>(environmentName);
}

bool ScriptDesc::lessThan(const ResourceDesc& other) const {
    return environmentName < static_cast<const ScriptDesc&>(other).environmentName;
}
