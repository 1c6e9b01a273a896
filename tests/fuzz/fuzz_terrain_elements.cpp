// Feeds arbitrary bytes to the Y3D scene loader as the "Scene" section of a scene file whose
// "Files" section names small heightmaps, weight maps and a distance map written at start:
// terrain elements with any patch sizes, LOD texture sizes, numbers of layers, odd weight
// maps and missing files load (or are refused) and are deleted again, in bounded memory.
// Seeds: tests/fuzz/terrain_seeds, dictionary tests/fuzz/y3d.dict
// (./fuzz_terrain_elements -dict=y3d.dict -rss_limit_mb=2048 corpus/ terrain_seeds/).
#include "FuzzFile.h"
#include "FuzzImages.h"
#include "FuzzShaderBuilder.h"
#include "XmlTreeMutator.h"

#include "base/core/ResourceManager.h"
#include "base/render/TextureLoader.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const FilesSection =
    "<Files><File fileId=\"1\" filename=\"h64.png\"/><File fileId=\"2\" filename=\"h65.png\"/>"
    "<File fileId=\"3\" filename=\"w16.png\"/><File fileId=\"4\" filename=\"w8x16.png\"/>"
    "<File fileId=\"5\" filename=\"rgb.png\"/><File fileId=\"6\" filename=\"missing.png\"/>"
    "<File fileId=\"7\" filename=\"w32.png\"/></Files>";

// The scene file's name relative to the scratch folder, which a native loader serves; the
// fixture images lie beside it.
const std::string& inputName() {
    static const std::string name = [] {
        const std::string served = serveTerrainFuzzFolder(".y3d");
        writeFuzzImage("h64.png", 64, 64, 1, 2);
        writeFuzzImage("h65.png", 65, 65, 1, 1);
        writeFuzzImage("w16.png", 16, 16, 1, 1);
        writeFuzzImage("w32.png", 32, 32, 1, 1);
        writeFuzzImage("w8x16.png", 8, 16, 1, 1);
        writeFuzzImage("rgb.png", 4, 4, 3, 1);
        return served;
    }();
    return name;
}

} // namespace

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& name = inputName();
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string text = std::string("<y3D name=\"t\" version=\"1.6\">") + FilesSection +
                             "<Scene>" + body + "</Scene></y3D>";
    writeFuzzFile(fuzzFilePath(".y3d"), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    delete loadY3DScene(name.c_str(), false, true, true);
    return 0;
}
