#include "base/physics/DestructionShape.h"

#include "base/physics/DestructionGeometry.h"

DestructionShape::DestructionShape(const char* name, DestructionGeometry* geometry)
    : BkShape(name, geometry) {
    addClassBits(EntityClassDestructionShape);
}
