#include "base/physics/DestructionGeometry.h"

#include "base/physics/DestructionGeometryShared.h"

DestructionGeometry::DestructionGeometry(const char* name, DestructionGeometryShared* shared)
    : Geometry(name, true), shared(shared) {
    flags |= GeometryDestruction;
    shared->addRef();
}

DestructionGeometry::~DestructionGeometry() {
    if (shared->removeRef() == 0) delete shared;
}

void DestructionGeometry::drawSubset(const SubsetDrawArgs&) {}
