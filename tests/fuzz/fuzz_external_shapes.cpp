// Feeds arbitrary bytes to the external shapes file: as a whole file through the file system,
// and as a single payload to each record reader. Meshes and curves that read become geometry
// on the null render device (checked, reordered, bounded, packed with tangents).
#include "FuzzFile.h"
#include "RecordMutator.h"
#include "base/3d/null/NullRenderDevice.h"
#include "base/navigation/NavigationMesh.h"
#include "base/scene/CubicSpline.h"
#include "base/loader/ExternalShapesFile.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/SplineGeometry.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Geometry made without a queue is built at once on this device.
void useNullDevice() {
    static NullRenderDevice device;
    setStreamTargets({&device, nullptr, nullptr});
}

void useMesh(std::unique_ptr<IndexedTriangleSet> set, const Vector3& centre, f32 radius) {
    IndexedTriangleSetGeometry geometry(nullptr, "fuzz", set.release(), GeometryBuildTangents,
                                        centre, radius);
}

void useCurve(std::unique_ptr<CubicSpline> spline) {
    Vector3 point;
    for (const f32 t : {-0.5f, 0.0f, 0.3f, 1.0f, 2.7f})
        spline->evaluate(t, point);
    SplineGeometry geometry("fuzz", spline.release(), nullptr);
}

void useRecord(ExternalShapeRecord& record) {
    if (record.mesh) useMesh(std::move(record.mesh), record.centre, record.radius);
    if (record.curve) useCurve(std::move(record.curve));
}

// The whole file (mode 0) as its header, record count and records of a type and a payload
// size; a single payload as big-endian words.
constexpr RecordLayout FileLayout{.prefixBytes = 9, .countOffset = 5, .countBytes = 4,
                                  .headBytes = 8, .lengthOffset = 4, .lengthBytes = 4};
constexpr RecordLayout PayloadLayout{.prefixBytes = 1};

RecordMutator mutatorFor(const uint8_t* data, size_t size) {
    return RecordMutator(size > 0 && data[0] % 4 == 0 ? FileLayout : PayloadLayout);
}

class ShapesMutator {
public:
    size_t mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) const {
        return mutatorFor(data, size).mutate(data, size, maxSize, seed);
    }
    size_t crossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                     uint8_t* out, size_t maxOutSize, unsigned seed) const {
        return mutatorFor(data1, size1)
            .crossOver(data1, size1, data2, size2, out, maxOutSize, seed);
    }
};

} // namespace

FUZZ_CUSTOM_MUTATOR(ShapesMutator())

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    useNullDevice();
    const u8 mode = data[0] % 4;
    const u8* payload = data + 1;
    const auto payloadSize = static_cast<u32>(size - 1);
    ExternalShapeName name;
    if (mode == 0) {
        fuzzInputLoader("fuzz.shapes").input.assign(payload, payload + payloadSize);
        for (ExternalShapeRecord& record : readExternalShapesFile("fuzz.shapes", "fuzz"))
            useRecord(record);
    } else if (mode == 1) {
        auto set = std::make_unique<IndexedTriangleSet>();
        Vector3 centre;
        f32 radius;
        if (readExternalMeshRecord(payload, payloadSize, *set, name, centre, radius))
            useMesh(std::move(set), centre, radius);
    } else if (mode == 2) {
        std::unique_ptr<CubicSpline> spline;
        if (readExternalCurveRecord(payload, payloadSize, name, spline)) useCurve(std::move(spline));
    } else {
        std::unique_ptr<NavigationMesh> mesh;
        readExternalNavigationMeshRecord(payload, payloadSize, name, mesh);
    }
    return 0;
}
