/*
 * Tests the statistics pages, both as text built straight from a render state and as glyphs drawn
 * through a font into a recording device, from which the text is read back. The overlay list,
 * engine, profiler, shader builder and resource manager are shared by the whole process. The
 * fixture therefore empties the overlay list around each test, while tests that touch the other
 * objects restore them or compare against counts taken beforehand.
 */
#include "base/app/AudioStats.h"
#include "base/app/EngineManager.h"
#include "base/app/ProfilerStats.h"
#include "base/app/RenderStats.h"
#include "base/app/StatsOverlayList.h"
#include "base/app/ViewportRenderer.h"
#include "base/audio/NullAudioDevice.h"
#include "base/core/Entity.h"
#include "base/core/ResourceManager.h"
#include "base/render/RenderState.h"
#include "base/render/ShaderBuilder.h"
#include "base/scene/SceneTypes.h"
#include "base/script/LuaScriptSystem.h"
#include "base/util/Profiler.h"

#include "support/AsciiTestFont.h"
#include "support/RecordingRenderDevice.h"
#include "support/ShaderSourceFiles.h"
#include "support/TestResource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts its draws.
class CountingOverlay : public StatsOverlay {
public:
    void updateText(RenderState*) override { ++updates; }
    u32 updates = 0;
};

// An entity of the given classes, registered.
class ClassedEntity : public Entity {
public:
    explicit ClassedEntity(u32 classBits) : Entity("classed", true, 0) { addClassBits(classBits); }
};

// The number written after label in text.
u64 numberAfter(const std::string& text, const std::string& label) {
    // The first occurrence counts, which matters for labels that appear twice on a page, such as "
    // Others:". A missing label gives the largest value, since 0 is a count that a page can really
    // show. Blanks between label and number are skipped.
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return ~u64{0};
    return std::strtoull(text.c_str() + at + label.size(), nullptr, 10);
}

class StatsOverlayTest : public testing::Test {
protected:
    void SetUp() override {
        // Also done before the test, so overlays registered earlier in the process cannot disturb
        // the counts.
        deleteStatsOverlays();
        font = AsciiTestFont::make(device);
    }
    void TearDown() override { deleteStatsOverlays(); }

    // The text an overlay queued at size, as the device drew it.
    std::string drawnText(StatsOverlay& overlay, f32 size) {
        // The overlay just queues its text and the font's render call sends it to the device. Old
        // draws are cleared first, so exactly one draw must be there; otherwise a marker is
        // returned that matches no expected page.
        device.draws.clear();
        overlay.updateText(&state);
        font->render();
        if (device.draws.size() != 1) return "<no draw>";
        return AsciiTestFont::readText(AsciiTestFont::drawnVertices(device.draws[0]), 0.94f, size);
    }

    // Members are destroyed in reverse order, so the device outlives the font that was made from
    // it.
    RecordingRenderDevice device;
    std::unique_ptr<TextureFont> font;
    RenderState state{&device, nullptr};
};

TEST_F(StatsOverlayTest, CyclingShowsEachOverlayThenNone) {
    cycleStatsOverlays();
    EXPECT_EQ(getCurrentStatsOverlay(), nullptr) << "an empty list stays at none";

    CountingOverlay* overlays[4];
    for (CountingOverlay*& overlay : overlays) {
        // The list owns what is registered and frees it in deleteStatsOverlays(), so the test
        // keeps plain pointers and must not delete them.
        overlay = new CountingOverlay();
        overlay->visible = true;
        registerStatsOverlay(overlay);
        EXPECT_FALSE(overlay->visible) << "registered hidden";
    }
    // -1 is the step at which none is shown. It follows the last overlay, and the next step starts
    // again with the first.
    const int shown[] = {0, 1, 2, 3, -1, 0, 1};
    for (const int index : shown) {
        cycleStatsOverlays();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(overlays[i]->visible, i == index) << "overlay " << i;
        EXPECT_EQ(getCurrentStatsOverlay(), index >= 0 ? overlays[index] : nullptr);
    }
    // The second overlay is current at this point. Deleting the list must reset the current one
    // too, and the pointers in overlays are no longer valid afterwards.
    deleteStatsOverlays();
    EXPECT_TRUE(getStatsOverlays().empty());
    EXPECT_EQ(getCurrentStatsOverlay(), nullptr);
}

