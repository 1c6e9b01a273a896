/*
 * Copies and orders texture keys by the wrap flag alone; lessThan expects another TextureDesc.
 */
#include "base/render/TextureDesc.h"

std::unique_ptr<ResourceDesc> TextureDesc::clone() const {
    return std::make_unique<TextureDesc>(wrap);
}

bool TextureDesc::lessThan(const ResourceDesc& other) const {
    return !wrap && static_cast<const TextureDesc&>(other).wrap;
}
