#pragma once

#include "base/scene/Geometry.h"
#include "base/terrain/PrecipitationDesc.h"

class CameraState;

// Rain or snow: drops (and splashes) kept in a box around the camera. Drawn without culling
// by the shape that holds it.
class Precipitation : public Geometry {
public:
    explicit Precipitation(const PrecipitationDesc& desc);

    void drawSubset(const SubsetDrawArgs& args) override;
    // Moves and respawns the drops for the frame being drawn.
    void updateForFrame(const CameraState& camera);

    const PrecipitationDesc& getDesc() const { return desc; }

private:
    PrecipitationDesc desc;
};
