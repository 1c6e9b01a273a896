#pragma once

// Density maps for tests: built from a BRLE file written to the in-memory file loader.

#include "base/io/RLEUtil.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/util/BitVector.h"

#include "support/MemoryFileLoader.h"

#include <memory>
#include <string>

// A loaded size x size map of the given channels whose pixels are all 0.
inline std::unique_ptr<DensityMap> makeDensityMap(u32 size, u32 numChannels,
                                                  u32 numTypeIndexChannels,
                                                  const std::string& name = "memory/density.brle") {
    const auto zeros = BitVector::create(static_cast<u64>(size) * size * numChannels);
    MemoryFileLoader::global();
    if (!RLEUtil::saveBRLE(name.c_str(), *zeros, size, size, numChannels)) return nullptr;
    const DensityMapDesc desc(numChannels, numTypeIndexChannels);
    auto map = std::make_unique<DensityMap>(name, 3, &desc, nullptr);
    if (!map->load()) return nullptr;
    MemoryFileLoader::global().files.erase(name);
    return map;
}

inline u32 bitOf(const DensityMap& map, u32 x, u32 z) {
    return (z * map.getSize() + x) * map.getNumChannels();
}

inline u32 channelsAt(const DensityMap& map, u32 x, u32 z, u32 first, u32 count) {
    return map.getBits()->readRange(bitOf(map, x, z) + first, count);
}

inline void setChannelsAt(DensityMap& map, u32 x, u32 z, u32 first, u32 count, u32 value) {
    map.getBits()->writeRange(bitOf(map, x, z) + first, count, value);
}
