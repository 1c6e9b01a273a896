/*
 * Checks how DetailLayer elements in a terrain's Layers block turn into
 * TerrainDetailTransformGroup children. Tests pass element text to loadLayers, which wraps it in a
 * fixed terrain, loads it with prepare supplying the file and material ids, and picks the detail
 * groups out of the terrain's children. SetUp has to come first, as it registers the density map
 * loader and writes the map behind file id 6. A rejected element shows up as a missing group plus
 * a log message, so tests look at both. The terrain load directory is shared through the
 * EngineManager singleton and is cleared after a test.
 */
#include "base/app/EngineManager.h"
#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/io/RLEUtil.h"
#include "base/render/MaterialManager.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/terrain/TerrainDetailTransformGroup.h"
#include "base/terrain/TerrainTransformGroup.h"
#include "base/util/BitVector.h"
#include "support/LayerFrames.h"
#include "support/TerrainFixtures.h"
#include "base/scene/LayerBoundCases.h"
#include "Y3DLoadFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes a zeroed BRLE density map into the memory files.
void writeDensityFile(const std::string& path, u32 size, u32 channels) {
    // The return value is dropped; the call is made for its effect, ahead of the save to a path
    // under memory/.
    MemoryFileLoader::global();
    // One bit per pixel and channel: 64 x 64 x 4 gives 16384. The cast comes first so that the
    // whole product is computed in 64 bits.
    const auto zeros = BitVector::create(static_cast<u64>(size) * size * channels);
    // A failed ASSERT returns from this helper alone, not from its caller, and needs a function
    // returning void.
    ASSERT_TRUE(RLEUtil::saveBRLE(path.c_str(), *zeros, size, size, channels));
}

class Y3DDetailLayerElementsTest : public Y3DLoadFixture {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing fixture folder
        // is reported here and not as a string of load errors.
        ASSERT_FALSE(terrainFixtureFolder().empty());
        ResourceManager::getInstance().addLoader(
            std::make_unique<GenericResourceDescLoader<DensityMap, DensityMapDesc>>(
                Resource::DensityMapType));
        // Four channels, to match the numDensityMapChannels that layer() writes.
        writeDensityFile("memory/maps/field.brle", 64, 4);
    }

    // The singleton outlives the test; a directory left set would redirect the density files of
    // later tests.
    void TearDown() override { EngineManager::getInstance().terrainLoadDirectory.clear(); }

    // Gives the ids used in the element text their targets. Id 7 names a file that SetUp does not
    // write, so it depends on the terrain load directory, and id 9 stays unregistered for the test
    // of a missing distance map.
    static void prepare(Y3DLoader& loader) {
        loader.addFile(1, "hills257.png");
        loader.addFile(2, "detail.png");
        loader.addFile(3, "weights_left.png");
        loader.addFile(6, "memory/maps/field.brle");
        loader.addFile(7, "memory/maps/sub/field.png");
        loader.addMaterial(1, MaterialManager::getInstance().getDefaultMaterial(nullptr));
    }

    // The detail layers made from the given "DetailLayer" elements, in order.
    std::vector<TerrainDetailTransformGroup*> loadLayers(const std::string& layers) {
        TransformGroup* const scene = load(
            "<TerrainTransformGroup name=\"Field\" heightMapId=\"1\" patchSize=\"65\" "
            "lodTextureSize=\"64\"><Layers><Layer name=\"grass\" detailMapId=\"2\" "
            "weightMapId=\"3\" unitSize=\"4\"/>" + layers + "</Layers></TerrainTransformGroup>",
            prepare);
        std::vector<TerrainDetailTransformGroup*> out;
        // A failed load gives an empty vector, which the callers' size checks then report.
        if (scene == nullptr || scene->getNumChildren() != 1) return out;
        const Node* const terrain = scene->getChildAt(0);
        for (u32 i = 0; i < terrain->getNumChildren(); ++i) {
            Node* const child = terrain->getChildAt(i);
            // The terrain's children may include other kinds, so the class bit is tested before
            // the unchecked cast.
            if (child->hasClassBits(EntityClassTerrainDetailTransformGroup))
                out.push_back(static_cast<TerrainDetailTransformGroup*>(child));
        }
        return out;
    }

    // Fills in what a usable layer needs except the shader names. Callers have to pass those in
    // the attributes, or the element is rejected like "bare" in the first test.
    static std::string layer(const std::string& attributes) {
        return "<DetailLayer name=\"soil\" densityMapId=\"6\" materialId=\"1\" "
               "numDensityMapChannels=\"4\" " + attributes + "/>";
    }
};

