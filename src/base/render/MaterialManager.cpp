/*
 * Shares materials, custom shaders and single-colour textures by looking each one up under a key
 * and making it on a miss, with one reference added for the caller. The material table and the
 * shader map hold plain pointers that are not counted, so a release that sees a count of 1 removes
 * the entry before the object is deleted. Lookup, creation and counting happen under the manager's
 * lock, which is recursive because getDefaultMaterial calls getSingleColorTexture while holding
 * it.
 */
#include "base/render/MaterialManager.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/ITextureObject.h"
#include "base/core/Log.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/io/OwnedFolders.h"
#include "base/io/PathUtil.h"
#include "base/io/Platform.h"
#include "base/render/BkMaterial.h"
#include "base/render/CustomShader.h"
#include "base/render/RenderSettings.h"
#include "base/render/SingleColorTexture.h"
#include "base/render/TextureDesc.h"

#include <cstdio>

namespace {

// Inside the owned folders by text and by real place (findReadablePlace); a missing file
// is left for the file layer to report.
bool isReadable(const std::string& path) {
    return findReadablePlace(path).kind != FilePlaceKind::Outside;
}

// Forgets the first entry holding the shader when the caller holds the last reference.
void forgetLastReference(std::map<std::string, CustomShader*>& shaders, CustomShader* shader) {
    if (shader->getRefCount() != 1) return;
    for (auto entry = shaders.begin(); entry != shaders.end(); ++entry) {
        // Searched by pointer because the map's key is the resolved path, while the shader was
        // constructed with the name as the caller gave it.
        if (entry->second != shader) continue;
        shaders.erase(entry);
        return;
    }
}

// Scales 0..1 to a byte, dropping the fraction: 0.5 gives 127.5 and so 127. The range tests come
// first because converting a float that does not fit the byte is undefined.
u8 toByte(f32 component) {
    const f32 scaled = component * 255.0f;
    if (!(scaled > 0.0f)) return 0; // NaN and negatives
    return scaled >= 255.0f ? 255 : static_cast<u8>(scaled);
}

void logRefusedShader(const char* fileName) {
    Log::getInstance()
        .writeText("Error: Refusing to load a custom shader outside the program's folders: '")
        .writeText(fileName)
        .writeText("'\n");
}

} // namespace

MaterialManager& MaterialManager::getInstance() {
    static MaterialManager instance;
    return instance;
}

BkMaterial* MaterialManager::getMaterial(const MaterialDesc& desc) {
    const std::lock_guard guard(lock);
    BkMaterial* material = materials.find(desc);
    if (material == nullptr) {
        material = new BkMaterial(desc);
        // Still under the lock, so no other thread can find the material before it is filled in.
        BkMaterial::initFromDesc(desc, *material);
        materials.insert(desc, material);
    }
    material->addRef();
    return material;
}

void MaterialManager::releaseMaterial(BkMaterial* material) {
    if (material == nullptr) return;
    const std::lock_guard guard(lock);
    if (material->getRefCount() == 1) {
        materials.erase(material);
        // The default material is never put in the table; this pointer is its only record.
        // Clearing it makes the next getDefaultMaterial build a new one instead of returning a
        // deleted object.
        if (defaultMaterial == material) defaultMaterial = nullptr;
    }
    if (material->removeRef() == 0) delete material;
}

BkMaterial* MaterialManager::getDefaultMaterial(StreamQueue* queue) {
    const std::lock_guard guard(lock);
    if (defaultMaterial == nullptr) {
        MaterialDesc desc;
        desc.setDefaults();
        const f32 white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        desc.baseMap = getSingleColorTexture(white, queue);
        defaultMaterial = new BkMaterial(desc);
        BkMaterial::initFromDesc(desc, *defaultMaterial);
        // The description only borrows its textures, so the reference taken to fill it is given
        // back here.
        ResourceManager::getInstance().releaseResource(desc.baseMap);
    }
    defaultMaterial->addRef();
    return defaultMaterial;
}

