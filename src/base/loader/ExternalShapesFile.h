#pragma once

#include "base/util/MathTypes.h"

#include <memory>
#include <string>
#include <vector>

class CubicSpline;
class IndexedTriangleSet;
class NavigationMesh;

// The binary file in which a scene keeps its bulky meshes, curves and navigation meshes:
// a big-endian header word (format version in its low byte), a record count, then records
// of a type, a payload size and the payload. Every payload of a known type starts with the
// shape's name and shape id.
enum ExternalShapeRecordType : u32 {
    ExternalShapeMesh = 1,
    ExternalShapeCurve = 2,
    ExternalShapeNavigationMesh = 3,
};

constexpr u32 ExternalShapesFormatVersion = 2;

struct ExternalShapeName {
    std::string name;
    u32 shapeId = 0; // 0: the mesh or curve makes no shape
};

// The record readers. Each reads one payload of size bytes and reads nothing past it; a
// payload too short for what its counts announce, or a navigation polygon of more than 256
// vertices, gives false.
//
// Fills an empty set (marked optimised: the file keeps its meshes in cache order) and gives
// the bounding sphere (radius 0: computed from the positions by the geometry).
bool readExternalMeshRecord(const u8* payload, u32 size, IndexedTriangleSet& set,
                            ExternalShapeName& name, Vector3& centre, f32& radius);
bool readExternalCurveRecord(const u8* payload, u32 size, ExternalShapeName& name,
                             std::unique_ptr<CubicSpline>& spline);
bool readExternalNavigationMeshRecord(const u8* payload, u32 size, ExternalShapeName& name,
                                      std::unique_ptr<NavigationMesh>& mesh);

// One record as read from the file; exactly one of the three objects is set.
struct ExternalShapeRecord {
    ExternalShapeRecordType type = ExternalShapeMesh;
    ExternalShapeName name;
    Vector3 centre{0.0f, 0.0f, 0.0f};
    f32 radius = 0.0f;
    std::unique_ptr<IndexedTriangleSet> mesh;
    std::unique_ptr<CubicSpline> curve;
    std::unique_ptr<NavigationMesh> navigationMesh;

    ExternalShapeRecord();
    ExternalShapeRecord(ExternalShapeRecord&&) noexcept;
    ~ExternalShapeRecord();
};

// Reads the file at path through the file system, records in file order. A missing file
// gives nothing, silently. A header of another version logs "Error: Unsupported shape
// format version found '" + versionLabel + "'.\n" and gives nothing. Records of other types
// are skipped; a damaged record is left out with an error naming the file and the record,
// and reading goes on; a payload larger than what is left of the file, or than the 2 GiB
// that one read takes, ends the reading. The file itself may pass 4 GiB.
std::vector<ExternalShapeRecord> readExternalShapesFile(const char* path, const char* versionLabel);