// Three elements give two layers: the middle one has no shader names and is dropped with an error,
// but loading goes on, so layers[1] comes from the third element.
TEST_F(Y3DDetailLayerElementsTest, LayersFollowThePatchesAndNeedShaderNames) {
    const auto layers = loadLayers(layer("densityMapShaderNames=\"a;b\" cellSize=\"8\"") +
                                   "<DetailLayer name=\"bare\" densityMapId=\"6\" materialId=\"1\"/>" +
                                   layer("densityMapShaderNames=\";second\" cellSize=\"15\""));
    ASSERT_EQ(layers.size(), 2u) << log.joined();
    EXPECT_STREQ(layers[0]->getName(), "soil");
    // The file's cell size counts terrain pixels, rounded up to a power of two.
    EXPECT_EQ(layers[0]->getCellPixels(), 8u);
    // Pixels times the terrain's spacing: 8 x 1.6 = 12.8 units. The third element's 15 pixels
    // become 16.
    EXPECT_EQ(layers[0]->getCellSize(), 8.0f * 1.6f);
    EXPECT_EQ(layers[1]->getCellPixels(), 16u);
    EXPECT_EQ(layers[0]->getTextureChannels(0), 4u);
    // The list ";second" has an empty first name, which leaves slot 0 without channels, while "a"
    // in the first layer gets the map's four.
    EXPECT_EQ(layers[1]->getTextureChannels(0), 0u);
    // Both elements name file id 6 and end up sharing one density map object.
    EXPECT_EQ(layers[0]->getDensityMap(), layers[1]->getDensityMap());
    EXPECT_NE(log.joined().find("Error: failed to load terrain detail layer bare\n"),
              std::string::npos);
}

// An entry reads as first channel, number of channels and an optional slot. "0 2" has no slot and
// goes to slot 0, "2 1 1" puts channel 2 into slot 1, and "5 1 3" appears in neither slot.
TEST_F(Y3DDetailLayerElementsTest, CombinedValuesAndRemappings) {
    const auto layers = loadLayers(
        layer("densityMapShaderNames=\"a;b\" combinedValuesChannels=\"0 2;2 1 1;5 1 3\" "
              "remappingNumChannels=\"2\" remappings=\"0.5;1\" useInterpolatedDensityMap=\"false;TRUE\""));
    ASSERT_EQ(layers.size(), 1u);
    const TerrainDetailTransformGroup& l = *layers[0];
    ASSERT_EQ(l.getCombinedCount(0), 1u);
    EXPECT_EQ(l.getCombinedValue(0, 0).first, 0u);
    EXPECT_EQ(l.getCombinedValue(0, 0).numChannels, 2u);
    ASSERT_EQ(l.getCombinedCount(1), 1u);
    EXPECT_EQ(l.getCombinedValue(1, 0).first, 2u);
    EXPECT_EQ(l.getCombinedValue(1, 0).numChannels, 1u);
    EXPECT_EQ(l.getTextureChannels(0), 2u) << "the remapped slot and one entry";
    EXPECT_EQ(l.getRemapping(0), 0.5f);
    // The attribute lists two values, 0.5 and 1; the indexes from 2 up, which it does not mention,
    // read as 1 as well.
    for (u32 i = 1; i < 32; ++i) EXPECT_EQ(l.getRemapping(i), 1.0f) << i;
}

// Old attributes still load a layer but log a warning that names their replacement. The second
// half checks that their values are converted, not just accepted.
TEST_F(Y3DDetailLayerElementsTest, DeprecatedAttributesWarn) {
    struct Case {
        const char* attributes;
        const char* warning;
    };
    const Case cases[] = {
        {"densityMapShaderName=\"a\"",
         "Warning: Deprecated Y3D terrain detail feature 'densityMapShaderName'. Use "
         "'densityMapShaderNames' instead\n"},
        {"densityMapShaderNames=\"a\" combinedValuesNumChannels=\"2;1\"",
         "Warning: Deprecated Y3D terrain detail feature 'combinedValuesNumChannels'. Use "
         "'combinedValuesChannels' instead\n"},
        {"densityMapShaderNames=\"a\" distanceColors=\"1 0 0;0 1 0\"",
         "Warning: Deprecated Y3D foliage feature 'distanceColors'. Use 'distanceMapIds' and "
         "'distanceMapUnitSizes' instead\n"},
    };
    for (const Case& c : cases) {
        // Without this, a warning from an earlier case would still be in the log.
        log.pieces.clear();
        const auto layers = loadLayers(layer(c.attributes));
        ASSERT_EQ(layers.size(), 1u) << c.attributes;
        EXPECT_NE(log.joined().find(c.warning), std::string::npos) << c.attributes;
    }
    const auto counted = loadLayers(layer("densityMapShaderName=\"a\" combinedValuesNumChannels=\"2;1\""));
    ASSERT_EQ(counted.size(), 1u);
    // The old form lists counts alone, and the entries are laid end to end: "2;1" makes the first
    // cover channels 0 and 1, so the second starts at 2.
    EXPECT_EQ(counted[0]->getCombinedValue(0, 1).first, 2u);
    EXPECT_EQ(counted[0]->getCombinedValue(0, 1).numChannels, 1u);
    const auto colored = loadLayers(layer("densityMapShaderName=\"a\" distanceColors=\"1 0.5 2;x\""));
    ASSERT_EQ(colored.size(), 1u);
    ASSERT_EQ(colored[0]->getDistanceMaps().size(), 2u);
    // A color becomes one RGB pixel: 1 gives 255, 0.5 gives 127.5 cut to 127, and 2 is held to
    // 255. The unreadable "x" keeps its place as an entry without pixels.
    EXPECT_EQ(colored[0]->getDistanceMaps()[0].pixels, (std::vector<u8>{255, 127, 255}));
    EXPECT_TRUE(colored[0]->getDistanceMaps()[1].pixels.empty());
}

