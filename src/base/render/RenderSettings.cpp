#include "base/render/RenderSettings.h"

#include "base/render/ShaderBuilder.h"

#include <bit>

ShaderBuilderSetup RenderSettings::getShaderBuilderSetup() const {
    ShaderBuilderSetup setup;
    setup.device = renderDevice;
    setup.gpuProfile = gpuPerformanceClass;
    return setup;
}

u32 RenderSettings::getShadowMapSize(u32 base) const {
    constexpr u32 LargestPowerOfTwo = 0x80000000u;
    const f32 scaled = shadowQuality * static_cast<f32>(base);
    // Checked as a float: a negative or huge product has no u32 value.
    if (!(scaled >= 2.0f)) return 1;
    if (scaled >= static_cast<f32>(LargestPowerOfTwo)) return LargestPowerOfTwo;
    return std::bit_ceil(static_cast<u32>(scaled));
}
