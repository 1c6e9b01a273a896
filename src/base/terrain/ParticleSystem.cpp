#include "base/terrain/ParticleSystem.h"

#include "base/core/UpdateableManager.h"
#include "base/render/BoundingSphere.h"
#include "base/scene/BkShape.h"
#include "base/scene/SceneTypes.h"

ParticleSystem::ParticleSystem(const ParticleSystemDesc& desc, StreamQueue* queue)
    : DynamicGeometry(desc.name.c_str(), true), Streamable(queue), desc(desc) {
    flags |= GeometryParticleSystem;
    addClassBits(EntityClassParticleSystem);
    setBoundingVolume(new BoundingSphere());
    this->desc.emitterShape = nullptr;
    setEmitter(desc.emitterShape);
}

ParticleSystem::~ParticleSystem() {
    setUpdateRegistered(false);
    setEmitter(nullptr);
}

bool ParticleSystem::streamIn(IRenderDevice*, IAudioDevice*, LuaScriptSystem*) {
    streamed = true;
    return true;
}

void ParticleSystem::drawSubset(const SubsetDrawArgs&) {}

void ParticleSystem::update(f32) {}

void ParticleSystem::updateForFrame(const CameraState&) {}

void ParticleSystem::onNodeDeleted(Node* node) {
    if (node == desc.emitterShape) desc.emitterShape = nullptr;
}

void ParticleSystem::setUpdateRegistered(bool active) {
    if (active == updateRegistered) return;
    updateRegistered = active;
    if (active) {
        UpdateableManager::getInstance().addUpdateable(this);
    } else {
        UpdateableManager::getInstance().removeUpdateable(this);
    }
}

ParticleSystem* ParticleSystem::clone() const {
    ParticleSystemDesc copy = desc;
    copy.emitterShape = nullptr;
    return new ParticleSystem(copy, nullptr);
}

void ParticleSystem::createEmitterShape(BkShape* shape) {
    setEmitter(shape);
}

void ParticleSystem::setEmitter(BkShape* shape) {
    if (desc.emitterShape != nullptr) desc.emitterShape->removeDeleteListener(this);
    desc.emitterShape = shape;
    if (shape != nullptr) shape->addDeleteListener(this);
}
