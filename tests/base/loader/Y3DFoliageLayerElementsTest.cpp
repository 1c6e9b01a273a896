/*
 * Loads terrains with foliage layers from scene documents and checks the layers, then the geometry
 * they build. The base fixture writes a density map into memory, registers the files and materials
 * that the documents refer to by id, and returns the foliage layers found under the terrain. Two
 * fixtures derived from it go further: one streams a layer in on a recording device and inspects
 * its cells and buffers, the other runs frames for layers whose sizes may exceed the terrain. A
 * test that needs plants must rewrite the density map before it loads a layer.
 */
#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/io/RLEUtil.h"
#include "base/render/CameraState.h"
#include "base/render/MaterialManager.h"
#include "base/render/RenderState.h"
#include "base/render/VertexBufferPool.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/terrain/FoliageCellGeometry.h"
#include "base/terrain/FoliageTransformGroup.h"
#include "base/terrain/LocalGeometryShape.h"
#include "base/terrain/TerrainTransformGroup.h"
#include "base/util/BitVector.h"
#include "support/LayerFrames.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingVertexBuffer.h"
#include "support/TerrainFixtures.h"
#include "base/scene/LayerBoundCases.h"
#include "Y3DLoadFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr u32 MapSize = 256;
constexpr u32 MapChannels = 4;

class Y3DFoliageLayerElementsTest : public Y3DLoadFixture {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without the terrain files.
        ASSERT_FALSE(terrainFixtureFolder().empty());
        ResourceManager::getInstance().addLoader(
            std::make_unique<GenericResourceDescLoader<DensityMap, DensityMapDesc>>(
                Resource::DensityMapType));
        // The default map holds state 0 everywhere, so nothing grows unless a test writes another
        // value.
        writeDensityMap("memory/maps/field.brle", 0);
    }

    // A map of the test's size whose pixels all hold value in channels 0 to 3.
    static void writeDensityMap(const char* name, u32 value) {
        MemoryFileLoader::global();
        // One bit per channel: 256 * 256 * 4 = 262144 bits. The cast widens the product before it
        // is computed.
        const auto bits = BitVector::create(static_cast<u64>(MapSize) * MapSize * MapChannels);
        // Pixel p starts at bit p * 4, and its four channels together hold one value from 0 to 15.
        for (u32 p = 0; p < MapSize * MapSize; ++p)
            bits->writeRange(p * MapChannels, MapChannels, value);
        RLEUtil::saveBRLE(name, *bits, MapSize, MapSize, MapChannels);
    }

    // These ids are the ones that the documents below use: 1 for the height map, 2 and 3 for the
    // detail layer, 6 for the density map, and material 1.
    static void addFiles(Y3DLoader& loader) {
        loader.addFile(1, "hills257.png");
        loader.addFile(2, "detail.png");
        loader.addFile(3, "weights_left.png");
        loader.addFile(6, "memory/maps/field.brle");
        MaterialDesc desc;
        desc.setDefaults();
        loader.addMaterial(1, MaterialManager::getInstance().getMaterial(desc));
    }

    // The foliage layers made from the elements inside "Layers".
    std::vector<FoliageTransformGroup*> loadLayers(const std::string& layers) {
        // The terrain always gets one detail layer, so the elements under test are never the only
        // content of "Layers".
        TransformGroup* const scene = load(
            "<TerrainTransformGroup name=\"Field\" heightMapId=\"1\" patchSize=\"65\" "
            "lodTextureSize=\"64\"><Layers><Layer name=\"grass\" detailMapId=\"2\" "
            "weightMapId=\"3\" unitSize=\"4\"/>" +
                layers + "</Layers></TerrainTransformGroup>",
            addFiles);
        std::vector<FoliageTransformGroup*> found;
        // A failed load and a scene without the terrain both give an empty list, just like a
        // terrain whose foliage layers were all rejected. Tests that expect an empty list
        // therefore compare the log as well.
        if (scene == nullptr || scene->getNumChildren() != 1) return found;
        auto* const terrain = static_cast<TransformGroup*>(scene->getChildAt(0));
        // The terrain may have children of other types. The dynamic_cast keeps the foliage layers
        // and their order.
        for (u32 i = 0; i < terrain->getNumChildren(); ++i)
            if (auto* const layer = dynamic_cast<FoliageTransformGroup*>(terrain->getChildAt(i)))
                found.push_back(layer);
        return found;
    }

    // The attributes given are added to those set here, so they must not repeat one of them. The
    // result is null unless exactly one layer was made.
    FoliageTransformGroup* loadLayer(const std::string& attributes) {
        const auto layers = loadLayers(
            "<FoliageLayer name=\"wheat\" densityMapId=\"6\" materialId=\"1\" "
            "numDensityMapChannels=\"4\" cellSize=\"16\" " + attributes + "/>");
        return layers.size() == 1 ? layers[0] : nullptr;
    }
};

