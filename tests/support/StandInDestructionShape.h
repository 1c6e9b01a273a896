#pragma once

#include "base/scene/BkShape.h"
#include "base/scene/SceneTypes.h"
#include "base/terrain/DestructionEmitterShape.h"
#include "base/terrain/IDestructionEmitterHost.h"

#include <algorithm>
#include <vector>

// A breakable shape as far as emitter shapes see one: a shape with the destruction class bit
// and the three emitter lists, which feeds its break emitters the horizontal triangle of
// circumradius 0.2 around a broken joint's anchor.
class StandInDestructionShape : public BkShape, public IDestructionEmitterHost {
public:
    explicit StandInDestructionShape(const char* name) : BkShape(name, nullptr, 26) {
        addClassBits(EntityClassDestructionShape);
    }

    void addBreakEmitter(IEmitterShape* e) override { breakEmitters.push_back(e); }
    void removeBreakEmitter(IEmitterShape* e) override { removeFirst(breakEmitters, e); }
    void addCollisionEmitter(IEmitterShape* e) override { collisionEmitters.push_back(e); }
    void removeCollisionEmitter(IEmitterShape* e) override { removeFirst(collisionEmitters, e); }
    void addChunkDeleteEmitter(IEmitterShape* e) override { chunkDeleteEmitters.push_back(e); }
    void removeChunkDeleteEmitter(IEmitterShape* e) override {
        removeFirst(chunkDeleteEmitters, e);
    }

    // A joint anchored at p broke.
    void breakJoint(const Vector3& p) {
        for (IEmitterShape* const emitter : breakEmitters)
            static_cast<DestructionEmitterShape*>(emitter)->addBreakTriangle(
                {p.x - 0.1f, p.y, p.z - 0.1732050f}, {p.x - 0.1f, p.y, p.z + 0.1732050f},
                {p.x + 0.2f, p.y, p.z});
    }

    std::vector<IEmitterShape*> breakEmitters;
    std::vector<IEmitterShape*> collisionEmitters;
    std::vector<IEmitterShape*> chunkDeleteEmitters;

private:
    static void removeFirst(std::vector<IEmitterShape*>& list, IEmitterShape* e) {
        const auto found = std::find(list.begin(), list.end(), e);
        if (found != list.end()) list.erase(found);
    }
};
