// Texture resources read from files that ImageMagick, cjpeg and nvcompress wrote, streamed
// into the recording device: pixel formats, levels, sampling, the loader's flip, the DDS
// twin and the warnings and refusals.

#include "base/render/Texture.h"
#include "base/app/EngineManager.h"
#include "base/core/ResourceManager.h"
#include "base/image/ImageTestSupport.h"
#include "base/render/TextureDesc.h"
#include "base/render/TextureLoader.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingTexture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Has command-line image tools write files into a scratch folder, streams them through Texture
// into a device that records what it is given, and compares the recorded object and the log with
// what each file holds. stream() runs loading and streaming in order, and recorded() gives the
// device's side of the result. Filtering and level skipping are settings of the EngineManager
// singleton, so they are saved, set to a known state before each test and put back after it.
// Textures are locals of the tests and so are destroyed before the fixture's device.
class TextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        useDiskFiles();
        ASSERT_TRUE(folder.valid());
        EngineManager& engine = EngineManager::getInstance();
        // The values follow the member order of Saved, so a new setting has to be added at the
        // same place in both.
        saved = {engine.skipMipmaps, engine.trilinearFiltering, engine.anisotropy};
        engine.skipMipmaps = 0;
        engine.trilinearFiltering = true;
        engine.anisotropy = 0;
    }
    void TearDown() override {
        EngineManager& engine = EngineManager::getInstance();
        engine.skipMipmaps = saved.skipMipmaps;
        engine.trilinearFiltering = saved.trilinear;
        engine.anisotropy = saved.anisotropy;
    }

    // Runs a tool command in the scratch folder.
    void make(const std::string& command) {
        // A failed assertion here returns from this helper only; the calling test records the
        // failure and runs on.
        ASSERT_EQ(
            0, runCommand("cd " + folder.file("") + " && " + command + " >/dev/null 2>&1").exitCode)
            << command;
    }
    // Loads and streams a texture of a file in the scratch folder; null texture object when
    // streaming failed.
    std::unique_ptr<Texture> stream(const std::string& file, bool wrap = true) {
        const TextureDesc desc(wrap);
        // The cast picks the constructor that takes a queue; another one takes a device texture as
        // its third argument, so a bare null pointer would not say which is meant.
        auto texture =
            std::make_unique<Texture>(folder.file(file), &desc, static_cast<StreamQueue*>(nullptr));
        // Streaming needs the image in memory, so it is tried only after a successful load. Its
        // result is dropped here, and callers ask isStreamed() instead.
        if (texture->load()) texture->streamIn(&device, nullptr, nullptr);
        return texture;
    }
    static const RecordingTexture* recorded(const Texture& texture) {
        // The cast is unchecked and holds because these tests stream into the recording device
        // only. A null device texture stays null, so callers that expect a refusal must not
        // dereference it.
        return static_cast<const RecordingTexture*>(texture.getDeviceTexture());
    }

    struct Saved {
        u32 skipMipmaps;
        bool trilinear;
        u32 anisotropy;
    } saved{};
    ScratchFolder folder;
    RecordingRenderDevice device;
    // Messages pile up over a whole test, so loops clear the pieces before each case; otherwise a
    // message of an earlier file would satisfy a later check.
    RecordingLogSink log;
};

// Ends at the opening bracket, so the check works for whatever file name follows.
const char* const RawWarning = "Warning (performance): Raw texture format (";

