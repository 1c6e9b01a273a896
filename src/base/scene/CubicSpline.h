#pragma once

#include "base/scene/Spline.h"

// A uniform cubic B-spline, open or closed. The given points lie between one control point
// ahead and two behind; an open curve starts at its first point and ends at its last.
// Each segment's length is measured as 32 chords, and the parameter is spread over a
// segment by those chords, so equal steps of t move nearly equal distances.
class CubicSpline : public Spline {
public:
    static constexpr u32 ChordsPerSegment = 32;
    static constexpr u32 TableSize = ChordsPerSegment + 1;

    CubicSpline(bool closed, u32 count, const Vector3* points);

    void evaluate(f32 t, Vector3& out) const override;
    Spline* clone() const override;
    // The B-spline point of segment j (control points j to j + 3) at local parameter u.
    Vector3 evaluateSegment(u32 j, f32 u) const;

protected:
    void recomputeParameterization() override;

private:
    f32 measureSegment(u32 j);
    // Local parameter within segment j of the length d from its start.
    f32 segmentParameter(u32 j, f32 d) const;

    u32 knotCount = 0;
    std::vector<f32> segmentLengthTables; // TableSize entries per segment
};
