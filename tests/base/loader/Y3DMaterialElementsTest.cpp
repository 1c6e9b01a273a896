// The "Files" and "Materials" sections: file paths against the scene's folder, and the
// materials the loader asks the material manager for, compared with descriptions built here
// by hand from the scene-file rules (the manager shares one material per description).

#include "base/app/EngineManager.h"
#include "base/core/ResourceManager.h"
#include "base/core/StreamQueue.h"
#include "base/io/FileSystem.h"
#include "base/render/BkMaterial.h"
#include "base/render/MaterialManager.h"
#include "base/render/Texture.h"
#include "base/render/TextureDesc.h"
#include "base/render/TextureLoader.h"
#include "base/loader/Y3DLoader.h"
#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// A real picture from the sample data, since the texture loader has to decode what the memory
// files hold.
const std::string Image = std::string(SAMPLE_DIR) + "/data/textures/soil_diffuse.png";

std::string document(const std::string& body) {
    return "<y3D name=\"m\" version=\"1.6\">" + body + "</y3D>";
}

// Serves the scene "s.y3d", which lies in no folder.
MemoryFileLoader& bareSceneLoader() {
    // Created and registered once per process. The file system owns the loader, so the plain
    // pointer is taken before the move and used from then on to change its files.
    static MemoryFileLoader* const loader = [] {
        auto owned = std::make_unique<MemoryFileLoader>("s.y3d");
        MemoryFileLoader* const raw = owned.get();
        FileSystem::getInstance().addFileLoader(std::move(owned));
        return raw;
    }();
    return *loader;
}

// Puts a recording device and the texture loader in place of a running engine, so that materials
// can fetch textures. The global pointers set here refer to members, so they must be cleared
// before the members go.
class Y3DMaterialElementsTest : public testing::Test {
protected:
    Y3DMaterialElementsTest() {
        EngineManager::getInstance().renderDevice = &device;
        StreamTargets targets;
        targets.renderDevice = &device;
        setStreamTargets(targets);
        ResourceManager::getInstance().addLoader(std::make_unique<TextureLoader>());
        const std::vector<unsigned char> png = readBinaryFile(Image);
        // Both names hold the same picture. Textures are told apart by path, so a test can still
        // see which of the two a material took.
        for (const char* name : {"memory/maps/t/a.png", "memory/maps/t/b.png"})
            MemoryFileLoader::global().files[name] = std::string(png.begin(), png.end());
    }
    // Runs after TearDown, which still needs the device, and before the members are destroyed,
    // which is when the global pointers would start to dangle.
    ~Y3DMaterialElementsTest() override {
        MemoryFileLoader::global().files.clear();
        setStreamTargets({});
        EngineManager::getInstance().renderDevice = nullptr;
    }

    // A loader that has read the file and keeps its materials until it is deleted.
    std::unique_ptr<Y3DLoader> load(const std::string& text,
                                    const char* name = "memory/maps/s.y3d") {
        MemoryFileLoader::global().files[name] = text;
        auto loader = std::make_unique<Y3DLoader>();
        // Must come before loadFile. Without it the loader gives its materials back at the end of
        // the load, and findMaterial would have nothing to return.
        loader->setDeferReleases(true);
        EXPECT_TRUE(loader->loadFile(&queue, name, false)) << text;
        return loader;
    }

    // The material of a "Material" element with id 1 after the files a.png (1), b.png (2).
    std::unique_ptr<Y3DLoader> loadMaterial(const std::string& material) {
        return load(document("<Files><File fileId=\"1\" filename=\"t/a.png\"/>"
                             "<File fileId=\"2\" filename=\"t/b.png\"/></Files>"
                             "<Materials>" + material + "</Materials>"));
    }

    // The name has to agree with the "Material" element, so the default is the "m" that the
    // elements here use.
    static MaterialDesc defaults(const char* name = "m") {
        MaterialDesc desc;
        desc.setDefaults();
        desc.name = name;
        return desc;
    }

