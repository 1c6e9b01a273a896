// Feeds arbitrary bytes to a foliage layer's growth as a growth-state file (read through the
// file system with the XML property reader) and as growth data and update data of a stream:
// any growth position that does not fit the layer is refused, and the growth steps that
// follow stay within the layer's cells.
// (./fuzz_foliage_growth -max_total_time=300 corpus/)
#include "FuzzFile.h"
#include "XmlTreeMutator.h"

#include "base/network/BitStream.h"
#include "base/terrain/FoliageGrowth.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr char InputName[] = "fuzz/growth.xml";
constexpr u32 CellsPerSide = 4;

class FuzzedGrowth : public FoliageGrowth {
public:
    FuzzedGrowth() {
        Setup setup;
        setup.cellsPerSide = CellsPerSide;
        setup.densityPixelsPerCell = 4.0f;
        setup.numStates = 4;
        setup.growthNumStates = 4;
        setup.growthStateTime = 1000.0f;
        initGrowth(setup);
    }

    // Every position a step reaches must lie inside the pass.
    void checkPosition() const {
        const i32 index = getPassIndex();
        if (index < -1 || index >= static_cast<i32>(CellsPerSide * CellsPerSide)) std::abort();
    }

protected:
    void onGrowthCellChanged(u32 x, u32 z) override {
        if (x >= CellsPerSide || z >= CellsPerSide) std::abort();
    }
};

void runSteps(FuzzedGrowth& growth) {
    for (const f32 dt : {16.0f, 500.0f, 0.0f, 2000.0f}) {
        growth.update(dt);
        growth.checkPosition();
    }
    growth.holdBackCells(-2, -2, 4, 4);
}

} // namespace

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInputLoader& loader = fuzzInputLoader(InputName);
    loader.input.assign(data, data + size);
    FuzzedGrowth fromFile;
    fromFile.loadGrowthStateFromFile(InputName);
    fromFile.checkPosition();
    runSteps(fromFile);

    FuzzedGrowth fromStream;
    BitStream stream(data, static_cast<u32>(size), BitStream::Ownership::View);
    fromStream.readGrowthData(stream);
    fromStream.readGrowthUpdateData(stream);
    fromStream.checkPosition();
    runSteps(fromStream);
    return 0;
}