TEST_F(Y3DFoliageLayerElementsTest, PerStateListsRepeatTheirLastValue) {
    // One layer covers a list shorter than the states, a single value and an attribute that is
    // left out.
    FoliageTransformGroup* const layer =
        loadLayer("width=\"1;2\" horizontalPositionVariance=\"0.5\" numBlocksPerUnit=\"0.49375\"");
    ASSERT_NE(layer, nullptr) << log.joined();
    const FoliageStateLooks& looks = layer->getLooks();
    EXPECT_EQ(looks.width[0], 1.0f);
    // With "1;2", state 0 gets 1 and states 1 to 15 all get 2.
    for (u32 s = 1; s < 16; ++s) EXPECT_EQ(looks.width[s], 2.0f) << s;
    EXPECT_EQ(looks.horizontalPositionVariance[15], 0.5f);
    // heightVariance is not in the element, so this is its default.
    EXPECT_EQ(looks.heightVariance[3], 0.2f);
    // The cell size comes from the layer and not from the 16 in the element, so the check holds
    // for the size the layer really uses.
    EXPECT_EQ(layer->getNumBlocks(), computeFoliageBlocksPerSide(layer->getCellSize(), 0.49375f));
    EXPECT_TRUE(layer->hasClassBits(EntityClassFoliageTransformGroup |
                                     EntityClassTerrainDetailTransformGroup));
    EXPECT_EQ(layer->getScriptClassId(), FoliageTransformGroup::ScriptClassId);
}

TEST_F(Y3DFoliageLayerElementsTest, HeightsGrowWithTheStates) {
    // A single height is the height of the last growth state. With 4 states, state s gets 3 * s /
    // 3, so state 0 has none; with showFirstGrowthState it gets 3 * (s + 1) / 4, starting at 0.75.
    // The rise goes on past the last growth state, as the fifth value shows. Two or more heights
    // are taken as they stand, without growth.
    const struct {
        const char* attributes;
        f32 heights[5];
        const char* warning;
    } cases[] = {
        {"height=\"3\" growthNumStates=\"4\"", {0, 1, 2, 3, 4}, ""},
        {"height=\"3\" growthNumStates=\"4\" showFirstGrowthState=\"true\"",
         {0.75f, 1.5f, 2.25f, 3, 3.75f},
         "Warning: Deprecated Y3D foliage feature 'showFirstGrowthState'. Use 'texCoords' instead\n"},
        {"height=\"3;5\" growthNumStates=\"4\"", {3, 5, 5, 5, 5}, ""},
    };
    for (const auto& c : cases) {
        log.pieces.clear();
        FoliageTransformGroup* const layer = loadLayer(c.attributes);
        ASSERT_NE(layer, nullptr) << c.attributes;
        for (u32 s = 0; s < 5; ++s) EXPECT_FLOAT_EQ(layer->getLooks().height[s], c.heights[s]);
        EXPECT_EQ(log.joined(), c.warning);
    }
}

TEST_F(Y3DFoliageLayerElementsTest, StateCounts) {
    // growthNumStates is capped by numStates, 5 to 3, and stands in for it when that is absent. A
    // count of 1 is treated as 0 with a warning, and a numStates of 1 brings the growth states
    // down to 0 too.
    const struct {
        const char* attributes;
        u32 numStates, growthStates;
        const char* warning;
    } cases[] = {
        {"growthNumStates=\"5\" numStates=\"3\"", 3, 3, ""},
        {"growthNumStates=\"3\"", 3, 3, ""},
        {"growthNumStates=\"1\"", 0, 0, "Warning: growthNumStates 1 is equal to 0\n"},
        {"growthNumStates=\"4\" numStates=\"1\"", 0, 0, "Warning: numStates 1 is equal to 0\n"},
    };
    for (const auto& c : cases) {
        log.pieces.clear();
        FoliageTransformGroup* const layer = loadLayer(c.attributes);
        ASSERT_NE(layer, nullptr) << c.attributes;
        EXPECT_EQ(layer->getNumStates(), c.numStates) << c.attributes;
        EXPECT_EQ(layer->getGrowthNumStates(), c.growthStates) << c.attributes;
        EXPECT_EQ(log.joined(), c.warning) << c.attributes;
    }
}