TEST_F(TextureTest, FilesFromStandardToolsGetTheirPixelFormats) {
    make("/usr/bin/convert -size 16x8 gradient:red-blue PNG24:rgb.png");
    // Alpha rises with the column from 0 to 15/16, so the file has real transparency and the tools
    // cannot drop the channel as fully opaque.
    make("/usr/bin/convert -size 16x8 gradient:red-blue -alpha set -channel A -fx 'i/w' "
         "PNG32:rgba.png");
    // PNG colour type 4 is grey with alpha, which gives the two-channel case.
    make("/usr/bin/convert -size 16x8 gradient:white-black -alpha set -channel A -fx 'j/h' "
         "-depth 8 -define png:color-type=4 ga.png");
    make("/usr/bin/convert -size 16x8 gradient:red-blue -depth 8 src.ppm && cjpeg -quality 90 "
         "-outfile photo.jpg src.ppm");
    make("/usr/bin/convert rgb.png -define dds:compression=dxt1 -define dds:mipmaps=0 dxt1.dds");
    make("/usr/bin/convert rgba.png -define dds:compression=dxt5 -define dds:mipmaps=0 dxt5.dds");
    make("nvcompress -bc1a -alpha -nomips rgba.png dxt1a.dds");
    // Offset 80 is the first byte of the pixel format flags in a DDS file. Writing 5 there sets
    // alpha-pixels (1) beside FourCC (4), and notrunc keeps the rest of the file, so the two files
    // differ in this flag byte alone.
    make("cp dxt1a.dds dxt1a-flagged.dds && printf '\\005' | dd of=dxt1a-flagged.dds bs=1 "
         "seek=80 conv=notrunc");
    make("nvcompress -bc2 -alpha -nomips rgba.png dxt3.dds");
    // Without -nomips the whole chain is written: 16x8 is followed by 8x4, 4x2, 2x1 and 1x1, hence
    // 4 levels below the top.
    make("nvcompress -bc3 -alpha rgba.png mips.dds");
    // nvassemble puts the six faces into output.dds, which nvcompress then reads. An 8x8 face has
    // 4x4, 2x2 and 1x1 below it, hence 3 levels.
    make("/usr/bin/convert -size 8x8 xc:red r.png && nvassemble -cube r.png r.png r.png r.png "
         "r.png r.png && nvcompress -bc3 output.dds cube.dds");

    struct Case {
        const char* file;
        PixelFormat format;
        u32 levelsBelowTop; // the device makes the full chain for files without levels
        TextureType type;
        // Whether the raw format warning is expected. The grey-alpha file is uncompressed too but
        // gives no warning.
        bool raw;
        bool alpha;
    };
    const Case cases[] = {
        {"rgb.png", PF_BYTE_RGB24, 1, TextureType2D, true, false},
        {"rgba.png", PF_BYTE_RGBA32, 1, TextureType2D, true, true},
        {"ga.png", PF_BYTE_LA16, 1, TextureType2D, false, true},
        {"photo.jpg", PF_BYTE_RGB24, 1, TextureType2D, true, false},
        {"dxt1.dds", PF_DXT1, 0, TextureType2D, false, false},
        // DXT1 blocks have alpha when the header's alpha-pixels flag says so; nvcompress
        // leaves it off, other tools set it.
        {"dxt1a.dds", PF_DXT1, 0, TextureType2D, false, false},
        {"dxt1a-flagged.dds", PF_DXT1_A, 0, TextureType2D, false, true},
        {"dxt3.dds", PF_DXT3, 0, TextureType2D, false, true},
        {"dxt5.dds", PF_DXT5, 0, TextureType2D, false, true},
        {"mips.dds", PF_DXT5, 4, TextureType2D, false, true},
        {"cube.dds", PF_DXT5, 3, TextureTypeCube, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log.pieces.clear();
        const auto texture = stream(c.file);
        ASSERT_TRUE(texture->isStreamed()) << log.joined();
        // Once streamed, a texture read from a file no longer counts as loaded, because its image
        // in memory has been freed.
        EXPECT_FALSE(texture->isLoaded());
        const RecordingTexture* const object = recorded(*texture);
        EXPECT_EQ(c.format, object->desc.format);
        EXPECT_EQ(c.levelsBelowTop, static_cast<u32>(object->desc.mipmapCount));
        EXPECT_EQ(c.type, object->desc.type);
        EXPECT_EQ(c.alpha, texture->hasAlpha());
        // Compared as a truth value, so the rows marked false also prove that no warning was
        // written.
        EXPECT_EQ(c.raw, log.joined().find(RawWarning) != std::string::npos) << log.joined();
    }
}

// Level 0 as uploaded is the file's image upside down (the loader's flip): checked against
// ImageMagick's own decode.
TEST_F(TextureTest, UploadIsTheFileFlippedVertically) {
    // A row of 5 RGB pixels takes 15 bytes, so padding rows to four bytes would show up as a wrong
    // size or shifted pixels. The pattern may differ between runs, as the reference is decoded
    // from this same file.
    make("/usr/bin/convert -size 5x3 plasma:fractal -seed 7 PNG24:p.png");
    const auto texture = stream("p.png");
    ASSERT_TRUE(texture->isStreamed()) << log.joined();
    // Raw RGB bytes arrive on standard output, 5 * 3 * 3 = 45 of them, already flipped by
    // ImageMagick.
    const std::vector<u8> reference =
        runCommand("/usr/bin/convert " + folder.file("p.png") + " -flip -depth 8 rgb:-").output;
    const RecordingTexture* const object = recorded(*texture);
    // Has to stop the test on a mismatch, since the comparison below reads as many texels as the
    // reference has bytes.
    ASSERT_EQ(reference.size(), object->getLevelSize(0));
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), object->texels.begin()));
}