Texture* MaterialManager::getSingleColorTexture(const f32* color, StreamQueue* queue) {
    const u8 bytes[4] = {toByte(color[0]), toByte(color[1]), toByte(color[2]), toByte(color[3])};
    // Red lands in the low byte and alpha in the high one. Alpha is widened first because 255 <<
    // 24 does not fit a signed int. Opaque red packs to 0xFF0000FF, which the signed format prints
    // as -16776961; opaque white gives -1.
    const u32 packed = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | u32{bytes[3]} << 24;
    char name[64];
    std::snprintf(name, sizeof(name), "gen_singleColorTexture%d", static_cast<i32>(packed));
    const TextureDesc desc(true);
    const std::lock_guard guard(lock);
    ResourceManager& resources = ResourceManager::getInstance();
    // Both locks stay held from the lookup to addResource, so two threads asking for the same new
    // colour cannot both create it.
    const std::lock_guard resourceGuard(resources.getLock());
    // A texture found here already carries the caller's reference; only a newly made one is
    // counted by hand below.
    if (Resource* const found =
            resources.loadResource(queue, name, Resource::TextureType, &desc, false))
        return static_cast<Texture*>(found);
    auto* const texture = new SingleColorTexture(&desc, name, bytes, queue);
    texture->load();
    texture->addRef();
    // Without a queue the device part is done at once, before the texture is registered for others
    // to find.
    if (queue == nullptr)
        texture->streamIn(RenderSettings::current().renderDevice, nullptr, nullptr);
    resources.addResource(texture, &desc, true);
    return texture;
}

// Names of scene files may come from mods and downloads: the file must lie inside the
// program's own folders (or in the archives the file system serves under them).
std::string MaterialManager::resolveCustomShaderPath(const char* fileName) {
    const std::string name = normalizePath(fileName);
    // A name with a drive letter is tested as it stands, since putting the base path in front of
    // it would not make a valid path.
    if (isAbsolutePath(name.c_str()) || (name.size() > 1 && name[1] == ':'))
        return isReadable(name) ? name : std::string();
    // Tested on the relative name alone, before the base path is added.
    if (climbsAboveStart(name)) return {};
    std::string basePath;
    getApplicationBasePath(basePath);
    const std::string resolved = basePath + name;
    return isReadable(resolved) ? resolved : std::string();
}

CustomShader* MaterialManager::getCustomShader(const char* fileName) {
    if (fileName == nullptr) return nullptr;
    const std::string path = resolveCustomShaderPath(fileName);
    if (path.empty()) {
        logRefusedShader(fileName);
        return nullptr;
    }
    // Taken only now, so that the file checks above do not hold up other users of the manager.
    const std::lock_guard guard(lock);
    auto found = customShaders.find(path);
    // Spellings that resolve to the same path share one shader, constructed with the name that
    // came first.
    if (found == customShaders.end())
        found = customShaders.emplace(path, new CustomShader(fileName)).first;
    found->second->addRef();
    return found->second;
}

void MaterialManager::addCustomShaderReference(CustomShader* shader) {
    // Keeps the count from changing between the test for the last reference and the removal in
    // releaseCustomShader.
    const std::lock_guard guard(lock);
    shader->addRef();
}

void MaterialManager::releaseCustomShader(CustomShader* shader) {
    if (shader == nullptr) return;
    const std::lock_guard guard(lock);
    forgetLastReference(customShaders, shader);
    if (shader->removeRef() == 0) delete shader;
}

ITextureObject* MaterialManager::getRefractionTexture() {
    IRenderDevice* const device = RenderSettings::current().renderDevice;
    // Without a device the result is null and nothing is remembered, so a later call tries again.
    if (refractionTexture != nullptr || device == nullptr) return refractionTexture;
    TextureObjectDesc desc;
    desc.width = desc.height = 512;
    desc.type = TextureType2D;
    desc.mipmapCount = 0;
    desc.format = PF_BYTE_BGR24;
    desc.usage = UsageRenderTarget;
    desc.minFilter = desc.magFilter = TextureFilterLinear;
    desc.mipFilter = TextureFilterNone;
    desc.wrapU = desc.wrapV = TextureWrapClampToEdge;
    refractionTexture = device->createTexture(desc);
    return refractionTexture;
}

void MaterialManager::releaseDeviceObjects() {
    delete refractionTexture;
    // Cleared so that a later getRefractionTexture makes a new texture rather than returning the
    // deleted one.
    refractionTexture = nullptr;
}

u32 MaterialManager::getMaterialCount() {
    const std::lock_guard guard(lock);
    return materials.size();
}
