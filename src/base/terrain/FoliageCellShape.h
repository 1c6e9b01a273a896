#pragma once

#include "base/terrain/LocalGeometryShape.h"

// The shape of one foliage cell over its FoliageCellGeometry; it receives shadows and is
// not drawn until its cell is built.
class FoliageCellShape : public LocalGeometryShape {
public:
    FoliageCellShape(const char* name, Geometry* geometry) : LocalGeometryShape(name, geometry) {
        setShapeFlags(getShapeFlags() | ShapeFlagReceiveShadows | ShapeFlagNonRenderable);
    }
};
