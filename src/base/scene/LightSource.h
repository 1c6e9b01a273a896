#pragma once

#include "base/scene/CulledTransformGroup.h"

#include <memory>

enum LightType : u32 {
    LightTypeDirectional = 0,
    LightTypePoint = 1,
    LightTypeSpot = 2,
    LightTypeAmbient = 3,
};

enum LightFlags : u32 {
    LightFlagOn = 0x1, // without it the light keeps no culling entry
    LightFlagEmitDiffuse = 0x2,
    LightFlagEmitSpecular = 0x4,
    LightFlagCastShadowMap = 0x20,
    LightFlagShadowPerspective = 0x100,
};

// The construction values of a light, as the scene loader and scripts give them.
struct LightSourceDesc {
    u32 type = LightTypePoint;
    Vector3 diffuseColor = {1.0f, 1.0f, 1.0f};
    bool emitDiffuse = true;
    Vector3 specularColor = {1.0f, 1.0f, 1.0f};
    bool emitSpecular = true;
    bool castShadowMap = false;
    f32 depthMapBias = 0.0f;
    f32 depthMapSlopeScaleBias = 0.0f;
    f32 depthMapSlopeClamp = 0.0f;
    u32 depthMapResolution = 512;
    bool shadowPerspective = false;
    f32 range = 100.0f;
    u32 decayRate = 1;
    f32 coneAngle = 45.0f; // full cone, degrees
    f32 dropOff = 0.0f;
    f32 shadowFarDistance = 0.0f;
    f32 shadowExtrusionDistance = 0.0f;
    f32 shadowPerspectiveParameter = 0.0f;
    u32 numShadowMapSplits = 1;
    f32 shadowMapSplitDistancesParameter = 0.0f;
};

// A transform group that lights the scene, kept in the light culling grid by the sphere of
// the region it lights.
class LightSource : public CulledTransformGroup {
public:
    static constexpr u32 ScriptClassId = 21;

    // The per-light data the renderer creates on first use; the light deletes it.
    class RenderRecord {
    public:
        virtual ~RenderRecord() = default;
    };

    // decayRate 0 becomes 1; the shadow-map splits are kept within [1, 4] and are 1 for
    // every type but directional.
    LightSource(const char* name, const LightSourceDesc& desc);

    // Derives the cone cosines from range, cone angle and drop-off (kept within [0, 5]) and
    // queues the light for new bounds.
    void updateConeParameters();
    void updateBoundingSphere() override;

    // The values as stored after construction's adjustments.
    const LightSourceDesc& getSettings() const { return settings; }
    u32 getType() const { return settings.type; }
    f32 getRange() const { return settings.range; }
    f32 getCosOuterCone() const { return cosOuterCone; }
    f32 getCosInnerCone() const { return cosInnerCone; }
    u32 getLightFlags() const { return lightFlags; }
    u32 getAffectedLightMask() const { return affectedLightMask; }
    void setAffectedLightMask(u32 mask) { affectedLightMask = mask; }

    // Colours are read and written directly: the culling data do not change.
    Vector3& diffuseColor() { return settings.diffuseColor; }
    Vector3& specularColor() { return settings.specularColor; }
    void setRange(f32 range);
    void setConeAngle(f32 degrees);
    void setDropOff(f32 dropOff);

    RenderRecord* getRenderRecord() const { return renderRecord.get(); }
    void setRenderRecord(std::unique_ptr<RenderRecord> record) { renderRecord = std::move(record); }

    LightSource* clone();

protected:
    bool wantsCullingEntry() const override { return (lightFlags & LightFlagOn) != 0; }

private:
    LightSourceDesc settings;
    f32 cosOuterCone = 1.0f;
    f32 cosInnerCone = 1.0f;
    u32 affectedLightMask = 0xFFFFFFFF;
    u32 lightFlags;
    std::unique_ptr<RenderRecord> renderRecord;
};
