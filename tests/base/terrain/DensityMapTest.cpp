/*
 * Checks how density maps load, save, stream, share through the resource manager, write type
 * indices and report changes. Most tests put file bytes into the table of the global in-memory
 * loader, build a map over one of those names and read its pixels back with channelsAt. That table
 * is shared by all tests, so the fixture empties it before and after each one. A map must be
 * loaded before its pixels are read, because an unloaded map has no bits and channelsAt does not
 * check for that.
 */
#include "base/terrain/DensityMap.h"
#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/terrain/IDensityMapChangeListener.h"

#include "base/terrain/DensityTestSupport.h"
#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Indexing this map with a name that is absent adds an empty entry, so the tests ask count() when
// they need to know whether a file was written.
std::map<std::string, std::string>& files() {
    return MemoryFileLoader::global().files;
}

// A square PNG made by Pillow from raw pixel bytes of the given mode ("L", "RGBA", ...).
std::string pillowPng(const char* mode, u32 width, u32 height, const std::vector<u8>& pixels) {
    // Pixels go to Pillow through a raw file and the PNG comes back through another. The byte
    // count must match the size and mode exactly, or Pillow raises an error, the exit code is not
    // 0 and the result is an empty string.
    ScratchFolder folder;
    const std::string raw = folder.file("pixels.raw"), png = folder.file("image.png");
    writeBinaryFile(raw, pixels);
    const CommandResult result =
        runCommand(std::string("/usr/bin/python3 -c \"from PIL import Image; Image.frombytes('") +
                   mode + "', (" + std::to_string(width) + ", " + std::to_string(height) +
                   "), open('" + raw + "', 'rb').read()).save('" + png + "')\"");
    const std::vector<u8> bytes = readBinaryFile(png);
    return result.exitCode == 0 ? std::string(bytes.begin(), bytes.end()) : std::string();
}

// Returns the map not yet loaded, so that a test can check the result of load() itself. The
// description ends with this function, so the map cannot rely on the pointer afterwards.
std::unique_ptr<DensityMap> loadMap(const std::string& name, u32 channels, u32 typeChannels) {
    const DensityMapDesc desc(channels, typeChannels);
    return std::make_unique<DensityMap>(name, 3, &desc, nullptr);
}

class DensityMapTest : public testing::Test {
protected:
    DensityMapTest() { files().clear(); }
    ~DensityMapTest() override { files().clear(); }
};

TEST_F(DensityMapTest, DescriptionsOrderByChannelsThenTypeChannels) {
    // The third has more channels but fewer type channels than the second, which shows that the
    // channel count decides first.
    const DensityMapDesc a(8, 2), b(8, 3), c(9, 0);
    EXPECT_TRUE(a.lessThan(b));
    EXPECT_FALSE(b.lessThan(a));
    EXPECT_TRUE(b.lessThan(c));
    EXPECT_FALSE(a.lessThan(a));
    const auto copy = c.clone();
    // Neither is less than the other, which is how an ordering says that two keys are equal.
    EXPECT_FALSE(copy->lessThan(c));
    EXPECT_FALSE(c.lessThan(*copy));
}

