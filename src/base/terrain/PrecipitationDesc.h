#pragma once

#include "base/util/MathTypes.h"

#include <string>

// The settings of rain or snow around the camera, as a scene file's "Precipitation"
// element gives them.
struct PrecipitationDesc {
    std::string name = "Unknown";
    u32 maxNumDrops = 100;
    f32 boundsWidth = 80.0f;
    f32 boundsHeight = 50.0f;
    f32 dropWidth = 0.5f;
    f32 dropHeight = 1.0f;
    u32 dropAtlasSize = 1;
    f32 dropMinVelocity = 0.05f;
    f32 dropMaxVelocity = 0.1f;
    f32 dropMinMass = 0.05f;
    f32 dropMaxMass = 0.1f;
    f32 splashWidth = 1.0f;
    f32 splashHeight = 1.0f;
    u32 splashAtlasSize = 1;
    bool generateSplashes = false;
    Vector3 windVelocity = {0.0f, 0.0f, 0.0f};
    bool rotateWithCameraVelocity = false;
    bool useVelocityAlignedBillboards = true;
};