    // The shared texture of a file, one reference held by the test.
    Texture* texture(const char* path, bool wrap = true) {
        const TextureDesc desc(wrap);
        auto* const found = static_cast<Texture*>(ResourceManager::getInstance().loadResource(
            nullptr, path, Resource::TextureType, &desc, false));
        // A null is stored too, so tests that expect null empty the list before TearDown goes
        // through it.
        held.push_back(found);
        return found;
    }

    Texture* singleColor(f32 r, f32 g, f32 b, f32 a) {
        const f32 color[4] = {r, g, b, a};
        held.push_back(MaterialManager::getInstance().getSingleColorTexture(color, nullptr));
        return held.back();
    }

    // Whether the manager's material of desc is the one loaded under id 1.
    void expectMaterial(const Y3DLoader& loader, const MaterialDesc& desc) {
        // If desc differs in some field, the manager makes a new material and the pointers differ.
        // Fields a test leaves at their defaults are therefore compared as well. The call takes a
        // reference, which is given back below.
        BkMaterial* const expected = MaterialManager::getInstance().getMaterial(desc);
        EXPECT_EQ(loader.findMaterial(1), expected);
        MaterialManager::getInstance().releaseMaterial(expected);
    }

    // Releases here and not in the destructor body, where the device is taken away.
    void TearDown() override {
        for (Texture* texture : held) ResourceManager::getInstance().releaseResource(texture);
    }

    // Declared before the queue, so it is destroyed after it.
    RecordingRenderDevice device;
    StreamQueue queue;
    std::vector<Texture*> held;
    RecordingLogSink log;
};

TEST_F(Y3DMaterialElementsTest, FilePathsResolveInsideTheScenesFolders) {
    // Every ".." takes one folder off the scene's own. From "memory/maps/", "../../x.dds" ends at
    // "x.dds", still inside, and a third ".." leaves. "t/../../../../x.dds" goes three down and
    // four up, so it is refused too. relativePath="FALSE" drops the scene's folder, while "no" is
    // not "false" and keeps it; without the folder the same limits apply.
    const struct {
        const char* scene;
        const char* attributes;
        const char* path; // null: refused
    } cases[] = {
        {"memory/maps/s.y3d", "filename=\"textures/a.dds\"", "memory/maps/textures/a.dds"},
        {"s.y3d", "filename=\"textures/a.dds\"", "textures/a.dds"},
        {"memory/maps/farm/s.y3d", "filename=\"../shared/tree.dds\"", "memory/maps/shared/tree.dds"},
        {"memory/maps/s.y3d", "filename=\"../../x.dds\"", "x.dds"},
        {"memory/maps/s.y3d", "filename=\"../../../x.dds\"", nullptr},
        {"s.y3d", "filename=\"../x.dds\"", nullptr},
        {"memory/maps/s.y3d", "filename=\"t/../../../../x.dds\"", nullptr},
        {"memory/maps/s.y3d", "filename=\"\"", "memory/maps/"},
        {"memory/maps/s.y3d", "filename=\"shared/x.dds\" relativePath=\"FALSE\"", "shared/x.dds"},
        {"memory/maps/s.y3d", "filename=\"shared/x.dds\" relativePath=\"no\"",
         "memory/maps/shared/x.dds"},
        {"memory/maps/s.y3d", "filename=\"/etc/passwd\" relativePath=\"false\"", nullptr},
        {"memory/maps/s.y3d", "filename=\"../x.dds\" relativePath=\"false\"", nullptr},
    };
    bareSceneLoader();
    for (const auto& c : cases) {
        log.pieces.clear();
        const std::string file = std::string("<File fileId=\"7\" ") + c.attributes + "/>";
        const std::string text = document("<Files>" + file + "</Files>");
        // load fills the global table alone, and the bare name is served from the second loader,
        // so the text has to be put there as well.
        if (std::strcmp(c.scene, "s.y3d") == 0) bareSceneLoader().files[c.scene] = text;
        const std::unique_ptr<Y3DLoader> loader = load(text, c.scene);
        const char* const path = loader->getFilePath("7");
        // Two nulls count as equal, which covers the refused paths.
        EXPECT_STREQ(path, c.path) << c.scene << " " << c.attributes;
        // rfind from position 0 tests whether the log begins with the message. That has to be so
        // exactly when the path is null.
        EXPECT_EQ(log.joined().rfind("Error: Refusing to read outside the program's folders: '", 0) == 0,
                  c.path == nullptr)
            << log.joined();
    }
}

