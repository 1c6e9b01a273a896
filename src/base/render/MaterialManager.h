#pragma once

#include "base/render/MaterialDesc.h"
#include "base/render/MaterialTable.h"

#include <map>
#include <mutex>
#include <string>

class BkMaterial;
class CustomShader;
class ITextureObject;
class StreamQueue;
class Texture;

// The one place where materials, custom shaders and single-colour textures are created and
// shared: one material per distinct description, one custom shader per file, one texture
// per colour, each counted by reference. Called from the main thread and the scene
// streaming thread; every operation but getRefractionTexture runs under one lock, taken
// before the resource manager's.
class MaterialManager {
public:
    static MaterialManager& getInstance();

    MaterialManager() = default;
    MaterialManager(const MaterialManager&) = delete;
    MaterialManager& operator=(const MaterialManager&) = delete;

    // The shared material of the description with one reference added; never null.
    BkMaterial* getMaterial(const MaterialDesc& desc);
    // Drops one reference; the last one forgets and deletes the material. Null is ignored.
    void releaseMaterial(BkMaterial* material);
    // The material of a default description with a white base map, one reference added.
    BkMaterial* getDefaultMaterial(StreamQueue* queue);
    // The 4 x 4 texture of a colour (red, green, blue, alpha in 0..1), one reference added;
    // without a queue it is ready on return.
    Texture* getSingleColorTexture(const f32* color, StreamQueue* queue);
    // The shared custom shader of a file, one reference added. Null, with an "Error: " line,
    // for a name outside the program's folders or one that climbs out of them.
    CustomShader* getCustomShader(const char* fileName);
    void releaseCustomShader(CustomShader* shader);
    // Adds a reference to a shader the caller already holds one on.
    void addCustomShaderReference(CustomShader* shader);
    // The 512 x 512 texture the renderer copies the frame into for refractive materials,
    // made on first use. Main thread only.
    ITextureObject* getRefractionTexture();

    // Deletes the device objects the manager made (the refraction texture); run while the
    // render device still exists.
    void releaseDeviceObjects();

    std::recursive_mutex& getLock() { return lock; }
    u32 getMaterialCount();

private:
    // The path a custom shader is shared under, or empty when the name is refused.
    static std::string resolveCustomShaderPath(const char* fileName);

    BkMaterial* defaultMaterial = nullptr; // counted only by its users
    MaterialTable materials;
    std::map<std::string, CustomShader*> customShaders;
    ITextureObject* refractionTexture = nullptr;
    std::recursive_mutex lock;
};