TEST_F(Y3DFoliageLayerElementsTest, TextureCellsFollowTheGrowthStates) {
    // State 0 has no cell, so four states share the texture's width among three: each is 1/3 wide,
    // and state s starts at (s - 1) / 3. States past the last one repeat its cell, which is why
    // state 15 also starts at 2/3.
    FoliageTransformGroup* const four = loadLayer("growthNumStates=\"4\"");
    ASSERT_NE(four, nullptr);
    const FoliageTexCoords* cells = four->getLooks().texCoords;
    EXPECT_EQ(cells[0].uSize, 0.0f);
    EXPECT_EQ(four->getLooks().width[0], 0.0f); // an empty cell shows nothing
    EXPECT_FLOAT_EQ(cells[1].uSize, 1.0f / 3);
    EXPECT_FLOAT_EQ(cells[2].uOffset, 1.0f / 3);
    EXPECT_FLOAT_EQ(cells[3].uOffset, 2.0f / 3);
    EXPECT_FLOAT_EQ(cells[15].uOffset, 2.0f / 3);
    EXPECT_EQ(cells[3].vSize, 1.0f);

    // More growth states than the 16 looks: the width is still divided by 19, so state 15 starts
    // at 14/19 and the remaining cells are not reached.
    FoliageTransformGroup* const twenty = loadLayer("growthNumStates=\"20\"");
    ASSERT_NE(twenty, nullptr);
    cells = twenty->getLooks().texCoords;
    EXPECT_EQ(cells[0].uSize, 0.0f);
    EXPECT_FLOAT_EQ(cells[1].uSize, 1.0f / 19);
    EXPECT_FLOAT_EQ(cells[15].uOffset, 14.0f / 19);

    // Explicit cells replace the computed ones. An entry without four numbers becomes an empty
    // cell, and as the last entry it is repeated up to state 15.
    FoliageTransformGroup* const given = loadLayer("texCoords=\"0 0 0.5 1;0.5 0 0.5 1;1 2\"");
    ASSERT_NE(given, nullptr);
    cells = given->getLooks().texCoords;
    EXPECT_EQ(cells[1].uOffset, 0.5f);
    EXPECT_EQ(cells[2].uSize, 0.0f); // an entry of two numbers
    EXPECT_EQ(cells[15].uSize, 0.0f);
}

TEST_F(Y3DFoliageLayerElementsTest, UnsupportedAndDeprecatedFeaturesAreReported) {
    // Both attributes are reported but neither stops the layer from loading. The second is
    // reported even though its value is "false".
    FoliageTransformGroup* const layer =
        loadLayer("separateAvailabilityChannel=\"true\" hasGrowthAtlas=\"false\"");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(log.joined(),
              "Error: Unsupported Y3D foliage feature 'separateAvailabilityChannel'.\n"
              "Warning: Deprecated Y3D foliage feature 'hasGrowthAtlas'. Use 'texCoords' instead\n");
    log.pieces.clear();
    // A layer that cannot be made is left out and named in the error, with "Unknown" in place of a
    // missing name.
    EXPECT_TRUE(loadLayers("<FoliageLayer densityMapId=\"6\" materialId=\"1\"/>").empty());
    EXPECT_EQ(log.joined(), "Error: failed to load terrain foliage layer Unknown\n");
    log.pieces.clear();
    EXPECT_TRUE(loadLayers("<FoliageLayer name=\"a\" densityMapId=\"6\"/>").empty());
    EXPECT_EQ(log.joined(), "Error: failed to load terrain foliage layer a\n");
}