TEST_F(Y3DMaterialElementsTest, TheFirstFileOfAnIdWinsAndFilesNeedAnId) {
    const std::unique_ptr<Y3DLoader> loader =
        load(document("<Files><File filename=\"none.dds\"/><File fileId=\"3\" filename=\"a\"/>"
                      "<File fileId=\"3\" filename=\"b\"/><File fileId=\" 4x\" filename=\"c\"/>"
                      "</Files>"));
    EXPECT_STREQ(loader->getFilePath("3"), "memory/maps/a");
    // The id " 4x" is read as a number, with the blank skipped and the letter ending it, so it is
    // found as "4".
    EXPECT_STREQ(loader->getFilePath("4"), "memory/maps/c");
    // The file without an id must not turn up under 0, the value a missing number could be
    // mistaken for.
    EXPECT_STREQ(loader->getFilePath("0"), nullptr);
    EXPECT_STREQ(loader->getFilePath(nullptr), nullptr);
}

TEST_F(Y3DMaterialElementsTest, ColoursAndSwitchesFillTheDescription) {
    const std::unique_ptr<Y3DLoader> loader = loadMaterial(
        "<Material name=\"m\" materialId=\"1\" ambientColor=\"0.1 0.2 0.3\" cosPower=\"7.5x\" "
        "specularColor=\"0.4 0.5 0.6\" alphaBlending=\"TRUE\" emissiveCoeff=\"2\" "
        "allowFog=\"False\" allowVolumeFog=\"true\" allowSubsequentPasses=\"no\"/>");
    // allowSubsequentPasses is not changed below although the element names it: "no" is not
    // "false", so the default stays. allowFog="False" does switch off.
    MaterialDesc desc = defaults();
    const f32 ambient[3] = {0.1f, 0.2f, 0.3f}, specular[3] = {0.4f, 0.5f, 0.6f};
    std::memcpy(desc.ambientColor, ambient, sizeof(ambient));
    std::memcpy(desc.specularColor, specular, sizeof(specular));
    desc.cosPower = 7.5f;
    desc.alphaBlending = true;
    desc.emissiveCoeff = 2.0f;
    desc.allowFog = false;
    desc.allowVolumeFog = true;
    expectMaterial(*loader, desc);
}

TEST_F(Y3DMaterialElementsTest, BaseMapsComeFromTheTextureOrTheDiffuseColour) {
    const struct {
        const char* material;
        bool fromFile;
    } cases[] = {
        {"<Material name=\"m\" materialId=\"1\" diffuseColor=\"1 0 0\"><Texture fileId=\"1\"/>"
         "<Texture fileId=\"2\"/></Material>",
         true},
        {"<Material name=\"m\" materialId=\"1\" diffuseColor=\"1 0 0\"><Texture fileId=\"9\"/>"
         "</Material>",
         false},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<Y3DLoader> loader = loadMaterial(c.material);
        MaterialDesc desc = defaults();
        // In the first case the first Texture with a known file wins over both the second one and
        // the diffuse colour. In the second, file 9 does not exist, so the colour becomes a
        // one-colour texture, with 1 for the alpha that "1 0 0" leaves out.
        desc.baseMap = c.fromFile ? texture("memory/maps/t/a.png") : singleColor(1, 0, 0, 1);
        // Without this, a failed lookup would leave the base map at null and compare a different
        // description.
        ASSERT_NE(desc.baseMap, nullptr);
        expectMaterial(*loader, desc);
    }
}

