#pragma once

#include "base/render/LightSourceDesc.h"

enum LightFlags : u32 {
    LightFlagOn = 0x1, // without it the light keeps no culling entry
    LightFlagEmitDiffuse = 0x2,
    LightFlagEmitSpecular = 0x4,
    LightFlagCastShadowMap = 0x20,
    LightFlagShadowPerspective = 0x100,
};

// What shading and shadow maps read of a light: its settings, the cosines of its cone and
// its switches. The scene's light source is one; light sets point at it.
class LightProperties {
public:
    // The values as stored after construction's adjustments.
    const LightSourceDesc& getSettings() const { return settings; }
    u32 getType() const { return settings.type; }
    f32 getRange() const { return settings.range; }
    f32 getCosOuterCone() const { return cosOuterCone; }
    f32 getCosInnerCone() const { return cosInnerCone; }
    u32 getLightFlags() const { return lightFlags; }

    // Colours are read and written directly: the culling data do not change.
    Vector3& diffuseColor() { return settings.diffuseColor; }
    Vector3& specularColor() { return settings.specularColor; }

protected:
    LightProperties(const LightSourceDesc& desc, u32 flags) : settings(desc), lightFlags(flags) {}
    ~LightProperties() = default;

    LightSourceDesc settings;
    f32 cosOuterCone = 1.0f;
    f32 cosInnerCone = 1.0f;
    u32 lightFlags;
};