TEST_F(TextureTest, GreyImagesAndWideSamplesAreRefused) {
    // Colour type 0 is grey without alpha, so one channel; the two channels of grey with alpha are
    // accepted in the format test.
    make("/usr/bin/convert -size 8x8 gradient: -define png:color-type=0 grey.png");
    // PNG48 stores three channels of 16 bits, so the channel count is fine and only the sample
    // width can cause the refusal.
    make("/usr/bin/convert -size 8x8 gradient:red-blue -depth 16 PNG48:wide.png");
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"grey.png", "Error: Texture, invalid number of channels ("},
        {"wide.png", "Error: Texture, invalid component type, only unsigned byte supported ("},
    };
    for (const auto& c : cases) {
        log.pieces.clear();
        const auto texture = stream(c.file);
        EXPECT_FALSE(texture->isStreamed());
        EXPECT_FALSE(texture->isLoaded());
        EXPECT_EQ(texture->getDeviceTexture(), nullptr);
        // The message has to carry the full path and end the line, so the search covers everything
        // from its prefix to the newline.
        EXPECT_NE(log.joined().find(std::string(c.message) + folder.file(c.file) + ")\n"),
                  std::string::npos)
            << log.joined();
    }
}

TEST_F(TextureTest, DdsTwinIsPreferredAndNamesWithoutDotAreUsedAsTheyStand) {
    make("/usr/bin/convert -size 8x8 xc:red PNG24:trees.png");
    make("/usr/bin/convert trees.png -define dds:compression=dxt1 trees.dds");
    // Holds PNG data under a name without extension, so its type has to be found from the
    // contents.
    make("cp trees.png plain");
    // The temporary texture lives until the end of the whole expression, so the format is read
    // before the device object goes. DXT1 shows that the .dds beside the requested .png was read.
    EXPECT_EQ(PF_DXT1, recorded(*stream("trees.png"))->desc.format);
    EXPECT_EQ(PF_BYTE_RGB24, recorded(*stream("plain"))->desc.format);
    // A name that is its own twin is read as it stands, and a missing one fails to load.
    EXPECT_EQ(PF_DXT1, recorded(*stream("trees.dds"))->desc.format);
    // Built directly because only load() is of interest; the null description is accepted as well.
    Texture absent(folder.file("absent.dds"), nullptr, static_cast<StreamQueue*>(nullptr));
    EXPECT_FALSE(absent.load());
}

TEST_F(TextureTest, ADamagedDdsTwinFallsBackToTheImageFile) {
    make("/usr/bin/convert -size 8x8 xc:red PNG24:field.png");
    make("/usr/bin/convert field.png -define dds:compression=dxt1 whole.dds");
    // A twin cut short inside its pixels, and one that is no DDS file at all.
    for (const char* twin : {"head -c 100 whole.dds > field.dds", "echo not a picture > field.dds"}) {
        SCOPED_TRACE(twin);
        make(twin);
        log.pieces.clear();
        const auto texture = stream("field.png");
        // Checked first because the next line dereferences it.
        ASSERT_NE(nullptr, recorded(*texture));
        // RGB24 can only have come from the PNG, since a DXT1 twin would have shown its own
        // format.
        EXPECT_EQ(PF_BYTE_RGB24, recorded(*texture)->desc.format);
        EXPECT_NE(std::string::npos,
                  log.joined().find("Warning: Can't read the texture '" + folder.file("field.dds") +
                                    "'; reading '" + folder.file("field.png") + "' instead\n"))
            << log.joined();
    }
}

TEST_F(TextureTest, NonPowerOfTwoWarnsAndFailsOnlyWithoutDeviceSupport) {
    make("/usr/bin/convert -size 640x480 xc:green PNG24:wide.png");
    const std::string warning =
        "Warning (compatibility): Texture width or height doesn't equal 2^n (" +
        folder.file("wide.png") + ")\n";
    const std::string error = "Error: Texture, width or height doesn't equal 2^n\n";
    // The warning is expected in both passes, the error only in the one without support.
    for (const bool support : {true, false}) {
        log.pieces.clear();
        // Set before streaming, as the texture learns the device's abilities from streamIn().
        device.caps.nonPowerOfTwo = support;
        const auto texture = stream("wide.png");
        EXPECT_EQ(support, texture->isStreamed());
        EXPECT_NE(log.joined().find(warning), std::string::npos);
        EXPECT_EQ(!support, log.joined().find(error) != std::string::npos);
        EXPECT_FALSE(texture->isLoaded()); // the memory image is freed either way
    }
    // Support is switched back on so that the size limit alone can refuse the file: 640 is above
    // 256.
    device.caps.nonPowerOfTwo = true;
    device.caps.maxTextureSize = 256;
    log.pieces.clear();
    EXPECT_FALSE(stream("wide.png")->isStreamed());
    EXPECT_NE(log.joined().find("Error: Texture, width or height to big\n"), std::string::npos);
}