TEST_F(Y3DMaterialElementsTest, GlossMapsMakeTheSpecularColourWhiteUnlessItIsGiven) {
    for (const char* specular : {"", "specularColor=\"0.25 0.5 0.75\""}) {
        const std::unique_ptr<Y3DLoader> loader = loadMaterial(
            std::string("<Material name=\"m\" materialId=\"1\" emissiveColor=\"0 1 0 0.5\" ") +
            specular + "><Glossmap fileId=\"2\" wrap=\"false\"/></Material>");
        MaterialDesc desc = defaults();
        // The element says wrap="false", so a lookup with wrapping would miss the texture the
        // loader made.
        desc.glossMap = texture("memory/maps/t/b.png", false);
        desc.emissiveMap = singleColor(0, 1, 0, 0.5f);
        const f32 white[3] = {1, 1, 1}, given[3] = {0.25f, 0.5f, 0.75f};
        // A gloss map on its own turns the specular colour white; a colour written in the element
        // is kept.
        std::memcpy(desc.specularColor, *specular != '\0' ? given : white, sizeof(white));
        expectMaterial(*loader, desc);
    }
}

TEST_F(Y3DMaterialElementsTest, NormalMapsReadTheBumpDepthEvenWithoutAFile) {
    const std::unique_ptr<Y3DLoader> loader =
        loadMaterial("<Material name=\"m\" materialId=\"1\"><Normalmap bumpDepth=\"2\"/>"
                     "<Emissivemap fileId=\"1\"/></Material>");
    MaterialDesc desc = defaults();
    // The loader scales the depth by 0.035, so 2 becomes 0.07. Writing the product keeps the
    // rounding the same as multiplying at run time. The normal map itself stays unset, as the
    // element names no file.
    desc.bumpDepth = 2.0f * 0.035f;
    desc.emissiveMap = texture("memory/maps/t/a.png");
    expectMaterial(*loader, desc);
}

TEST_F(Y3DMaterialElementsTest, ReflectionTypesAndTheOtherPasses) {
    // The type attribute decides whether there is a reflection at all: without it even a file is
    // ignored. A file makes the map a cube whatever the type says, and without a file only the
    // exact word "cube" does, so "Cube" does not.
    const struct {
        const char* element;
        bool has;
        bool cube;
        bool file;
    } cases[] = {
        {"<Reflectionmap type=\"cube\"/>", true, true, false},
        {"<Reflectionmap type=\"planar\" fileId=\"1\"/>", true, true, true},
        {"<Reflectionmap type=\"planar\"/>", true, false, false},
        {"<Reflectionmap type=\"Cube\"/>", true, false, false},
        {"<Reflectionmap fileId=\"1\"/>", false, false, false},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<Y3DLoader> loader = loadMaterial(
            std::string("<Material name=\"m\" materialId=\"1\">") + c.element + "</Material>");
        MaterialDesc desc = defaults();
        desc.hasReflectionMap = c.has;
        desc.reflectionMapIsCube = c.cube;
        desc.reflectionMap = c.file ? texture("memory/maps/t/a.png") : nullptr;
        expectMaterial(*loader, desc);
    }
    // The type "x" is enough to turn the reflection on. These elements also show that numbers may
    // have trailing letters, "5x" giving 5.
    const std::unique_ptr<Y3DLoader> loader = loadMaterial(
        "<Material name=\"m\" materialId=\"1\"><Reflectionmap type=\"x\" resolution=\"128\" "
        "refractiveIndex=\"1.3\" bumpScale=\"0.2\" objectMask=\"12\"/>"
        "<Refractionmap coeff=\"0.7\" bumpScale=\"0.1\"/>"
        "<DepthBlendmap resolution=\"64\" blendDistances=\"1 2.5\" objectMask=\"5x\"/></Material>");
    MaterialDesc desc = defaults();
    desc.hasReflectionMap = true;
    desc.reflectionMapResolution = 128;
    desc.refractiveIndex = 1.3f;
    desc.reflectionBumpScale = 0.2f;
    desc.reflectionObjectMask = 12;
    desc.hasRefractionMap = true;
    desc.refractionCoeff = 0.7f;
    desc.refractionBumpScale = 0.1f;
    desc.hasDepthBlendMap = true;
    desc.depthBlendMapResolution = 64;
    desc.blendDistances[0] = 1.0f;
    desc.blendDistances[1] = 2.5f;
    desc.depthBlendObjectMask = 5;
    expectMaterial(*loader, desc);
}

