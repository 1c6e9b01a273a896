#pragma once

#include "base/util/MathTypes.h"

class ParticleSystem;

// The surface a particle system lets its particles be born on. The system decides how many
// particles a step emits, the emitter shape where: it spreads them over its triangles and
// sets each one up through ParticleSystem::spawnParticle.
class IEmitterShape {
public:
    virtual ~IEmitterShape() = default;

    // Forgets recorded emission points.
    virtual void clear() = 0;
    // Upkeep once per simulation step, before emission.
    virtual void update(f32 dt) = 0;
    // The factor on the particle system's emission rate.
    virtual f32 getEmitWeight() const = 0;
    // Appends count particles to system; toSystem takes world coordinates into the local
    // space of the shape that holds the system.
    virtual void emit(ParticleSystem& system, u32 count, const Matrix4& toSystem) = 0;

protected:
    // Spreads count particles over n triangles visited once each in cyclic order from start:
    // after the i-th visit the emitted number is brought up to target(i) (at most count), and
    // the last triangle visited takes what remains. emitBatch(triangle, particles) emits.
    template <typename Target, typename EmitBatch>
    static void spreadEmission(u32 count, u32 n, u32 start, Target target, EmitBatch emitBatch) {
        u32 emitted = 0;
        for (u32 i = 0; i < n; ++i) {
            const u32 goal = i + 1 == n ? count : target(i);
            const u32 batch = goal > emitted ? goal - emitted : 0;
            emitBatch((start + i) % n, batch);
            emitted += batch;
        }
    }
};
