#pragma once

#include "base/util/MathTypes.h"

// Changes a perspective projection in place so that its near plane becomes clipPlane (view
// space), keeping the far plane as close as it can.
void applyObliqueClipPlane(Matrix4& projection, const Plane& clipPlane);
