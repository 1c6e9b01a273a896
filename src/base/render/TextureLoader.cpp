/*
 * Makes a new Texture for each request; a null descriptor or one of another type reaches it as
 * null, since the pointer dynamic_cast then yields null.
 */
#include "base/render/TextureLoader.h"

#include "base/render/Texture.h"
#include "base/render/TextureDesc.h"

std::unique_ptr<Resource> TextureLoader::createResource(const std::string& name,
                                                        const ResourceDesc* desc,
                                                        StreamQueue* queue) {
    return std::make_unique<Texture>(name, dynamic_cast<const TextureDesc*>(desc), queue);
}