TEST_F(Y3DFoliageLayerElementsTest, SubLayersShareTheMultiLayersDensityMap) {
    // Each pixel's four channels are split: two hold the type index and the two from offset 2 hold
    // the state. Wheat and barley read the same state channels and are told apart by type 1 and 2.
    // The sub-layer "lost" of the second group is not made.
    const auto layers = loadLayers(
        "<FoliageMultiLayer densityMapId=\"6\" numChannels=\"4\" numTypeIndexChannels=\"2\">"
        "<FoliageSubLayer name=\"wheat\" materialId=\"1\" densityMapTypeIndex=\"1\" "
        "densityMapChannelOffset=\"2\" numDensityMapChannels=\"2\" growthNumStates=\"3\"/>"
        "<FoliageSubLayer name=\"barley\" materialId=\"1\" densityMapTypeIndex=\"2\" "
        "densityMapChannelOffset=\"2\" numDensityMapChannels=\"2\"/>"
        "</FoliageMultiLayer>"
        "<FoliageMultiLayer densityMapId=\"6\" numChannels=\"4\">"
        "<FoliageSubLayer name=\"lost\" materialId=\"1\"/></FoliageMultiLayer>");
    ASSERT_EQ(layers.size(), 2u);
    // Compares pointers: the sub-layers use one map object, not two loaded from the same file.
    EXPECT_EQ(layers[0]->getDensityMap(), layers[1]->getDensityMap());
    EXPECT_EQ(layers[0]->getDensityMap()->getNumTypeIndexChannels(), 2u);
    EXPECT_EQ(layers[0]->getTypeIndex(), 1);
    EXPECT_EQ(layers[0]->getStateChannel(), 2u);
    EXPECT_EQ(layers[0]->getStateBits(), 2u);
}

// Cells of blocks from the density map: the buffer's vertices, the empty cells and the
// pooled buffers, on the recording device.
class FoliageCellsTest : public Y3DFoliageLayerElementsTest {
protected:
    // The cells' buffers go before their device.
    ~FoliageCellsTest() override { root.reset(); }

    // Streams the layer in and runs one frame with the camera at the terrain centre.
    void buildAround(FoliageTransformGroup& layer) {
        // Streaming in has to come before the update. A failed ASSERT leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(layer.streamIn(&device, nullptr, nullptr));
        layer.updateRendered(16.0f, camera);
    }

    static std::vector<LocalGeometryShape*> cellsOf(const FoliageTransformGroup& layer) {
        std::vector<LocalGeometryShape*> cells;
        // The cast is unchecked and relies on every child of a foliage layer being a cell.
        for (u32 i = 0; i < layer.getNumChildren(); ++i)
            cells.push_back(static_cast<LocalGeometryShape*>(layer.getChildAt(i)));
        return cells;
    }

    // The declaration order matters: the state is built from the device and the camera from the
    // state, and they are destroyed in reverse.
    RecordingRenderDevice device;
    RenderState state{&device, nullptr};
    CameraState camera{state};
};

TEST_F(FoliageCellsTest, EmptyCellsAreHiddenWithoutABuffer) {
    FoliageTransformGroup* const layer = loadLayer("viewDistance=\"20\"");
    ASSERT_NE(layer, nullptr);
    buildAround(*layer);
    const auto cells = cellsOf(*layer);
    // Without this the loop below would pass on a layer that made no cells at all.
    ASSERT_FALSE(cells.empty());
    for (LocalGeometryShape* cell : cells) {
        EXPECT_NE(cell->getShapeFlags() & ShapeFlagNonRenderable, 0u);
        EXPECT_EQ(static_cast<FoliageCellGeometry*>(cell->getGeometry())->getVertexBuffer(), nullptr);
    }
}

