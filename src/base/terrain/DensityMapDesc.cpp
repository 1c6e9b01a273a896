/*
 * Copies and orders the two channel counts that tell density map requests apart.
 */
#include "base/terrain/DensityMapDesc.h"

std::unique_ptr<ResourceDesc> DensityMapDesc::clone() const {
    return std::make_unique<DensityMapDesc>(numChannels, numTypeIndexChannels);
}

bool DensityMapDesc::lessThan(const ResourceDesc& other) const {
    // The caller must pass another DensityMapDesc; the cast checks nothing.
    const auto& desc = static_cast<const DensityMapDesc&>(other);
    if (numChannels != desc.numChannels) return numChannels < desc.numChannels;
    return numTypeIndexChannels < desc.numTypeIndexChannels;
}
