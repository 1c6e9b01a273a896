/*
 * Gets image textures from the resource manager under its lock and lets an overlay show one. The
 * reference from loadTexture passes to the constructor and goes back in the destructor.
 */
#include "base/render/ImageOverlay.h"

#include "base/core/ResourceManager.h"
#include "base/render/Texture.h"

#include <mutex>

Texture* ImageOverlay::loadTexture(const std::string& fileName) {
    ResourceManager& manager = ResourceManager::getInstance();
    // Held until the return, so the whole load is one step to other holders of this lock.
    const std::lock_guard guard(manager.getLock());
    return static_cast<Texture*>(
        manager.loadResource(nullptr, fileName, Resource::TextureType, nullptr, true));
}

ImageOverlay::ImageOverlay(const std::string& fileName, Texture* texture)
    : Overlay(fileName.c_str(), 0.1f, 0.1f, 0.2f, 0.2f, 0.0f, 0.0f, 1.0f, 1.0f, ScriptClassId),
      texture(texture) {}

ImageOverlay::~ImageOverlay() {
    ResourceManager::getInstance().releaseResource(texture);
}

ITextureObject* ImageOverlay::getTexture() const {
    // An overlay whose load failed still exists and simply offers no device texture.
    return texture != nullptr ? texture->getDeviceTexture() : nullptr;
}