TEST_F(TextureTest, TerrainMapNamesAreExemptFromTheRawWarning) {
    make("/usr/bin/convert -size 8x8 xc:green PNG24:ground.png");
    // The first four names are exempt. The fifth has another suffix, and the last has a known
    // suffix but a different beginning, so both parts of the name count.
    for (const char* name : {"ground_diffuse.png", "ground_normal.png", "ground_height.png",
                             "ground_normal2.png", "ground_other.png", "xground_diffuse.png"}) {
        // Each name gets the same pixels, so a difference in the log can come from the name alone.
        make(std::string("cp ground.png ") + name);
        log.pieces.clear();
        const bool exempt = std::string(name).find("other") == std::string::npos && name[0] != 'x';
        EXPECT_EQ(PF_BYTE_RGB24, recorded(*stream(name))->desc.format);
        EXPECT_EQ(!exempt, log.joined().find(RawWarning) != std::string::npos) << name;
    }
}

TEST_F(TextureTest, SamplingFollowsTheDescriptionAndEngineSettings) {
    make("/usr/bin/convert -size 8x8 xc:green PNG24:s.png");
    EngineManager& engine = EngineManager::getInstance();
    struct Case {
        bool wrap;
        bool trilinear;
        u32 anisotropy;
        TextureWrap addressing;
        TextureFilter minMag;
        TextureFilter mip;
        u32 maxAnisotropy;
    };
    // The second row keeps linear filtering inside a level and takes the nearest level. In the
    // third, anisotropy 8 brings linear filtering between levels although trilinear filtering is
    // off.
    const Case cases[] = {
        {true, true, 0, TextureWrapRepeat, TextureFilterLinear, TextureFilterLinear, 0},
        {false, false, 0, TextureWrapClampToEdge, TextureFilterLinear, TextureFilterPoint, 0},
        {true, false, 8, TextureWrapRepeat, TextureFilterAnisotropic, TextureFilterLinear, 8},
    };
    for (const Case& c : cases) {
        engine.trilinearFiltering = c.trilinear;
        engine.anisotropy = c.anisotropy;
        const auto texture = stream("s.png", c.wrap);
        // Refers into the device object, so the texture has to stay alive until the checks are
        // done.
        const TextureObjectDesc& desc = recorded(*texture)->desc;
        EXPECT_EQ(c.addressing, desc.wrapU);
        EXPECT_EQ(c.addressing, desc.wrapV);
        EXPECT_EQ(c.addressing, desc.wrapW);
        EXPECT_EQ(c.minMag, desc.minFilter);
        EXPECT_EQ(c.minMag, desc.magFilter);
        EXPECT_EQ(c.mip, desc.mipFilter);
        EXPECT_EQ(c.maxAnisotropy, desc.maxAnisotropy);
        EXPECT_EQ(c.wrap, (texture->getFlags() & TextureFlagWrap) != 0);
    }
}

// Skipping drops the largest level of a DDS chain; PNG and JPEG files have no levels.
TEST_F(TextureTest, SkipMipmapsDropsTheTopLevelOfDdsFilesOnly) {
    make("/usr/bin/convert -size 32x16 gradient:red-blue PNG24:g.png");
    make("/usr/bin/convert g.png -define dds:compression=dxt1 g.dds");
    // A copy under another name is needed because g.png now has the twin g.dds, which would be
    // read in its place.
    make("cp g.png other.png");
    EngineManager::getInstance().skipMipmaps = 1;
    const auto dds = stream("g.dds");
    // One skipped level turns 32x16 into 16x8.
    EXPECT_EQ(16u, recorded(*dds)->desc.width);
    EXPECT_EQ(8u, recorded(*dds)->desc.height);
    const auto png = stream("other.png");
    EXPECT_EQ(32u, recorded(*png)->desc.width);
}

