#pragma once

#include "base/core/Streamable.h"
#include "base/core/Updateable.h"
#include "base/scene/DynamicGeometry.h"
#include "base/scene/Node.h"
#include "base/terrain/ParticleSystemDesc.h"

class CameraState;

// The sprite particle system geometry. The shape that draws it is its owner and registers it
// for per-frame updates while it is visible; the emitter shape (a node of the scene, not
// owned) is forgotten when it is deleted.
class ParticleSystem : public DynamicGeometry,
                       public Streamable,
                       public Updateable,
                       public Node::DeleteListener {
public:
    // Takes the description's emitter shape.
    ParticleSystem(const ParticleSystemDesc& desc, StreamQueue* queue);
    ~ParticleSystem() override;

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    void drawSubset(const SubsetDrawArgs& args) override;
    void update(f32 dt) override;
    void onNodeDeleted(Node* node) override;

    // Adds the system to the engine's per-frame updates or takes it out; repeating a state
    // changes nothing.
    void setUpdateRegistered(bool active);
    bool isUpdateRegistered() const { return updateRegistered; }
    // Advances the system once per drawn frame.
    void updateForFrame(const CameraState& camera);
    // A new system of the same settings, without an emitter shape: the emitter is a node,
    // which the caller clones and hands over with createEmitterShape.
    virtual ParticleSystem* clone() const;
    // The shape from whose mesh the particles are emitted (null for none).
    virtual void createEmitterShape(BkShape* shape);

    BkShape* getOwnerShape() const { return ownerShape; }
    void setOwnerShape(BkShape* shape) { ownerShape = shape; }
    BkShape* getEmitterShape() const { return desc.emitterShape; }
    const ParticleSystemDesc& getDesc() const { return desc; }

private:
    void setEmitter(BkShape* shape);

    ParticleSystemDesc desc;
    BkShape* ownerShape = nullptr;
    bool updateRegistered = false;
};
