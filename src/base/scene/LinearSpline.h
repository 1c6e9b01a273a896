#pragma once

#include "base/scene/Spline.h"

#include <vector>

// The polyline through its points.
class LinearSpline : public Spline {
public:
    LinearSpline(const Vector3* points, u32 count);

    void evaluate(f32 t, Vector3& out) const override;
    Spline* clone() const override;
    // The parameter of the point of the polyline nearest to position; of equally near
    // segments the earlier one. 0 with fewer than two points or a length of 0. Runs of
    // segments whose bounds lie farther than the nearest segment found so far are skipped,
    // so a long path costs about the logarithm of its segments.
    f32 findClosestParameter(const Vector3& position) const;

protected:
    void recomputeParameterization() override;

private:
    // The bounds of the segments first to end - 1 (segment i joins points i - 1 and i): a
    // node of a binary tree kept in pre-order. An inner node's first child follows it,
    // its second child starts at secondChild; a leaf has secondChild 0.
    struct SegmentBounds {
        Vector3 min;
        Vector3 max;
        u32 first;
        u32 end;
        u32 secondChild;
    };
    struct Nearest;

    u32 buildSegmentBounds(u32 first, u32 end);
    void findNearest(u32 node, const Vector3& position, f32 margin, Nearest& nearest) const;
    void offerSegment(u32 segment, const Vector3& position, Nearest& nearest) const;

    std::vector<SegmentBounds> segmentBounds;
    f32 largestCoordinate = 0.0f; // of any point, in magnitude
};