TEST_F(StatsOverlayTest, RenderStatsPage) {
    state.font = font.get();
    // Bold and half-transparent grey are set on purpose: the page has to choose its own style,
    // which the checks for white and not bold show below.
    font->bold = true;
    font->setTextColor(0.5f, 0.5f, 0.5f, 0.5f);
    // The values are in the order of the statistics indexes. Lights/Object is derived from them: 2
    // lights / 5 objects = 0.4.
    const u32 statistics[StatCount] = {5, 3, 2, 7, 1000, 3000, 4, 16, 2, 8};
    std::copy(std::begin(statistics), std::end(statistics), state.statistics);
    // A megabyte is 1048576 bytes here: 1572864 is 1.50, 524288 is 0.50 and 10485 rounds to 0.01.
    // The total is 2.01.
    device.textureMemory = 1572864;
    device.vertexBufferMemory = 524288;
    device.indexBufferMemory = 10485;
    RenderStats stats;
    const std::string text = drawnText(stats, 0.018f);
    const std::string expected = "Render stats\n\n"
                                 "Objects   5\nMaterials 3\nLights    2\n"
                                 "Lights/Object 0.4\n"
                                 "Rendered VBs       7\nRendered triangles 1000\n"
                                 "Rendered vertices  3000\n\n"
                                 "Textures          1.50 MB\n"
                                 "Vertex buffers    0.50 MB\n"
                                 "Index buffers     0.01 MB\n"
                                 "Total VRAM        2.01 MB\n\n"
                                 "Shaders built: 0\n\n"
                                 "Uploaded detail cells  4  Total 16\n"
                                 "Uploaded foliage cells 2  Total 8\n\n"
                                 "Scripting VM RAM Used    0 KB Max 0 KB\n\n"
                                 "Textures: ";
    // Just the beginning is compared, because the counts after "Textures: " depend on what else is
    // loaded in the process.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    const RecordedDraw& draw = device.draws.at(0);
    const FontVertex first = AsciiTestFont::drawnVertices(draw)[0];
    EXPECT_EQ(first.color[0], 255) << "white";
    EXPECT_EQ(first.color[3], 255);
    EXPECT_FALSE(font->bold);
    // Monospace: glyphs advance a whole cell (the proportional widths are half a cell).
    const std::vector<FontVertex> vertices = AsciiTestFont::drawnVertices(draw);
    // A glyph has six vertices, so index 6 begins the second one. A cell is as wide as the text is
    // high: 0.018 * 480 is 8.64 pixels.
    EXPECT_NEAR((vertices[6].x - vertices[0].x) * 2560.0 / 32767.0, 0.018 * 480 - 0.01, 0.08);
}

TEST_F(StatsOverlayTest, RenderStatsShowTheShaderBuildersVariantCount) {
    shadersources::provide();
    ShaderBuilderSetup setup;
    setup.device = &device;
    setup.profileFolder = "memory/stats-overlay/";
    // The builder is a process-wide instance that the page looks up by itself. It has to exist
    // while the first text is built and is deleted before the checks.
    ShaderBuilder& builder = ShaderBuilder::createInstance(setup);
    builder.getShaders(ShaderKey(), nullptr, nullptr);
    builder.getShaders(ShaderKey(ShaderKeyAlbedoMap, 0), nullptr, nullptr);
    builder.getShaders(ShaderKey(), nullptr, nullptr); // known: not built again
    RenderStats stats;
    const std::string text = stats.buildText(state);
    ShaderBuilder::deleteInstance();
    EXPECT_NE(text.find("\n\nShaders built: 2\n\n"), std::string::npos) << text;
    // Without a builder the page shows none built and does not make one.
    EXPECT_NE(stats.buildText(state).find("\n\nShaders built: 0\n\n"), std::string::npos);
    // findInstance() is used because it reports a missing builder without creating one.
    EXPECT_EQ(ShaderBuilder::findInstance(), nullptr);
}

