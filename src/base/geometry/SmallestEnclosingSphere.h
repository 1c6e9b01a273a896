#pragma once

#include "base/geometry/BoundingSphere.h"

// The smallest sphere enclosing count points of three floats each, stride bytes apart
// (0 means packed). A new sphere owned by the caller; no points give centre 0, radius 0.
BoundingSphere* computeBoundingSphere(const f32* points, u32 count, u32 stride);