TEST_F(TextureTest, ReleaseAndReloadReadTheFileAgain) {
    make("/usr/bin/convert -size 8x8 xc:green PNG24:r.png");
    auto texture = stream("r.png");
    ASSERT_TRUE(texture->isStreamed());
    const u32 live = device.liveObjects;
    texture->releaseStreamed();
    EXPECT_EQ(live - 1, device.liveObjects);
    EXPECT_EQ(texture->getDeviceTexture(), nullptr);
    EXPECT_FALSE(texture->isStreamed());
    // The file is read again here, since the first streaming had already freed the image in
    // memory.
    ASSERT_TRUE(texture->load());
    EXPECT_TRUE(texture->hasAlpha() == false);
    EXPECT_TRUE(texture->streamIn(&device, nullptr, nullptr));
}

TEST_F(TextureTest, WrappedDeviceTexturesStartStreamedAndAreOwned) {
    TextureObjectDesc desc;
    desc.format = PF_DXT1;
    desc.width = desc.height = 4;
    const u32 before = device.liveObjects;
    {
        const TextureDesc clamped(false);
        // The wrapper takes over the device object. Its name stands for no file made here, so
        // loading and reloading below have to succeed without reading one.
        Texture wrapped("gen_lod", &clamped, device.createTexture(desc));
        EXPECT_TRUE(wrapped.isLoaded());
        EXPECT_TRUE(wrapped.isStreamed());
        // Compared as a whole, so this also proves that the wrap flag is absent for a clamped
        // description.
        EXPECT_EQ(TextureFlagOwnsDevice | TextureFlagDefault | TextureFlagTrilinear,
                  wrapped.getFlags());
        ASSERT_NE(wrapped.getCustomReloader(), nullptr);
        EXPECT_TRUE(wrapped.getCustomReloader()->reload(&wrapped));
        EXPECT_TRUE(wrapped.load());
    }
    // The count returns to its start only if the wrapper freed the object it was given.
    EXPECT_EQ(before, device.liveObjects);

    // With no file to look at, alpha follows from the pixel format alone; the two DXT1 formats
    // differ in just that.
    const std::pair<PixelFormat, bool> alphaByFormat[] = {
        {PF_DXT1, false}, {PF_DXT1_A, true},      {PF_L8, false},          {PF_A8, true},
        {PF_DXT5, true},  {PF_BYTE_BGR24, false}, {PF_SHORT_RGBA64, true}, {PF_DEPTH24, false}};
    for (const auto& [format, alpha] : alphaByFormat) {
        desc.format = format;
        const Texture wrapped("gen", nullptr, device.createTexture(desc));
        EXPECT_EQ(alpha, wrapped.hasAlpha()) << format;
    }
}

TEST(TextureDescTest, ClampedOrdersBeforeWrapped) {
    const TextureDesc wrapped(true), clamped(false);
    EXPECT_TRUE(clamped.lessThan(wrapped));
    EXPECT_FALSE(wrapped.lessThan(clamped));
    // Neither a description nor its clone may order before the other, which is how the order
    // expresses equality.
    EXPECT_FALSE(wrapped.lessThan(*wrapped.clone()));
    EXPECT_FALSE(clamped.lessThan(*clamped.clone()));
}

// The engine's texture loader shares one texture per file and wrap flag.
TEST_F(TextureTest, ResourceManagerSharesTexturesByNameAndWrapFlag) {
    make("/usr/bin/convert -size 8x8 xc:green PNG24:shared.png");
    ResourceManager manager;
    ASSERT_TRUE(manager.addLoader(std::make_unique<TextureLoader>()));
    StreamTargets targets;
    targets.renderDevice = &device;
    setStreamTargets(targets);
    const std::string name = folder.file("shared.png");
    const TextureDesc wrapped(true), clamped(false);
    Resource* const a = manager.loadResource(nullptr, name, Resource::TextureType, &wrapped, true);
    Resource* const b = manager.loadResource(nullptr, name, Resource::TextureType, &wrapped, true);
    Resource* const c = manager.loadResource(nullptr, name, Resource::TextureType, &clamped, true);
    // Reset before the first assertion that could end the test, so that no pointer to this
    // fixture's device stays behind.
    setStreamTargets({});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(2u, a->getRefCount());
    EXPECT_TRUE(a->isStreamed());
    // One release for each load: a and b are the same texture with two references, so it is
    // released twice, and c once.
    for (Resource* r : {a, b, c})
        manager.releaseResource(r);
}

} // namespace
