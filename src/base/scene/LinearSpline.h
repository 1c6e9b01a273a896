#pragma once

#include "base/scene/Spline.h"

// The polyline through its points.
class LinearSpline : public Spline {
public:
    LinearSpline(const Vector3* points, u32 count);

    void evaluate(f32 t, Vector3& out) const override;
    Spline* clone() const override;
    // The parameter of the point of the polyline nearest to position; of equally near
    // segments the earlier one. 0 with fewer than two points or a length of 0.
    f32 findClosestParameter(const Vector3& position) const;

protected:
    void recomputeParameterization() override;
};