// An 8-bit grey image fills channels 0 to 7 of a 10-channel map; a 4-byte image gives a
// 6-channel map the low 6 bits of its first byte.
TEST_F(DensityMapTest, ImagesFillTheLowChannels) {
    std::vector<u8> grey(16), rgba(16 * 4);
    for (u32 i = 0; i < 16; ++i) {
        // Steps of 17 spread the 16 pixels over the whole byte, from 0 to 255.
        grey[i] = static_cast<u8>(i * 17);
        // First bytes run from 0xC0 to 0xCF, so their top two bits are set and must be dropped:
        // pixel 5 holds 0xC5 and gives 5. The fourth byte reaches 0xFF at most, so nothing wraps.
        for (u32 j = 0; j < 4; ++j)
            rgba[4 * i + j] = static_cast<u8>(0xC0 + i + 16 * j);
    }
    files()["memory/grey.png"] = pillowPng("L", 4, 4, grey);
    files()["memory/rgba.png"] = pillowPng("RGBA", 4, 4, rgba);
    // Stops here when Pillow could not make the image, before a failed load hides the cause.
    ASSERT_FALSE(files()["memory/grey.png"].empty());

    const auto greyMap = loadMap("memory/grey.png", 10, 0);
    ASSERT_TRUE(greyMap->load());
    ASSERT_EQ(greyMap->getSize(), 4u);
    const auto rgbaMap = loadMap("memory/rgba.png", 6, 0);
    ASSERT_TRUE(rgbaMap->load());
    for (u32 i = 0; i < 16; ++i) {
        // Reads all 10 channels, so channels 8 and 9 are shown to be 0 too.
        EXPECT_EQ(channelsAt(*greyMap, i % 4, i / 4, 0, 10), grey[i]);
        EXPECT_EQ(channelsAt(*rgbaMap, i % 4, i / 4, 0, 6), rgba[4 * i] & 63u);
    }
}