TEST_F(StatsOverlayTest, LightsPerObjectHasTwoSignificantDigits) {
    // Each line includes the start of the next one, so extra digits such as 0.333 would fail.
    // Without objects there is no division: the page shows 0, followed by an additional blank
    // line. 150 lights on one object need three digits and switch to 1.5e+02.
    const struct {
        u32 objects;
        u32 lights;
        const char* line;
    } cases[] = {
        {0, 9, "Lights/Object 0\n\nRendered VBs"},
        {3, 1, "Lights/Object 0.33\nRendered VBs"},
        {2, 5, "Lights/Object 2.5\nRendered VBs"},
        {1, 150, "Lights/Object 1.5e+02\nRendered VBs"},
    };
    RenderStats stats;
    for (const auto& c : cases) {
        state.statistics[StatObjects] = c.objects;
        state.statistics[StatLights] = c.lights;
        EXPECT_NE(stats.buildText(state).find(c.line), std::string::npos) << c.line;
    }
}

TEST_F(StatsOverlayTest, RenderStatsCountsResourcesAndEntitiesByKind) {
    RenderStats stats;
    // Resources and entities from elsewhere in the process may already be counted, so the test
    // compares differences.
    const std::string before = stats.buildText(state);
    std::vector<Resource*> resources;
    // By the counts expected below, type 0 is a texture, the two of type 2 are scripts, 3 is a
    // density map and 7 falls under the others.
    for (const u32 type : {0u, 2u, 2u, 3u, 7u}) {
        Resource* resource = new TestResource("counted", type, nullptr);
        resource->addRef();
        ResourceManager::getInstance().addResource(resource, nullptr, false);
        resources.push_back(resource);
    }
    // An entity with two class bits can count twice: this one adds to both the transforms and the
    // lights. The three entities must stay alive until the second text is built.
    const ClassedEntity transformLight(EntityClassTransformGroup | EntityClassLightSource);
    const ClassedEntity camera(EntityClassCamera | EntityClassNode);
    const ClassedEntity charset(EntityClassCharacterSet);
    const std::string after = stats.buildText(state);
    for (ResourceManager& manager = ResourceManager::getInstance(); Resource * r : resources)
        manager.releaseResource(r);

    const struct {
        const char* label;
        u64 added;
    } counts[] = {
        {"Textures: ", 1}, {" Samples:", 0},    {" Scripts:", 2},          {" DensityMaps:", 1},
        {" Others:", 1},   {"Transforms:", 1},  {" Lights:", 1},           {" Audios:", 0},
        {" Cameras:", 1},  {" Shapes:", 0},     {" Terrains:", 0},         {" Navs:", 0},
        {"Charsets:", 1},  {" Geometries:", 0}, {" Particle Systems:", 0}, {" Splines:", 0},
    };
    for (const auto& c : counts)
        EXPECT_EQ(numberAfter(after, c.label), numberAfter(before, c.label) + c.added) << c.label;
    // " Others:" in the table above finds the resource line, which comes first. The entity line's
    // own count is checked here.
    EXPECT_NE(after.find(" Splines:0 Others:0\n\n"), std::string::npos) << after;
    EXPECT_EQ(after.back(), '\n');
}

TEST_F(StatsOverlayTest, ScriptMemoryMaximumNeverDecreases) {
    EngineManager& engine = EngineManager::getInstance();
    ASSERT_TRUE(engine.init(EngineStartupDesc{}));
    LuaScriptSystem& host = *engine.getScriptSystem();
    const auto run = [&](const std::string& code) {
        return host.runBuffer(code.data(), code.size(), "test", nullptr);
    };
    RenderStats stats;
    // Building the page is also what updates the recorded maximum, so each call to used() is a new
    // measurement.
    const auto used = [&] { return numberAfter(stats.buildText(state), "RAM Used    "); };
    const u64 start = used();
    // Even at 8 bytes an entry, 100000 entries take about 781 KB, well over the 500 KB of growth
    // asked for below.
    ASSERT_TRUE(run("big = {} for i = 1, 100000 do big[i] = i end"));
    const u64 grown = used();
    EXPECT_GT(grown, start + 500);
    EXPECT_EQ(stats.maxScriptMemoryKB, grown);
    // The table has to be unreachable before the collection, or its memory would stay in use.
    ASSERT_TRUE(run("big = nil collectgarbage()"));
    EXPECT_LT(used(), grown);
    EXPECT_EQ(stats.maxScriptMemoryKB, grown);
    EXPECT_NE(stats.buildText(state).find(" KB Max " + std::to_string(grown) + " KB\n"),
              std::string::npos);
    engine.shutdown();
}

