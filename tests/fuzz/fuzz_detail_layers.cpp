// Feeds arbitrary bytes to the Y3D scene loader as the attributes of a "DetailLayer" inside a
// terrain whose files (a heightmap, a weight map, a grey density map and an RGB distance map)
// are written at start: shader names, channel ranges, combined values, remappings and
// distance maps, view distances and cell sizes of any kind make a layer (or are refused)
// that streams in, draws a few frames and is deleted again, in bounded memory. Seeds:
// tests/fuzz/detail_seeds, dictionary tests/fuzz/y3d.dict
// (./fuzz_detail_layers -dict=y3d.dict -rss_limit_mb=2048 corpus/ detail_seeds/).
#include "FuzzFile.h"
#include "FuzzImages.h"
#include "FuzzLayerFrames.h"
#include "FuzzShaderBuilder.h"
#include "XmlTreeMutator.h"

#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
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
    "<y3D name=\"t\" version=\"1.6\"><Files><File fileId=\"1\" filename=\"h65.png\"/>"
    "<File fileId=\"2\" filename=\"w16.png\"/><File fileId=\"3\" filename=\"d64.png\"/>"
    "<File fileId=\"4\" filename=\"rgb.png\"/><File fileId=\"5\" filename=\"missing.png\"/>"
    "</Files><Materials><Material name=\"m\" materialId=\"1\"/></Materials><Scene>"
    "<TerrainTransformGroup name=\"t\" heightMapId=\"1\" patchSize=\"33\" lodTextureSize=\"64\">"
    "<Layers><Layer name=\"l\" detailMapId=\"2\" weightMapId=\"2\" unitSize=\"4\"/>"
    "<DetailLayer name=\"f\" densityMapId=\"3\" materialId=\"1\" ";
const char* const Tail = "/></Layers></TerrainTransformGroup></Scene></y3D>";

const std::string& inputName() {
    static const std::string name = [] {
        const std::string served = serveTerrainFuzzFolder(".y3d");
        writeFuzzImage("h65.png", 65, 65, 1, 1);
        writeFuzzImage("w16.png", 16, 16, 1, 1);
        writeFuzzImage("d64.png", 64, 64, 1, 1);
        writeFuzzImage("rgb.png", 4, 4, 3, 1);
        streamScenesOnNullDevice();
        return served;
    }();
    return name;
}

} // namespace

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Attributes))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& name = inputName();
    const std::string text =
        Head + std::string(reinterpret_cast<const char*>(data), size) + Tail;
    writeFuzzFile(fuzzFilePath(".y3d"), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    TransformGroup* const scene = loadY3DScene(name.c_str(), false, true, true);
    drawLayerFrames(scene);
    delete scene;
    return 0;
}
