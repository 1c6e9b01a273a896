// The material manager: sharing by description, release, the default material, single-colour
// textures by name, custom shaders by resolved path and the refusal of names outside the
// program's folders, and the refraction texture.

#include "MaterialTestSupport.h"
#include "base/core/StreamQueue.h"
#include "base/io/OwnedFolders.h"
#include "base/io/Platform.h"
#include "base/render/BkMaterial.h"
#include "support/RecordingTexture.h"

#include <filesystem>

namespace {

// The manager belongs to the whole process and outlives a single test, so the tests compare its
// counts with a value taken at their start and give back the references they take.
MaterialManager& manager() {
    return MaterialManager::getInstance();
}

TEST_F(MaterialTest, EqualDescriptionsShareOneMaterialUntilTheLastRelease) {
    desc.baseMap = opaqueTexture();
    desc.name = "first";
    const u32 before = manager().getMaterialCount();
    BkMaterial* const a = manager().getMaterial(desc);
    // The name takes no part in the comparison. The second request therefore returns the first
    // material, which keeps the name it was made with.
    desc.name = "second";
    BkMaterial* const b = manager().getMaterial(desc);
    EXPECT_EQ(a, b);
    EXPECT_EQ(2u, a->getRefCount());
    EXPECT_STREQ("first", a->getName());
    EXPECT_EQ(before + 1, manager().getMaterialCount());
    // A field that does count in the comparison: changing it gives a second material. It is
    // released at once so that the later counts speak only of the shared one.
    desc.allowFog = false;
    BkMaterial* const other = manager().getMaterial(desc);
    EXPECT_NE(a, other);
    manager().releaseMaterial(other);

    const u32 firstId = a->getId();
    // The first of two releases leaves the material alive for b, and releasing null changes
    // nothing, so the count stays at before + 1 until b goes too.
    manager().releaseMaterial(a);
    manager().releaseMaterial(nullptr);
    EXPECT_EQ(before + 1, manager().getMaterialCount());
    manager().releaseMaterial(b);
    EXPECT_EQ(before, manager().getMaterialCount());
    desc.allowFog = true;
    BkMaterial* const again = manager().getMaterial(desc);
    // The ids are compared, not the pointers, because an allocator may hand out the freed address
    // again. A new id proves that the material was really made anew.
    EXPECT_NE(firstId, again->getId());
    manager().releaseMaterial(again);
}

TEST_F(MaterialTest, DefaultMaterialHasAWhiteBaseMapAndIsMadeAgainAfterItsLastRelease) {
    BkMaterial* const first = manager().getDefaultMaterial(nullptr);
    BkMaterial* const second = manager().getDefaultMaterial(nullptr);
    EXPECT_EQ(first, second);
    Texture* const white = first->getTexture(ShaderTextureBaseMap);
    ASSERT_NE(white, nullptr);
    // White is four bytes of 255. Read as one signed 32-bit number they give -1, which ends the
    // name.
    EXPECT_EQ("gen_singleColorTexture-1", white->getName());
    EXPECT_EQ(1u, white->getRefCount()); // the material's own
    EXPECT_EQ(0x107004u, first->getKey(MaterialPassOpaque, 0));
    const u32 id = first->getId();
    manager().releaseMaterial(first);
    manager().releaseMaterial(second);
    BkMaterial* const remade = manager().getDefaultMaterial(nullptr);
    EXPECT_NE(id, remade->getId());
    manager().releaseMaterial(remade);
}

// Each channel is multiplied by 255 and cut to a byte, with red lowest and alpha highest in a
// signed 32-bit number. Opaque red gives 0xFF0000FF, which is -16776961. With 0.999 the red is
// 254.7, cut to 254, and the number is one less.
TEST_F(MaterialTest, SingleColorTexturesAreNamedByTheirTruncatedBytes) {
    const struct {
        f32 color[4];
        const char* name;
    } cases[] = {
        {{1, 0, 0, 1}, "gen_singleColorTexture-16776961"},
        {{0.999f, 0, 0, 1}, "gen_singleColorTexture-16776962"},
        {{0, 1, 0, 0}, "gen_singleColorTexture65280"},
        {{0.5f, 0.5f, 0.5f, 0.5f}, "gen_singleColorTexture2139062143"},
    };
    for (const auto& c : cases) {
        Texture* const texture = manager().getSingleColorTexture(c.color, nullptr);
        EXPECT_EQ(c.name, texture->getName());
        // Without a queue the texture has already been streamed in when the call returns.
        EXPECT_TRUE(texture->isStreamed());
        ResourceManager::getInstance().releaseResource(texture);
    }
    // Colours that truncate to the same bytes share one texture.
    const f32 almost[4] = {0.999f, 0.0f, 0.0f, 1.0f};
    // Here 0.998 * 255 = 254.5 is cut to 254 and 0.003 * 255 = 0.8 to 0, so the bytes, and with
    // them the name, equal those of the colour above.
    const f32 truncatesAlike[4] = {0.998f, 0.003f, 0.0f, 1.0f};
    Texture* const a = manager().getSingleColorTexture(almost, nullptr);
    Texture* const b = manager().getSingleColorTexture(truncatesAlike, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(2u, a->getRefCount());
    ResourceManager::getInstance().releaseResource(a);
    ResourceManager::getInstance().releaseResource(b);

    // With a queue the main-thread step is left to it.
    StreamQueue queue;
    const f32 blue[4] = {0, 0, 1, 1};
    Texture* const queued = manager().getSingleColorTexture(blue, &queue);
    EXPECT_FALSE(queued->isStreamed());
    EXPECT_EQ(1u, queue.getNumItems());
    // The test does the queue's work by hand here. Until this call the texture exists but does not
    // count as streamed.
    EXPECT_TRUE(queued->streamIn(&device, nullptr, nullptr));
    ResourceManager::getInstance().releaseResource(queued);
}

TEST_F(MaterialTest, CustomShadersAreSharedByResolvedPath) {
    // The scratch folder must be registered first, since shaders outside the owned folders are
    // refused and the request would return null.
    addOwnedFolder(folder.file(""));
    const std::string path =
        writeFile("shared.xml", "<CustomShader version=\"2\"><LodLevel startDistance=\"0\"/>"
                                "</CustomShader>");
    CustomShader* const a = manager().getCustomShader(path.c_str());
    CustomShader* const b = manager().getCustomShader(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(2u, a->getRefCount());
    EXPECT_EQ(1u, a->getLevels().size());
    manager().releaseCustomShader(a);
    manager().releaseCustomShader(b);
    manager().releaseCustomShader(nullptr);

    // A relative name and its absolute spelling share only when byte-equal once resolved.
    std::string base;
    ASSERT_TRUE(getApplicationBasePath(base));
    addOwnedFolder(base);
    // No such file is needed for this check: a missing file inside an owned folder still gives a
    // shader object, unlike a refused name, which gives null.
    CustomShader* const relative = manager().getCustomShader("missing_custom_shader.xml");
    const std::string absolute = base + "missing_custom_shader.xml";
    CustomShader* const same = manager().getCustomShader(absolute.c_str());
    const std::string dotted = base + "./missing_custom_shader.xml";
    CustomShader* const spelledOtherwise = manager().getCustomShader(dotted.c_str());
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(relative, same);
    // The "./" is not folded away when the path is resolved, so this spelling gets an object of
    // its own although it means the same file.
    EXPECT_NE(relative, spelledOtherwise);
    // One release for each request: two fall on the shared object and one on the other.
    for (CustomShader* shader : {relative, same, spelledOtherwise})
        manager().releaseCustomShader(shader);
}

TEST_F(MaterialTest, CustomShaderNamesOutsideTheProgramFoldersAreRefused) {
    addOwnedFolder(folder.file(""));
    // A second scratch folder that is deliberately not registered. Its file really exists, so a
    // null result comes from its place and not from a failed open.
    ScratchFolder outside;
    const std::string target = outside.file("target.xml");
    writeBinaryFile(target, {'<', 'x', '/', '>'});
    const std::string link = folder.file("link.xml");
    // The link itself lies inside an owned folder and only its target lies outside. Comparing the
    // beginning of the path would accept it; the link has to be followed.
    std::filesystem::create_symlink(target, link);
    const std::string names[] = {
        "../escape.xml",    "shaders/../../escape.xml", target, link, "/etc/passwd",
        "C:/Windows/x.xml", "\\\\server\\share\\x.xml"};
    for (const std::string& name : names) {
        // Cleared for each name, so that a message left by an earlier name cannot satisfy the
        // search.
        log.pieces.clear();
        EXPECT_EQ(manager().getCustomShader(name.c_str()), nullptr) << name;
        EXPECT_NE(log.joined().find("Error: Refusing to load a custom shader outside the "
                                    "program's folders: '" +
                                    name + "'"),
                  std::string::npos)
            << log.joined();
    }
    // A material of a refused shader is simply one without custom shader.
    desc.customShader = manager().getCustomShader("../escape.xml");
    BkMaterial* const material = manager().getMaterial(desc);
    EXPECT_EQ(material->getCustomShader(), nullptr);
    manager().releaseMaterial(material);
}

TEST_F(MaterialTest, RefractionTextureIsMadeOnceAndReleasedWithTheDeviceObjects) {
    // Taken first because the fixture's setup may already have made objects on this device.
    const u32 before = device.liveObjects;
    ITextureObject* const texture = manager().getRefractionTexture();
    ASSERT_NE(texture, nullptr);
    // The second request returns the same object, and the live count below confirms that only one
    // was made. Neither request is matched by a release: the texture goes with the device objects.
    EXPECT_EQ(texture, manager().getRefractionTexture());
    const TextureObjectDesc& made = static_cast<RecordingTexture*>(texture)->desc;
    EXPECT_EQ(512u, made.width);
    EXPECT_EQ(512u, made.height);
    EXPECT_EQ(PF_BYTE_BGR24, made.format);
    EXPECT_EQ(u32{UsageRenderTarget}, made.usage);
    EXPECT_EQ(TextureFilterNone, made.mipFilter);
    EXPECT_EQ(TextureWrapClampToEdge, made.wrapU);
    EXPECT_EQ(before + 1, device.liveObjects);
    manager().releaseDeviceObjects();
    EXPECT_EQ(before, device.liveObjects);
}

} // namespace