TEST_F(FoliageCellsTest, FullCellsGetPooledBuffersOfTheirBlocks) {
    // Every pixel now holds state 1. This has to happen before the layer is loaded, since loading
    // reads the map.
    writeDensityMap("memory/maps/field.brle", 1);
    FoliageTransformGroup* const layer = loadLayer("viewDistance=\"20\" numBlocksPerUnit=\"0.16\"");
    ASSERT_NE(layer, nullptr);
    // Four blocks per side make 16 per cell, the factor in the counts below.
    ASSERT_EQ(layer->getNumBlocks(), 4u);
    buildAround(*layer);
    u32 built = 0;
    std::vector<u8> firstBytes;
    for (LocalGeometryShape* cell : cellsOf(*layer)) {
        const auto* const geometry = static_cast<FoliageCellGeometry*>(cell->getGeometry());
        // Cells without a buffer are passed over here; the count after the loop makes sure that
        // some were built.
        if (geometry->getVertexBuffer() == nullptr) continue;
        ++built;
        EXPECT_EQ(cell->getShapeFlags() & ShapeFlagNonRenderable, 0u);
        EXPECT_TRUE(geometry->isPooled());
        // 16 blocks of 12 vertices are 192 vertices. At 3840 bytes in all, that is 20 bytes for
        // each.
        EXPECT_EQ(geometry->getVertexCount(), 16u * 12);
        EXPECT_EQ(geometry->getIndexCount(), 16u * 36);
        const auto* const buffer = static_cast<const RecordingVertexBuffer*>(geometry->getVertexBuffer());
        EXPECT_EQ(buffer->getSize(), 4096u); // 3840 bytes in the 4 KiB class
        if (firstBytes.empty()) {
            firstBytes.assign(buffer->storage.bytes.begin(), buffer->storage.bytes.begin() + 3840);
            FoliageVertex vertex;
            // Copying the bytes avoids reading a vertex through a byte pointer of another type and
            // alignment.
            std::memcpy(&vertex, buffer->storage.bytes.data(), sizeof(vertex));
            EXPECT_EQ(vertex.heightFraction, 0); // the quad's bottom corner
        }
    }
    EXPECT_GT(built, 0u);
    // The layer reports the index count of a single full cell, 576, however many cells were built.
    EXPECT_EQ(layer->getFoliageIndexCount(), 16u * 36);
}

// Layers streamed in and drawn; their cells go before the device.
class FoliageLayerFramesTest : public Y3DFoliageLayerElementsTest {
protected:
    // The root is inherited, and a derived class's members are destroyed before those of its base.
    // Without the reset, the cells would outlive the frames and their device.
    ~FoliageLayerFramesTest() override { root.reset(); }

    LayerFrames frames;
};

// Foliage layers and sub-layers are held to their terrain as detail layers are: one that
// cannot see is left out, one that goes beyond the terrain is held to it; the layers after
// it load either way, and each one streams in and draws in memory bounded by the terrain.
TEST_F(FoliageLayerFramesTest, DistancesAndCellSizesAreHeldToTheTerrain) {
    writeDensityMap("memory/maps/field.brle", 1);
    // Ends with a space because more attributes are appended directly after it.
    const std::string plants = "materialId=\"1\" numDensityMapChannels=\"2\" numBlocksPerUnit=\"0.25\" ";
    for (const LayerBoundCase& c : layerBoundCases()) {
        SCOPED_TRACE(c.attributes);
        log.pieces.clear();
        // Grass and wheat take the attributes of the case. Barley does not, and it comes last, so
        // it shows that loading goes on after a rejected layer.
        const auto layers = loadLayers(
            "<FoliageLayer name=\"grass\" densityMapId=\"6\" " + plants + c.attributes + "/>"
            "<FoliageMultiLayer densityMapId=\"6\" numChannels=\"4\" numTypeIndexChannels=\"0\">"
            "<FoliageSubLayer name=\"wheat\" " + plants + c.attributes + "/>"
            "<FoliageSubLayer name=\"barley\" " + plants + "/></FoliageMultiLayer>");
        // A cell size of 0 pixels marks the cases in which grass and wheat are left out. Only
        // barley remains then, so one layer is expected instead of three.
        const bool kept = c.cellPixels != 0;
        ASSERT_FALSE(layers.empty());
        EXPECT_EQ(layers.size(), kept ? 3u : 1u) << log.joined();
        EXPECT_STREQ(layers.back()->getName(), "barley");
        // The messages are expected in file order, grass before wheat, with nothing about barley.
        EXPECT_EQ(log.joined(), layerBoundMessage(c, FileName, "FoliageLayer", "grass") +
                                    layerBoundMessage(c, FileName, "FoliageSubLayer", "wheat"));
        // Stops before the last layer, barley, which has no bounds from the case. Writing i + 1 <
        // size avoids a subtraction that would wrap on an empty list.
        for (u32 i = 0; kept && i + 1 < layers.size(); ++i) {
            EXPECT_EQ(layers[i]->getViewDistance(), c.viewDistance);
            EXPECT_EQ(layers[i]->getCellPixels(), c.cellPixels);
        }
        // Every layer that loaded is run, barley included, also in the cases where the other two
        // were left out.
        for (FoliageTransformGroup* l : layers) frames.run(*l);
    }
}

} // namespace
