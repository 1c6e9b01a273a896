/*
 * Orders keys for the resource map; a descriptor decides only between two keys equal in type and
 * name that both have one.
 */
#include "base/core/ResourceKey.h"

#include "base/core/ResourceDesc.h"

bool operator<(const ResourceKey& a, const ResourceKey& b) {
    if (a.type != b.type) return a.type < b.type;
    // std::char_traits<char> compares as unsigned char, like memcmp.
    const int byName = a.name.compare(b.name);
    if (byName != 0) return byName < 0;
    if (!a.desc || !b.desc) return false;
    return a.desc->lessThan(*b.desc);
}
