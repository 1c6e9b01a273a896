#pragma once

#include "base/core/CurrentSettings.h"
#include "base/util/Types.h"

class IRenderDevice;
struct ShaderBuilderSetup;

constexpr u32 DefaultGpuPerformanceClass = 1;

// The render device and the quality values that materials, textures, shaders and the
// scene renderer read through current(). The engine manager derives from it and registers
// itself.
class RenderSettings : public CurrentSettings<RenderSettings> {
public:
    virtual ~RenderSettings() = default;

    // The setup of the shader builder made on first use: the device and hardware profile
    // (device type 0 and no profile folder unless the owner knows them).
    virtual ShaderBuilderSetup getShaderBuilderSetup() const;

    bool isShadowingEnabled() const { return shadowQuality != 0.0f; }
    // The smallest power of two not below shadowQuality times base (1 when that is not
    // above 1).
    u32 getShadowMapSize(u32 base) const;

    IRenderDevice* renderDevice = nullptr; // not owned
    u32 gpuPerformanceClass = DefaultGpuPerformanceClass;
    f32 shadowQuality = 1.0f;
    u32 skipMipmaps = 1; // top mipmap levels skipped when textures load
    bool trilinearFiltering = true;
    u32 anisotropy = 0;
};
