#pragma once

// All of the engine's vector, matrix, quaternion, plane and tangent functions.
#include "base/util/MathTypes.h"
#include "base/util/MatrixMath.h"
#include "base/util/PlaneMath.h"
#include "base/util/ProjectionMath.h"
#include "base/util/QuaternionMath.h"
#include "base/util/ReciprocalSqrt.h"
#include "base/util/TangentSpace.h"
#include "base/util/VectorMath.h"
