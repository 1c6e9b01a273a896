#pragma once

#include "base/render/LightProperties.h"
#include "base/scene/CulledTransformGroup.h"

#include <memory>

// A transform group that lights the scene, kept in the light culling grid by the sphere of
// the region it lights.
class LightSource : public CulledTransformGroup, public LightProperties {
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

    u32 getAffectedLightMask() const { return affectedLightMask; }
    void setAffectedLightMask(u32 mask) { affectedLightMask = mask; }

    void setRange(f32 range);
    void setConeAngle(f32 degrees);
    void setDropOff(f32 dropOff);

    RenderRecord* getRenderRecord() const { return renderRecord.get(); }
    void setRenderRecord(std::unique_ptr<RenderRecord> record) { renderRecord = std::move(record); }

    LightSource* clone();

protected:
    bool wantsCullingEntry() const override { return (lightFlags & LightFlagOn) != 0; }

private:
    u32 affectedLightMask = 0xFFFFFFFF;
    std::unique_ptr<RenderRecord> renderRecord;
};
