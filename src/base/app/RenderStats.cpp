/*
 * Composes one page of text from the frame's counters, the device's memory figures and the
 * engine's managers, and queues it as a single monospace block. updateText is the drawing entry;
 * buildText appends the sections in page order to one stream, which the helpers share. The
 * resource and entity sections fetch the full lists from their managers at each call. The script
 * memory maximum is what this code carries from one call to the next, so it covers just the
 * moments at which a page was built.
 */
#include "base/app/RenderStats.h"

#include "base/3d/IRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "base/core/Resource.h"
#include "base/core/ResourceManager.h"
#include "base/render/RenderState.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/TextureFont.h"
#include "base/scene/SceneTypes.h"
#include "base/script/LuaScriptSystem.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace {

constexpr f32 TextSize = 0.018f;

struct CountedClass {
    const char* label;
    u32 classBit;
};

// Each entity counts once under every one of these classes it belongs to.
constexpr CountedClass FirstEntityLine[] = {
    {"Transforms:", EntityClassTransformGroup},
    {" Lights:", EntityClassLightSource},
    {" Audios:", EntityClassAudioSource},
    {" Cameras:", EntityClassCamera},
    {" Shapes:", EntityClassBkShape},
    {" Terrains:", EntityClassTerrainTransformGroup},
    {" Navs:", EntityClassNavigationMeshScenegraphNode},
};
// The split into two tables only decides where the line breaks; both are counted in the same way.
constexpr CountedClass SecondEntityLine[] = {
    {"Charsets:", EntityClassCharacterSet},
    {" Geometries:", EntityClassGeometry},
    {" Particle Systems:", EntityClassParticleSystem},
    {" Splines:", EntityClassSplineGeometry},
};

void appendResourceCounts(std::ostringstream& text) {
    std::vector<Resource*> resources;
    ResourceManager::getInstance().getResourceList(resources);
    // Slot 4 gathers every type from 4 up: type 9 is clamped to 4, which also keeps the index
    // inside the array.
    u32 counts[5] = {};
    for (const Resource* resource : resources)
        ++counts[std::min<u32>(resource->getType(), 4)];
    text << "Textures: " << counts[Resource::TextureType]
         << " Samples:" << counts[Resource::SampleChunkType]
         << " Scripts:" << counts[Resource::ScriptType]
         << " DensityMaps:" << counts[Resource::DensityMapType] << " Others:" << counts[4]
         << "\n\n";
}

// N is deduced from the table, so tables of different lengths need no separate size argument.
template <std::size_t N>
void appendClassCounts(std::ostringstream& text, const std::vector<Entity*>& entities,
                       const CountedClass (&classes)[N]) {
    for (const CountedClass& counted : classes) {
        // The bits are tested as a mask and not compared, so an entity with two of the bits raises
        // two counts and the figures can add up to more than the number of entities.
        const auto count = std::count_if(entities.begin(), entities.end(), [&](const Entity* e) {
            return (e->getClassBits() & counted.classBit) != 0;
        });
        text << counted.label << count;
    }
}

void appendEntityCounts(std::ostringstream& text) {
    std::vector<Entity*> entities;
    EntityManager::getInstance().getEntityList(entities);
    appendClassCounts(text, entities, FirstEntityLine);
    text << "\n";
    appendClassCounts(text, entities, SecondEntityLine);
    text << " Others:" << 0 << "\n\n";
}

} // namespace

void RenderStats::updateText(RenderState* state) {
    // Leaves before buildText, so a call without a font does not advance the script memory maximum
    // either.
    if (state == nullptr || state->font == nullptr) return;
    const std::string text = buildText(*state);
    prepareFont(*state->font);
    state->font->renderText(text.c_str(), TextX, TextY, TextSize, true);
}

std::string RenderStats::buildText(const RenderState& state) {
    const u32* stats = state.statistics;
    std::ostringstream text;
    text << "Render stats\n\n";
    text << "Objects   " << stats[StatObjects] << "\n";
    text << "Materials " << stats[StatMaterials] << "\n";
    text << "Lights    " << stats[StatLights] << "\n";
    text << "Lights/Object ";
    // A frame without objects prints a plain 0 instead of dividing by zero.
    if (stats[StatObjects] == 0) {
        text << "0\n";
    } else {
        // The precision means significant digits, not decimals: 7 lights over 3 objects print 2.3,
        // and 1 over 3 prints 0.33. The old value is put back so that the setting does not leak
        // into later output.
        const auto precision = text.precision(2);
        text << static_cast<f32>(stats[StatLights]) / static_cast<f32>(stats[StatObjects]);
        text.precision(precision);
    }
    text << "\n";
    text << "Rendered VBs       " << stats[StatRenderedVertexBuffers] << "\n";
    text << "Rendered triangles " << stats[StatRenderedTriangles] << "\n";
    text << "Rendered vertices  " << stats[StatRenderedVertices] << "\n\n";

    const IRenderDevice* device = state.device;
    // Without a device the three sizes are 0 and the page keeps its layout.
    const u64 textures = device ? device->getTextureMemory() : 0;
    const u64 vertexBuffers = device ? device->getVertexBufferMemory() : 0;
    const u64 indexBuffers = device ? device->getIndexBufferMemory() : 0;
    text << "Textures       " << formatMegabytes(textures) << " MB\n";
    text << "Vertex buffers " << formatMegabytes(vertexBuffers) << " MB\n";
    text << "Index buffers  " << formatMegabytes(indexBuffers) << " MB\n";
    // The bytes are added before formatting, so the total does not collect the rounding of the
    // three lines above.
    text << "Total VRAM     " << formatMegabytes(textures + vertexBuffers + indexBuffers)
         << " MB\n\n";

    // Showing the count must not start the builder (it reads the shader sources and its
    // cache file); without one nothing has been built.
    const ShaderBuilder* const builder = ShaderBuilder::findInstance();
    text << "Shaders built: " << (builder != nullptr ? builder->getBuiltVariantCount() : 0)
         << "\n\n";

    text << "Uploaded detail cells  " << stats[StatUploadedDetailCells] << "  Total "
         << stats[StatDetailCells] << "\n";
    text << "Uploaded foliage cells " << stats[StatUploadedFoliageCells] << "  Total "
         << stats[StatFoliageCells] << "\n\n";

    appendScriptMemory(text);
    appendResourceCounts(text);
    appendEntityCounts(text);
    return text.str();
}

void RenderStats::appendScriptMemory(std::ostringstream& text) {
    const LuaScriptSystem* host = EngineManager::getInstance().getScriptSystem();
    // Lua reports this count in kilobytes; a missing script host counts as 0.
    const u32 usedKB =
        host != nullptr ? static_cast<u32>(lua_gc(host->getState(), LUA_GCCOUNT, 0)) : 0;
    // Updated before printing, so the maximum is never below the current value: readings of 900,
    // 1200 and 1000 show a maximum of 1200 at the third.
    maxScriptMemoryKB = std::max(maxScriptMemoryKB, usedKB);
    text << "Scripting VM RAM Used    " << usedKB << " KB Max " << maxScriptMemoryKB << " KB\n\n";
}
