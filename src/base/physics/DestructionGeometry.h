#pragma once

#include "base/scene/Geometry.h"

class DestructionGeometryShared;

// The geometry of one breakable shape: it draws the live pieces of its prefractured mesh.
// Until pieces break off and are drawn, it only holds the shared data.
class DestructionGeometry : public Geometry {
public:
    // Takes a reference on shared.
    DestructionGeometry(const char* name, DestructionGeometryShared* shared);
    ~DestructionGeometry() override;

    void drawSubset(const SubsetDrawArgs& args) override;

    DestructionGeometryShared& getShared() const { return *shared; }

private:
    DestructionGeometryShared* shared;
};