// The unknown id 9 keeps its entry with no pixels, so the third map still lines up with the third
// unit size. The empty size at index 1 reads as 4, the same as the entry before it.
TEST_F(Y3DDetailLayerElementsTest, DistanceMapsAreCopiedPerLayer) {
    const std::string maps = "densityMapShaderNames=\"a\" distanceMapIds=\"2;9;2\" "
                             "distanceMapUnitSizes=\"4;;8\"";
    const auto layers = loadLayers(layer(maps) + layer(maps));
    ASSERT_EQ(layers.size(), 2u);
    for (const TerrainDetailTransformGroup* l : layers) {
        const auto& distanceMaps = l->getDistanceMaps();
        ASSERT_EQ(distanceMaps.size(), 3u);
        EXPECT_FALSE(distanceMaps[0].pixels.empty());
        EXPECT_TRUE(distanceMaps[1].pixels.empty()) << "no such file id";
        EXPECT_EQ(distanceMaps[1].unitSize, 4.0f);
        EXPECT_EQ(distanceMaps[2].unitSize, 8.0f);
        EXPECT_NE(l->getLodLayerId(), 0u);
    }
    // Both layers name the same image, yet each holds its own pixel buffer.
    EXPECT_NE(layers[0]->getDistanceMaps()[0].pixels.data(),
              layers[1]->getDistanceMaps()[0].pixels.data());
    EXPECT_NE(layers[0]->getLodLayerId(), layers[1]->getLodLayerId());
}

// With no directory set, a path comes back unchanged. With one set, the folder and extension are
// replaced, so "memory/maps/sub/field.png" becomes "memory/maps/field.brle"; "missing" has no such
// file there and keeps its original path.
TEST_F(Y3DDetailLayerElementsTest, DensityMapsResolveThroughTheTerrainLoadDirectory) {
    EXPECT_EQ(Y3DLoader::resolveDensityMapFile("memory/maps/sub/field.png"),
              "memory/maps/sub/field.png");
    EngineManager::getInstance().terrainLoadDirectory = "memory/maps";
    EXPECT_EQ(Y3DLoader::resolveDensityMapFile("memory/maps/sub/field.png"),
              "memory/maps/field.brle");
    EXPECT_EQ(Y3DLoader::resolveDensityMapFile("other/field.brle"), "memory/maps/field.brle");
    EXPECT_EQ(Y3DLoader::resolveDensityMapFile("a/b/missing.png"), "a/b/missing.png");
    // Written out in full because layer() fixes the density map id at 6, and this needs id 7.
    const auto layers = loadLayers(
        "<DetailLayer name=\"soil\" densityMapId=\"7\" materialId=\"1\" numDensityMapChannels=\"4\" "
        "densityMapShaderNames=\"a\"/>");
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]->getDensityMap()->getFileName(), "memory/maps/field.brle");
}

// Layers streamed in and drawn; their cells go before the device.
class DetailLayerFramesTest : public Y3DDetailLayerElementsTest {
protected:
    // Members of this class are destroyed before those of its bases, so frames would go while the
    // inherited root still held the layers. Releasing root in the destructor body puts the layers
    // first.
    ~DetailLayerFramesTest() override { root.reset(); }

    LayerFrames frames;
};

// A layer that cannot see is left out, one that goes beyond its terrain is held to it; the
// next layer loads either way, and each one streams in and draws in memory bounded by the
// terrain.
TEST_F(DetailLayerFramesTest, DistancesAndCellSizesAreHeldToTheTerrain) {
    for (const LayerBoundCase& c : layerBoundCases()) {
        SCOPED_TRACE(c.attributes);
        log.pieces.clear();
        const auto layers = loadLayers(
            layer(std::string("densityMapShaderNames=\"a\" ") + c.attributes) +
            "<DetailLayer name=\"next\" densityMapId=\"6\" materialId=\"1\" "
            "densityMapShaderNames=\"a\"/>");
        // A case with cellPixels of 0 marks a layer that must be rejected, leaving "next" as the
        // sole result.
        const bool kept = c.cellPixels != 0;
        ASSERT_FALSE(layers.empty());
        EXPECT_EQ(layers.size(), kept ? 2u : 1u) << log.joined();
        EXPECT_STREQ(layers.back()->getName(), "next");
        // The whole log is compared, so "next" has to load without a message of its own.
        EXPECT_EQ(log.joined(), layerBoundMessage(c, FileName, "DetailLayer", "soil"));
        // The size is tested again because EXPECT_EQ does not stop the test, and with a single
        // layer index 0 would not be the one the case describes.
        if (kept && layers.size() == 2) {
            EXPECT_EQ(layers[0]->getViewDistance(), c.viewDistance);
            EXPECT_EQ(layers[0]->getCellPixels(), c.cellPixels);
        }
        for (TerrainDetailTransformGroup* l : layers) frames.run(*l);
    }
}

} // namespace
