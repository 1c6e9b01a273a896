/*
 * Turns destruction events into short-lived world-space records and spawns particles from them.
 * Break and collision reports both end in addRecord, which stamps an expiry time from the particle
 * system's clock. update drops expired records, and emit spreads a particle count over those left.
 * emit does not test expiry itself, so update has to run first for stale records to be skipped.
 */
#include "base/terrain/DestructionEmitterShape.h"

#include "base/terrain/IDestructionEmitterHost.h"
#include "base/terrain/ParticleRandom.h"
#include "base/terrain/ParticleSystem.h"
#include "base/terrain/ParticleSystemDesc.h"
#include "base/util/VectorMath.h"

namespace {

constexpr u32 ReservedTriangles = 100;

} // namespace

DestructionEmitterShape::DestructionEmitterShape(IDestructionEmitterHost* host,
                                                 ParticleSystem& system, u32 flags)
    : host(host), particleSystem(system), flags(flags) {
    triangles.reserve(ReservedTriangles);
    if (host == nullptr) return;
    if (flags & EmitOnDestructionBreak) host->addBreakEmitter(this);
    if (flags & EmitOnDestructionCollision) host->addCollisionEmitter(this);
    if (flags & EmitOnDestructionChunkDelete) host->addChunkDeleteEmitter(this);
}

DestructionEmitterShape::~DestructionEmitterShape() {
    // flags never changes after construction, so these tests undo the same registrations the
    // constructor made.
    if (host == nullptr) return;
    if (flags & EmitOnDestructionBreak) host->removeBreakEmitter(this);
    if (flags & EmitOnDestructionCollision) host->removeCollisionEmitter(this);
    if (flags & EmitOnDestructionChunkDelete) host->removeChunkDeleteEmitter(this);
}

void DestructionEmitterShape::addRecord(const Vector3& c0, const Vector3& c1, const Vector3& c2,
                                        const Vector3& normal) {
    const f32 expiry = particleSystem.getTime() + particleSystem.getEmitTrianglesLifespan();
    triangles.push_back({{c0, c1, c2}, normal, expiry});
}

void DestructionEmitterShape::addBreakTriangle(const Vector3& a, const Vector3& b,
                                               const Vector3& c) {
    Vector3 normal = crossProduct(a - c, b - c);
    normalizeVector3(normal);
    addRecord(c, a, b, normal);
}

void DestructionEmitterShape::addCollisionPoint(const Vector3& position,
                                                const Vector3& direction) {
    addRecord(position, position, position, direction);
}

void DestructionEmitterShape::update(f32) {
    const f32 now = particleSystem.getTime();
    for (size_t i = 0; i < triangles.size();) {
        if (triangles[i].expiryTime <= now) {
            // The last record fills the gap, so order is not kept; i stays put because the moved
            // record is still untested.
            triangles[i] = triangles.back();
            triangles.pop_back();
        } else {
            ++i;
        }
    }
}

f32 DestructionEmitterShape::getEmitWeight() const {
    const f32 n = static_cast<f32>(triangles.size());
    return triangles.size() < 2 ? n : n * 0.5f;
}

void DestructionEmitterShape::emit(ParticleSystem& system, u32 count, const Matrix4& toSystem) {
    const u32 n = static_cast<u32>(triangles.size());
    // Guards the unsigned n - 1, which would wrap at zero, and the division by n.
    if (n == 0) return;
    const u32 start = static_cast<u32>(static_cast<f32>(n - 1) * particleRandom());
    // Running total due after i + 1 records: count 5 over 3 records gives 1, 3, 5, so rounding
    // loses no particle. The product is 64-bit because it can exceed u32.
    const auto target = [count, n](u32 i) {
        return static_cast<u32>(static_cast<u64>(i + 1) * count / n);
    };
    spreadEmission(count, n, start, target, [&](u32 index, u32 batch) {
        const EmitTriangle& record = triangles[index];
        const Vector3 normals[3] = {record.normal, record.normal, record.normal};
        for (u32 k = 0; k < batch; ++k) system.spawnParticle(record.corners, normals, toSystem);
    });
}
