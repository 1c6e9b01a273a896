#pragma once

#include "base/util/Types.h"

#include <string>

class ResourceDesc;

// What a resource is found by. The descriptor is not owned by the key.
struct ResourceKey {
    std::string name;
    u32 type = 0;
    const ResourceDesc* desc = nullptr;
};

// Type first, then the name byte by byte as unsigned bytes (a prefix is less), then the
// descriptors. A key without a descriptor is equivalent to every key of the same type and
// name, so it finds a stored resource whatever that one's descriptor.
bool operator<(const ResourceKey& a, const ResourceKey& b);