TEST_F(Y3DMaterialElementsTest, CustomMapsAndParametersAreLimited) {
    std::string material = "<Material name=\"m\" materialId=\"1\">";
    // Seven maps for six places, with file ids 1 and 2 in turn; the seventh causes the first
    // message.
    for (u32 i = 0; i < 7; ++i)
        material += "<Custommap name=\"map" + std::to_string(i) + "\" fileId=\"" +
                    std::to_string(1 + i % 2) + "\"/>";
    // The nameless map is dropped without a word. The 64-letter name comes when the places are
    // full, yet the log complains of its length, so length is tested before room. Sixty-three
    // letters still fit with their terminating null.
    material += "<Custommap fileId=\"1\"/><Custommap name=\"" + std::string(64, 'n') +
                "\" fileId=\"1\"/><CustomParameter name=\"p\" value=\"1 2\"/>"
                "<CustomParameter name=\"q\" value=\"-1.5,3 4 5 6\"/>"
                "<CustomParameter name=\"" + std::string(63, 'r') + "\" value=\"\"/>"
                "<CustomParameter name=\"noValue\"/>";
    // p, q and the long name take three places, and noValue takes none. x0 to x6 fill the
    // remaining seven, and x7 causes the last message.
    for (u32 i = 0; i < 8; ++i)
        material += "<CustomParameter name=\"x" + std::to_string(i) + "\" value=\"1\"/>";
    const std::unique_ptr<Y3DLoader> loader = loadMaterial(material + "</Material>");
    EXPECT_EQ(log.joined(),
              "Error: too many custom textures! Maximal 6allowed.\n"
              "Error: too long custom texture name '" + std::string(64, 'n') +
                  "'! Maximal 64allowed.\n"
                  "Error: too many custom parameters! Maximal 10allowed.\n");
    MaterialDesc desc = defaults();
    for (u32 i = 0; i < 6; ++i) {
        desc.customMaps[i] = texture(i % 2 == 0 ? "memory/maps/t/a.png" : "memory/maps/t/b.png");
        std::snprintf(desc.customMapNames[i], 64, "map%u", i);
    }
    desc.customMapCount = 6;
    // Missing numbers become 0, a comma separates as well as a blank, and a fifth number is
    // ignored. An empty value is valid and gives four zeros, unlike a missing one.
    const f32 values[3][4] = {{1, 2, 0, 0}, {-1.5f, 3, 4, 5}, {0, 0, 0, 0}};
    const std::string names[] = {"p", "q", std::string(63, 'r'), "x0", "x1", "x2", "x3",
                                 "x4", "x5", "x6"};
    for (u32 i = 0; i < 10; ++i) {
        std::strcpy(desc.customParameterNames[i], names[i].c_str());
        const f32 one[4] = {1, 0, 0, 0};
        std::memcpy(desc.customParameterValues[i], i < 3 ? values[i] : one, sizeof(one));
    }
    desc.customParameterCount = 10;
    expectMaterial(*loader, desc);
}

