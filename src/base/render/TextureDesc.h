#pragma once

#include "base/core/ResourceDesc.h"

// Completes the key of a texture resource: the same file asked for with and without
// wrapping gives two textures.
class TextureDesc : public ResourceDesc {
public:
    explicit TextureDesc(bool wrap = true) : wrap(wrap) {}

    std::unique_ptr<ResourceDesc> clone() const override;
    // A clamped texture orders before a wrapped one.
    bool lessThan(const ResourceDesc& other) const override;

    // Texture coordinates repeat; false samples with clamped addressing.
    bool wrap;
};
