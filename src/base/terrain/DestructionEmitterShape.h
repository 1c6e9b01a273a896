#pragma once

#include "base/terrain/IEmitterShape.h"

#include <vector>

class IDestructionEmitterHost;

// An emission triangle recorded at a destruction event, in world space. A point record has
// three equal corners. It expires at expiryTime on the particle system's clock.
struct EmitTriangle {
    Vector3 corners[3];
    Vector3 normal;
    f32 expiryTime;
};
static_assert(sizeof(EmitTriangle) == 52);

// Emits from the small triangles and points a breakable shape reports while it breaks: where
// joints break and where pieces move. The records expire after the particle system's
// emitTrianglesLifespan, so dust comes from where the object breaks right now. Registered
// with the breakable shape's emitter lists (by the system's destruction flags) for its whole
// life.
class DestructionEmitterShape : public IEmitterShape {
public:
    // host may be null: the emitter then registers nowhere and never receives records.
    DestructionEmitterShape(IDestructionEmitterHost* host, ParticleSystem& system, u32 flags);
    ~DestructionEmitterShape() override;
    DestructionEmitterShape(const DestructionEmitterShape&) = delete;
    DestructionEmitterShape& operator=(const DestructionEmitterShape&) = delete;

    // A joint broke: a triangle with corners c, a, b and the unit normal of (a-c) x (b-c).
    void addBreakTriangle(const Vector3& a, const Vector3& b, const Vector3& c);
    // A piece moves: a point record with direction as its normal, as given.
    void addCollisionPoint(const Vector3& position, const Vector3& direction);

    // The breakable shape is going away: it is no longer told anything, not even at the
    // emitter's destruction.
    void forgetHost() { host = nullptr; }

    void clear() override { triangles.clear(); }
    // Removes the records whose expiry time has come.
    void update(f32 dt) override;
    // n for n < 2 records, n / 2 from two on.
    f32 getEmitWeight() const override;
    void emit(ParticleSystem& system, u32 count, const Matrix4& toSystem) override;

    const std::vector<EmitTriangle>& getTriangles() const { return triangles; }

private:
    void addRecord(const Vector3& c0, const Vector3& c1, const Vector3& c2, const Vector3& normal);

    IDestructionEmitterHost* host;
    ParticleSystem& particleSystem;
    std::vector<EmitTriangle> triangles;
    u32 flags;
};