TEST_F(Y3DMaterialElementsTest, TheFirstMaterialOfAnIdStays) {
    const std::unique_ptr<Y3DLoader> loader =
        loadMaterial("<Material name=\"m\" materialId=\"1\" cosPower=\"3\"/>"
                     "<Material name=\"m\" materialId=\"1\" cosPower=\"4\"/>"
                     "<Material name=\"m\" cosPower=\"5\"/>");
    MaterialDesc desc = defaults();
    desc.cosPower = 3.0f;
    expectMaterial(*loader, desc);
    // The element without an id can't be looked up under 0.
    EXPECT_EQ(loader->findMaterial(0), nullptr);
}

// Every reference the load took goes at the end: the textures of its materials are gone once
// the loader is, and a material of id 0 is not kept at all.
TEST_F(Y3DMaterialElementsTest, TheLoadReleasesWhatItTook) {
    // Other materials may exist already, so the counts are compared with this one.
    const u32 before = MaterialManager::getInstance().getMaterialCount();
    for (const bool defer : {false, true}) {
        MemoryFileLoader::global().files["memory/maps/s.y3d"] =
            document("<Files><File fileId=\"1\" filename=\"t/a.png\"/></Files><Materials>"
                     "<Material name=\"a\" materialId=\"1\" customShaderId=\"1\">"
                     "<Texture fileId=\"1\"/></Material><Material name=\"b\" cosPower=\"2\">"
                     "<Glossmap fileId=\"1\"/></Material></Materials>");
        auto loader = std::make_unique<Y3DLoader>();
        loader->setDeferReleases(defer);
        ASSERT_TRUE(loader->loadFile(&queue, "memory/maps/s.y3d", false));
        // With deferral both materials are still held, even the one without an id, hence 2.
        // Without it both have gone by the time loadFile returns.
        EXPECT_EQ(MaterialManager::getInstance().getMaterialCount(), before + (defer ? 2 : 0));
        loader.reset();
        EXPECT_EQ(MaterialManager::getInstance().getMaterialCount(), before);
        // The file is still in the table, so null means that the texture itself was let go.
        EXPECT_EQ(texture("memory/maps/t/a.png"), nullptr);
        held.clear();
    }
}

// A load on another thread keeps its references until the loader goes on the main thread:
// a texture already on the device whose other holder lets go meanwhile is not released
// on the loading thread.
TEST_F(Y3DMaterialElementsTest, ALoadOffTheMainThreadLeavesItsReleasesToTheMainThread) {
    // Wrapping has to be on, as the Texture element leaves it at its default. Otherwise the load
    // would make a second texture and nothing would be shared.
    const TextureDesc wrapped(true);
    // True as the last argument loads the texture now, so the load on the other thread finds it
    // present and adds its references to this one.
    Resource* const shared = ResourceManager::getInstance().loadResource(
        nullptr, "memory/maps/t/a.png", Resource::TextureType, &wrapped, true);
    ASSERT_NE(shared, nullptr) << log.joined();
    MemoryFileLoader::global().files["memory/maps/s.y3d"] =
        document("<Files><File fileId=\"1\" filename=\"t/a.png\"/></Files><Materials>"
                 "<Material name=\"a\" materialId=\"1\"><Texture fileId=\"1\"/></Material>"
                 "</Materials>");
    auto loader = std::make_unique<Y3DLoader>();
    loader->setDeferReleases(true);
    std::thread worker([&] { loader->loadFile(&queue, "memory/maps/s.y3d", false); });
    // The counts below are read after the thread has ended, so they can't change while they are
    // compared.
    worker.join();
    EXPECT_EQ(shared->getRefCount(), 3u); // the test, the material, the loader
    ResourceManager::getInstance().releaseResource(shared);
    // The test was the outside holder. Letting go leaves the material and the loader, so the
    // texture outlives this release.
    EXPECT_EQ(shared->getRefCount(), 2u);
    // Drops the last two references here, on the main thread, and the lookup below then finds
    // nothing.
    loader.reset();
    EXPECT_EQ(texture("memory/maps/t/a.png"), nullptr);
    held.clear();
}

} // namespace