// 16-bit channels: a 12-channel map takes the first two bytes of each pixel, low byte first.
TEST_F(DensityMapTest, WideChannelsTakeSeveralBytes) {
    // Three bytes a pixel, of which the third must be ignored. Pixel 0 is 5, 42, 79: the first two
    // make 0x2A05, and 12 channels keep 0xA05.
    std::vector<u8> pixels(4 * 4 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<u8>(i * 37 + 5);
    files()["memory/rgb.png"] = pillowPng("RGB", 4, 4, pixels);
    const auto map = loadMap("memory/rgb.png", 12, 0);
    ASSERT_TRUE(map->load());
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(channelsAt(*map, i % 4, i / 4, 0, 12),
                  (pixels[3 * i] | pixels[3 * i + 1] << 8) & 0xFFFu);
}

// An image name reads its ".brle" twin when one exists; saving always writes the twin.
TEST_F(DensityMapTest, BrleTwinWinsOverTheImage) {
    files()["memory/field.png"] = pillowPng("L", 2, 2, {1, 1, 1, 1});
    {
        const auto fromImage = loadMap("memory/field.png", 8, 0);
        ASSERT_TRUE(fromImage->load());
        EXPECT_EQ(channelsAt(*fromImage, 1, 1, 0, 8), 1u);
        // Makes the twin differ from the image, so the value read later tells which file it came
        // from: 200 from the twin, 1 from the image.
        setChannelsAt(*fromImage, 1, 1, 0, 8, 200);
        // With no name given, the map saves under its own name with the extension replaced.
        ASSERT_TRUE(fromImage->saveToFile(nullptr));
    }
    ASSERT_EQ(files().count("memory/field.brle"), 1u);
    // The image name, the twin's own name and the bare name must all lead to the same file.
    for (const char* name : {"memory/field.png", "memory/field.brle", "memory/field"}) {
        SCOPED_TRACE(name);
        const auto map = loadMap(name, 8, 0);
        ASSERT_TRUE(map->load());
        EXPECT_EQ(channelsAt(*map, 1, 1, 0, 8), 200u);
        EXPECT_EQ(channelsAt(*map, 0, 1, 0, 8), 1u);
    }
    const auto map = loadMap("memory/field.png", 8, 0);
    ASSERT_TRUE(map->load());
    ASSERT_TRUE(map->saveToFile("memory/copy.dds"));
    EXPECT_EQ(files()["memory/copy.brle"], files()["memory/field.brle"]);
    // The dot belongs to the folder, not to an extension; cutting at the last dot would write
    // "memory/dotted.brle" instead.
    ASSERT_TRUE(map->saveToFile("memory/dotted.dir/plain"));
    EXPECT_EQ(files().count("memory/dotted.dir/plain.brle"), 1u);
}

TEST_F(DensityMapTest, MapsThatCannotLoadStayUnloaded) {
    // Bits for a well-formed file of 3 x 2 pixels with 8 channels, refused because a map must be
    // square.
    const auto bits = BitVector::create(6 * 8);
    ASSERT_TRUE(RLEUtil::saveBRLE("memory/wide.brle", *bits, 3, 2, 8));
    files()["memory/wide.png"] = pillowPng("L", 3, 2, std::vector<u8>(6, 9));
    // Starts with the first four bytes of a real PNG signature, so the failure comes from the
    // content after them. The hex escape ends at the P, which is not a hex digit.
    files()["memory/broken.png"] = "\x89PNG but not really";
    const struct {
        const char* name;
        u32 channels;
    } cases[] = {{"memory/wide.brle", 8},   {"memory/wide.png", 8},     {"memory/broken.png", 8},
                 {"memory/missing.png", 8}, {"memory/missing.brle", 8}, {"memory/wide.brle", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = loadMap(c.name, c.channels, 0);
        EXPECT_FALSE(map->load());
        EXPECT_FALSE(map->isLoaded());
        EXPECT_EQ(map->getBits(), nullptr);
        // Without bits there is nothing to write, so saving must report failure.
        EXPECT_FALSE(map->saveToFile(nullptr));
    }
}

TEST_F(DensityMapTest, UnloadDropsTheValuesAndKeepsTheSizes) {
    const auto map = makeDensityMap(8, 6, 2);
    ASSERT_NE(map, nullptr);
    // Loading a map that is already loaded succeeds.
    EXPECT_TRUE(map->load());
    EXPECT_TRUE(map->streamIn(nullptr, nullptr, nullptr));
    EXPECT_TRUE(map->isStreamed());
    map->releaseStreamed();
    EXPECT_FALSE(map->isStreamed());
    map->unload();
    EXPECT_FALSE(map->isLoaded());
    EXPECT_EQ(map->getBits(), nullptr);
    EXPECT_EQ(map->getSize(), 8u);
    EXPECT_EQ(map->getNumChannels(), 6u);
    EXPECT_EQ(map->getRasterStartOffset(), 0.5f);
}

TEST_F(DensityMapTest, TypeIndexIsTheLowestChannels) {
    const auto map = makeDensityMap(4, 8, 3);
    // Pixel (2, 1) of a map 4 wide with 8 channels starts at bit (1 * 4 + 2) * 8 = 48.
    const u32 bit = bitOf(*map, 2, 1);
    // Sets the five channels above the type index and clears the three below, so writing 5 must
    // give 0xF8 + 5 = 0xFD.
    setChannelsAt(*map, 2, 1, 0, 8, 0xF8);
    map->setTypeIndex(bit, 5);
    EXPECT_EQ(channelsAt(*map, 2, 1, 0, 8), 0xFDu);
    EXPECT_TRUE(map->isTypeIndexEqual(bit, 5));
    map->setTypeIndex(bit, 0xFF); // only the type-index bits are written
    EXPECT_EQ(channelsAt(*map, 2, 1, 0, 8), 0xFFu);

    const auto untyped = makeDensityMap(4, 8, 0);
    setChannelsAt(*untyped, 0, 0, 0, 8, 0x33);
    // With no type-index channels the write changes nothing, and the index then compares as 0
    // whatever the pixel holds.
    untyped->setTypeIndex(0, 2);
    EXPECT_EQ(channelsAt(*untyped, 0, 0, 0, 8), 0x33u);
    EXPECT_TRUE(untyped->isTypeIndexEqual(0, 0));
}

TEST_F(DensityMapTest, FailedSaveReportsAndKeepsTheOldFile) {
    const auto map = makeDensityMap(16, 8, 0, "memory/keep.brle");
    // Must follow makeDensityMap, which writes a file of this name and erases it again.
    files()["memory/keep.brle"] = "old";
    // The switch belongs to the global loader, so it is turned off right after the one save that
    // should fail.
    MemoryFileLoader::global().failClose = true;
    EXPECT_FALSE(map->saveToFile(nullptr));
    MemoryFileLoader::global().failClose = false;
    EXPECT_EQ(files()["memory/keep.brle"], "old");
    EXPECT_TRUE(map->saveToFile(nullptr));
    EXPECT_NE(files()["memory/keep.brle"], "old");
}

// The resource manager makes one map per file and channel counts, loaded and streamed.
TEST_F(DensityMapTest, ResourceManagerSharesMapsPerChannelCounts) {
    const auto zeros = BitVector::create(4 * 4 * 8);
    ASSERT_TRUE(RLEUtil::saveBRLE("memory/shared.brle", *zeros, 4, 4, 8));
    ResourceManager manager;
    // The manager needs a loader for this resource type before the first loadResource call.
    ASSERT_TRUE(
        manager.addLoader(std::make_unique<GenericResourceDescLoader<DensityMap, DensityMapDesc>>(
            Resource::DensityMapType)));
    // The file holds 8 channels a pixel; the second description still loads it, as a map of 6.
    const DensityMapDesc eight(8, 2), six(6, 2);
    Resource* const a = manager.loadResource(nullptr, "memory/shared.brle", 3, &eight, true);
    Resource* const b = manager.loadResource(nullptr, "memory/shared.brle", 3, &eight, true);
    Resource* const c = manager.loadResource(nullptr, "memory/shared.brle", 3, &six, true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    const auto* const map = dynamic_cast<DensityMap*>(a);
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->isLoaded());
    EXPECT_TRUE(map->isStreamed());
    EXPECT_EQ(map->getSize(), 4u);
    EXPECT_EQ(map->getNumTypeIndexChannels(), 2u);
    EXPECT_EQ(dynamic_cast<DensityMap*>(c)->getNumChannels(), 6u);
    // One release for each load: the first two are the same map, which is therefore released
    // twice.
    for (Resource* r : {a, b, c})
        manager.releaseResource(r);
}

// Claims a range of channels and keeps the rectangle of every notice it gets, in order.
class RecordingLayer : public IDensityMapChangeListener {
public:
    RecordingLayer(u32 offset, u32 count) : offset(offset), count(count) {}
    u32 getDensityMapChannelOffset() const override { return offset; }
    u32 getNumDensityMapChannels() const override { return count; }
    void onDensityMapChanged(u32 x, u32 z, u32 width, u32 height) override {
        changes.push_back({x, z, width, height});
    }
    u32 offset, count;
    std::vector<std::vector<u32>> changes;
};

// A layer hears of a change in its own channels; every layer of a change in the type index.
TEST_F(DensityMapTest, ChangesReachTheLayersWhoseChannelsTheyTouch) {
    const auto map = makeDensityMap(8, 10, 2);
    // The first covers channels 2 to 4 and the second 5 to 9, above type-index channels 0 and 1.
    // The removed one covers all ten, so any notice would reach it if it were still listed.
    RecordingLayer low(2, 3), high(5, 5), removed(0, 10);
    map->addDetailLayer(&low);
    map->addDetailLayer(&high);
    map->addDetailLayer(&removed);
    map->removeDetailLayer(&removed);
    EXPECT_EQ(map->getDetailLayers().size(), 2u);

    // Channel 1 is in the type index and reaches both layers; 4 and 5 straddle the border between
    // them; 9 to 15 overlaps only at 9; 10 onwards touches none. The last range wraps to 1 if its
    // end is computed in 32 bits, and must not be taken for a change in the low channels.
    const struct {
        u32 first, count;
        bool low, high;
    } cases[] = {{1, 1, true, true},           {2, 1, true, false}, {4, 2, true, true},
                 {5, 1, false, true},          {9, 7, false, true}, {10, 3, false, false},
                 {0xFFFFFFFF, 2, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        low.changes.clear();
        high.changes.clear();
        map->notifyChanged(1, 2, 3, 4, c.first, c.count);
        EXPECT_EQ(low.changes.size(), c.low ? 1u : 0u);
        EXPECT_EQ(high.changes.size(), c.high ? 1u : 0u);
        if (c.low) {
            EXPECT_EQ(low.changes[0], (std::vector<u32>{1, 2, 3, 4}));
        }
    }
    EXPECT_TRUE(removed.changes.empty());
}

} // namespace
