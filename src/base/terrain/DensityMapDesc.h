#pragma once

#include "base/core/ResourceDesc.h"
#include "base/util/Types.h"

// Completes the resource key of a density map: requests for the same file with other
// channel counts get maps of their own.
class DensityMapDesc : public ResourceDesc {
public:
    DensityMapDesc(u32 numChannels, u32 numTypeIndexChannels)
        : numChannels(numChannels), numTypeIndexChannels(numTypeIndexChannels) {}

    std::unique_ptr<ResourceDesc> clone() const override;
    // By numChannels, then numTypeIndexChannels.
    bool lessThan(const ResourceDesc& other) const override;

    u32 numChannels;          // bits per pixel
    u32 numTypeIndexChannels; // the pixel's lowest bits that form its type index
};
