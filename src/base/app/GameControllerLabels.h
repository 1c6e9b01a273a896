#pragma once

#include "base/util/Types.h"

// Labels of a controller that no set knows: buttons "1" to "16", the d-pad, "17" to "28";
// axes "Axis 1" to "Axis 6". Out of range gives "".
const char* getDefaultButtonLabel(u32 button);
const char* getDefaultAxisLabel(u32 axis);
