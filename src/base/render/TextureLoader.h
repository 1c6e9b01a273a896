#pragma once

#include "base/core/ResourceLoader.h"

// Creates the texture resources of the resource manager from a file name and an optional
// TextureDesc (any other descriptor counts as none).
class TextureLoader : public ResourceLoader {
public:
    TextureLoader() : ResourceLoader(Resource::TextureType) {}

    std::unique_ptr<Resource> createResource(const std::string& name, const ResourceDesc* desc,
                                             StreamQueue* queue) override;
};
