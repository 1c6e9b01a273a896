// Builds a husbandry from an arbitrary description file whose assets arrive at once: the
// one asset file there is ("sheep.y3d" beside the description) as a scene of four children,
// the second a shape, so that texture atlases are applied; any other name as a failed load,
// whose callback the loader deletes as it does. The herd stands on a navigation node without
// a mesh; the harness adds, runs and removes animals and touches every place and threat
// operation. Its seed inputs lie in corpus/fuzz_animal_husbandry/.
#include "XmlTreeMutator.h"

#include "base/animals/AnimalHusbandry.h"
#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/scene/BkShape.h"
#include "base/loader/IStreamingCallback.h"
#include "base/scene/TransformGroup.h"
#include "support/MemoryFileLoader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

constexpr const char* AssetFile = "memory/herd/sheep.y3d";

TransformGroup* makeAsset() {
    auto* const root = new TransformGroup("asset");
    root->addChild(new TransformGroup("skeleton"), Node::NotFound);
    root->addChild(new BkShape("mesh", nullptr), Node::NotFound);
    for (const char* name : {"proxy", "mover"})
        root->addChild(new TransformGroup(name), Node::NotFound);
    return root;
}

} // namespace

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFileLoader& files = MemoryFileLoader::global();
    files.files["memory/herd/husbandry.xml"] = std::string(reinterpret_cast<const char*>(data), size);
    files.files["memory/herd/locomotion.xml"] =
        "<locomotion><steering><maxSpeed>0.05</maxSpeed></steering></locomotion>";
    TransformGroup root("root");
    auto* const navigation = new NavigationMeshScenegraphNode("navigation");
    root.addChild(navigation, Node::NotFound);
    AnimalHusbandry::Services services;
    services.viewportRoot = &root;
    services.requestAsset = [](const char* fileName, IStreamingCallback* callback) {
        std::unique_ptr<IStreamingCallback> owned(callback);
        owned->onLoaded(std::string(fileName) == AssetFile ? makeAsset() : nullptr);
    };
    {
        AnimalHusbandry herd("herd", navigation, "memory/herd/husbandry.xml", 2.0f, true, services);
        herd.addFeedingPlace({1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, 3.0f);
        herd.addMilkingPlace({0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0});
        herd.reportAnimalThreat({0.0f, 0.0f, 0.0f}, 10.0f, 3);
        for (u32 t = 0; t < 3; ++t) herd.addAnimalEntities(size % 30 + 1, t);
        for (u32 frame = 0; frame < 20; ++frame) herd.update(50.0f);
        herd.removeAnimalEntities(7, 0);
        herd.update(50.0f);
    }
    return 0;
}
