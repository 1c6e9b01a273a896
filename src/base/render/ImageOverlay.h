#pragma once

#include "base/render/Overlay.h"

#include <string>

class Texture;

// An overlay showing an image file, loaded as a texture resource of which it holds one
// reference.
class ImageOverlay : public Overlay {
public:
    static constexpr u32 ScriptClassId = 6;

    // The texture (or null) of fileName through the resource manager, with one reference
    // for the caller; the manager logs a failure.
    static Texture* loadTexture(const std::string& fileName);

    // Takes over the caller's reference to texture; covers (0.1, 0.1) to (0.3, 0.3).
    ImageOverlay(const std::string& fileName, Texture* texture);
    ~ImageOverlay() override;

    ITextureObject* getTexture() const override;

private:
    Texture* texture;
};
