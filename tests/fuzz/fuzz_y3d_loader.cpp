// Feeds arbitrary bytes to the Y3D scene loader as a scene file: whatever the input, the
// load ends (with or without a scene) and what it built is deleted again. Seeds:
// tests/fuzz/y3d_seeds, dictionary tests/fuzz/y3d.dict
// (./fuzz_y3d_loader -dict=y3d.dict corpus/ y3d_seeds/ -max_total_time=300).
#include "FuzzFile.h"
#include "XmlTreeMutator.h"

#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// The scratch file's name relative to its folder, which a native loader serves.
const std::string& inputName() {
    static const std::string name = [] {
        const std::string& path = fuzzFilePath(".y3d");
        const std::size_t slash = path.rfind('/');
        FileSystem::getInstance().addFileLoader(
            std::make_unique<NativeFileLoader>(path.substr(0, slash + 1)));
        return path.substr(slash + 1);
    }();
    return name;
}

} // namespace

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& name = inputName();
    writeFuzzFile(fuzzFilePath(".y3d"), data, size);
    delete loadY3DScene(name.c_str(), false, true, true);
    return 0;
}
