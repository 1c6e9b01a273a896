#pragma once

#include "base/core/ResourceDesc.h"

#include <memory>
#include <string>

// Completes the key of a script resource: the global table the script runs in.
class ScriptDesc : public ResourceDesc {
public:
    ScriptDesc() = default;
    explicit ScriptDesc(std::string environmentName)
        : environmentName(std::move(environmentName)) {}

    std::unique_ptr<ResourceDesc> clone() const override;
    bool lessThan(const ResourceDesc& other) const override;

    // Empty: the script runs in the global table.
    std::string environmentName;
};
