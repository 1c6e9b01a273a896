#pragma once

#include <memory>

// The optional descriptor that completes a resource key (texture settings, a script's
// environment table, ...).
class ResourceDesc {
public:
    virtual ~ResourceDesc() = default;
    virtual std::unique_ptr<ResourceDesc> clone() const = 0;
    // A strict order among descriptors of the same kind.
    virtual bool lessThan(const ResourceDesc& other) const = 0;
};