// An audio device with fixed counters.
class CountedAudioDevice : public NullAudioDevice {
public:
    u32 getNumSources() override { return 3; }
    u32 getMaxSources() override { return 32; }
    u32 getNumActiveSources() override { return 1; }
    u32 getMaxActiveSources() override { return 16; }
    u32 getNumBuffers() override { return 12; }
    u32 getMaxBuffers() override { return 20; }
    u32 getNumStreamedBuffers() override { return 2; }
    u32 getMaxStreamedBuffers() override { return 4; }
    // 3145728 / 1048576 is 3.00 and 1200000000 / 1048576 is 1144.41. The second fills the seven
    // places to which shorter numbers are padded.
    u32 getBufferMemory() override { return 3145728; }
    u32 getMaxBufferMemory() override { return 1200000000; }
};

TEST_F(StatsOverlayTest, AudioStatsPage) {
    CountedAudioDevice audio;
    // The engine keeps a plain pointer to a local object, so it is reset right after drawing,
    // before the device goes out of scope.
    EngineManager::getInstance().audioDevice = &audio;
    state.font = font.get();
    AudioStats stats;
    const std::string text = drawnText(stats, 0.018f);
    EngineManager::getInstance().audioDevice = nullptr;
    EXPECT_EQ(text, "Audio Stats\n\n"
                    "Sources 3 Max 32\n"
                    "Active Sources 1 Max 16\n"
                    "Buffers 12 Max 20\n"
                    "Streamed Buffers 2 Max 4\n"
                    "Buffer memory    3.00 MB max: 1144.41 MB");
    // Without an audio device the page still has its lines, with zeros. The built text ends in a
    // line break, which does not show in the text read back from the glyphs.
    EXPECT_EQ(AudioStats::buildText(nullptr),
              "Audio Stats\n\nSources 0 Max 0\nActive Sources 0 Max 0\nBuffers 0 Max 0\n"
              "Streamed Buffers 0 Max 0\nBuffer memory    0.00 MB max:    0.00 MB\n");
}

TEST_F(StatsOverlayTest, ProfilerStatsSwitchesTheReportOnAndLinesUpItsColumns) {
    Profiler& profiler = Profiler::getInstance();
    // Switched off first, so that finding it on afterwards proves that drawing the page did it. It
    // is switched off again at the end because the profiler is shared.
    profiler.setReportEnabled(false);
    state.font = font.get();
    ProfilerStats stats;
    const std::string text = drawnText(stats, 0.02f);
    EXPECT_TRUE(profiler.isReportEnabled());
    // Labels and values are drawn as two separate columns, so in the text read back "Count"
    // follows "Labels" directly.
    EXPECT_EQ(text.rfind("Profiler Stats\n\nLabelsCount     Time     Self     %", 0), 0u) << text;
    // The value column starts at x = 0.29 in monospace.
    const std::vector<FontVertex> vertices = AsciiTestFont::drawnVertices(device.draws.at(0));
    bool valuesAtColumn = false;
    // Looks at the first vertex of each glyph. One of them has to lie within 0.1 pixel of the
    // column at 0.29 * 640 = 185.6.
    for (std::size_t i = 0; i < vertices.size(); i += 6)
        valuesAtColumn |= std::abs(vertices[i].x * 2560.0 / 32767.0 - 0.29 * 640.0) < 0.1;
    EXPECT_TRUE(valuesAtColumn);
    profiler.setReportEnabled(false);
}

TEST_F(StatsOverlayTest, TheViewportRendererRegistersRenderStats) {
    ViewportRenderer renderer(&device, font.get());
    // The fixture emptied the list, so the single entry comes from the renderer's constructor.
    ASSERT_EQ(getStatsOverlays().size(), 1u);
    EXPECT_NE(dynamic_cast<RenderStats*>(getStatsOverlays()[0].get()), nullptr);
    cycleStatsOverlays();
    RenderState& rendererState = renderer.getRenderState();
    EXPECT_EQ(rendererState.device, &device);
    EXPECT_EQ(rendererState.font, font.get());
    device.draws.clear();
    // Drawing with the renderer's own state shows that its device and font are enough for the page
    // to produce a draw.
    getCurrentStatsOverlay()->updateText(&rendererState);
    font->render();
    EXPECT_EQ(device.draws.size(), 1u);
}

} // namespace
