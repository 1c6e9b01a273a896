#pragma once

#include "base/core/Entity.h"
#include "base/scene/LinearSpline.h"

#include <memory>

struct NavigationMeshPath;

// The script object that keeps the last path found on a navigation mesh as a polyline,
// sampled by a parameter from 0 to 1 along its length. It has no spline until a path is
// first found; a failed search leaves the last one.
class NavigationPath : public Entity {
public:
    static constexpr u32 ScriptClassId = 8;

    NavigationPath(const char* name, bool includeEndPoint);

    // Replaces the spline by the polyline from the requested start through the result's
    // points, then to the requested end when includeEndPoint is set.
    static void buildFromMeshPath(const NavigationMeshPath& result, NavigationPath& path);
    // A path never built answers the three queries below with 0, 0, 0 and true.
    // Rotation angles (radians) of the frame along the path at t, up (0, 1, 0).
    static Vector3 getOrientation(const NavigationPath& path, f32 t);
    // The unit direction of the path at t.
    static Vector3 getDirection(const NavigationPath& path, f32 t);
    // True when no segment rises or falls outside the two slopes (radians, inclusive);
    // segments of length 0 and paths of fewer than two points are valid.
    static bool hasValidSlope(const NavigationPath& path, f32 minimumSlope, f32 maximumSlope);

    // Null until a path is first built.
    const LinearSpline* getSpline() const { return spline.get(); }
    bool getIncludeEndPoint() const { return includeEndPoint; }

private:
    std::unique_ptr<LinearSpline> spline;
    bool includeEndPoint;
};
