// Feeds arbitrary bytes to the Y3D scene loader as the attributes of a "FoliageLayer" (and of
// a "FoliageSubLayer" of a multi-layer) on a small terrain whose density map and heightmap are
// written at start: any state lists, state counts, texture cells, block counts and channel
// ranges, view distances and cell sizes build a layer (or are refused) that streams in and
// draws a few frames while its growth runs, in bounded memory.
// (./fuzz_foliage_elements -dict=y3d.dict -rss_limit_mb=2048 corpus/)
#include "FuzzFile.h"
#include "FuzzImages.h"
#include "FuzzLayerFrames.h"
#include "FuzzShaderBuilder.h"
#include "XmlTreeMutator.h"

#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/core/UpdateableManager.h"
#include "base/render/TextureLoader.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const Head =
    "<y3D name=\"f\" version=\"1.6\"><Files><File fileId=\"1\" filename=\"h33.png\"/>"
    "<File fileId=\"2\" filename=\"density.png\"/></Files>"
    "<Materials><Material name=\"m\" materialId=\"1\" diffuseColor=\"1 1 1 1\"/></Materials>"
    "<Scene><TerrainTransformGroup name=\"t\" heightMapId=\"1\" patchSize=\"33\" "
    "lodTextureSize=\"32\"><Layers><Layer name=\"g\" detailMapId=\"2\" weightMapId=\"2\" "
    "unitSize=\"4\"/>";
const char* const Tail = "</Layers></TerrainTransformGroup></Scene></y3D>";

const std::string& inputName() {
    static const std::string name = [] {
        const std::string served = serveTerrainFuzzFolder(".y3d");
        writeFuzzImage("h33.png", 33, 33, 1, 2);
        writeFuzzImage("density.png", 32, 32, 1, 1);
        streamScenesOnNullDevice();
        return served;
    }();
    return name;
}

} // namespace

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Attributes))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& name = inputName();
    const std::string attributes(reinterpret_cast<const char*>(data), size);
    const std::string text =
        std::string(Head) + "<FoliageLayer name=\"a\" densityMapId=\"2\" materialId=\"1\" " +
        attributes +
        "/><FoliageMultiLayer densityMapId=\"2\" numChannels=\"8\" numTypeIndexChannels=\"2\">"
        "<FoliageSubLayer name=\"b\" materialId=\"1\" " + attributes + "/></FoliageMultiLayer>" +
        Tail;
    writeFuzzFile(fuzzFilePath(".y3d"), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    TransformGroup* const scene = loadY3DScene(name.c_str(), false, true, true);
    if (scene != nullptr) {
        scene->markDirty(DirtyVisibility, 0);
        for (int frame = 0; frame < 4; ++frame) UpdateableManager::getInstance().update(5000.0f);
        drawLayerFrames(scene);
    }
    delete scene;
    return 0;
}
