/*
 * Simulates particles in fixed time steps and turns them into camera-facing quads in a dynamic
 * vertex buffer. update follows the emitter node and runs the emission timers down; updateForFrame
 * runs the steps that are due through simulateStep and then calls buildSprites, which sorts,
 * writes the vertices and measures the bounds that updateBoundingSphere merges in. emit works out
 * how many particles are due and hands the count to the emitter shape, while spawnParticle adds
 * one from a triangle. Particles are kept in the owner's local space with their birth time, so
 * ages are differences against the system's own clock, time.
 */
#include "base/terrain/ParticleSystem.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/core/Log.h"
#include "base/core/UpdateableManager.h"
#include "base/geometry/BoundingSphere.h"
#include "base/render/RenderContext.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/SceneTypes.h"
#include "base/terrain/DestructionEmitterShape.h"
#include "base/terrain/IDestructionEmitterHost.h"
#include "base/terrain/IndexedTriangleSetEmitterShape.h"
#include "base/terrain/SpriteVertexPacking.h"
#include "base/terrain/TerrainSettings.h"
#include "base/util/FrameTimer.h"
#include "base/util/MatrixMath.h"
#include "base/util/TangentSpace.h"
#include "base/util/VectorMath.h"
#include "base/terrain/ParticleRandom.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr f32 Pi = 3.14159265f;
constexpr f32 GravityDivisor = 100000.0f;
constexpr f32 VelocitySampleInterval = 100.0f;
// Half the diagonal of a square with side 1: the farthest a sprite of scale 1 reaches from its
// centre at any rotation.
constexpr f32 HalfDiagonal = 0.7071f;
// Brings (1, 1, 1) to unit length, for the corner normals in prepareCorners.
constexpr f32 InverseSqrt3 = 0.5773503f;
constexpr f32 EmptySystemRadius = 0.01f;
constexpr u32 BufferUsage = UsageDynamic | UsageWriteOnly;

#if !defined(__SSE2__)
Vector3 minimum(const Vector3& a, const Vector3& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

Vector3 maximum(const Vector3& a, const Vector3& b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
#endif

// A refused count becomes 0: the system still exists, but it gets no vertex buffer and
// spawnParticle adds nothing.
u32 checkedMaxCount(const ParticleSystemDesc& desc) {
    if (desc.maxCount >= 0 && desc.maxCount <= ParticleSystem::MaxParticleCount)
        return static_cast<u32>(desc.maxCount);
    Log::getInstance()
        .writeText("Error: ParticleSystem '")
        .writeText(desc.name.c_str())
        .writeText("' maxCount ")
        .writeInt(desc.maxCount)
        .writeText(" is outside 0 to ")
        .writeInt(ParticleSystem::MaxParticleCount)
        .writeText("\n");
    return 0;
}

// The sort key of a particle; NaN depths sort first so that the order stays strict.
f32 sortDepth(const Particle& p) {
    return std::isnan(p.depth) ? -std::numeric_limits<f32>::infinity() : p.depth;
}

constexpr u32 RadixBits = 11;
constexpr u32 RadixSize = 1u << RadixBits;

// The float's bits turned so that their unsigned order is the order of the values.
u32 orderedKey(f32 value) {
    // Negative floats grow in bits as they fall in value, so their bits are all flipped; the
    // others just get the top bit set to sort above them. -2 becomes 0x3FFFFFFF, -1 becomes
    // 0x407FFFFF and 1 becomes 0xBF800000.
    const u32 bits = std::bit_cast<u32>(value);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

void streamInNow(Streamable& streamable) {
    const StreamTargets& targets = getStreamTargets();
    streamable.streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
}

} // namespace

// The fade limits are ages: the blend factors are fractions of the lifespan. An atlas size below 2
// counts as one variant, which keeps the later division and modulo away from 0. atlasSize is
// computed from the member atlasVariants, so the class has to declare atlasVariants first.
ParticleSystem::ParticleSystem(const ParticleSystemDesc& d, StreamQueue* queue)
    : DynamicGeometry(d.name.c_str(), true, ScriptClassId),
      Streamable(queue),
      desc(d),
      startTimer(d.emitStartTime),
      stopTimer(d.emitStopTime),
      maxCount(checkedMaxCount(d)),
      rate(d.emissionRate),
      maxEmit(d.maxEmit),
      emitStartTime(d.emitStartTime),
      emitStopTime(d.emitStopTime),
      lifespan(d.lifespan),
      lifespanInfinite(d.lifespanInfinite),
      hasScaleGain(d.spriteScaleXGain != 0.0f || d.spriteScaleYGain != 0.0f),
      hasGravity(d.force.x != 0.0f || d.force.y != 0.0f || d.force.z != 0.0f),
      fadeInEnd(d.blendInFactor * d.lifespan),
      fadeOutStart(d.blendOutFactor * d.lifespan),
      hasDeltaRotate(d.deltaRotateMin != 0.0f || d.deltaRotateMax != 0.0f),
      atlasVariants(d.textureAtlasSize < 2 ? 1 : d.textureAtlasSize),
      atlasSize(static_cast<f32>(atlasVariants)),
      emitTrianglesLifespan(d.emitTrianglesLifespan) {
    flags |= GeometryParticleSystem;
    attributeFlags |= GeometryHasColors;
    addClassBits(EntityClassParticleSystem);
    // The copy does not keep the node pointer, which could outlive the node; emitterNode tracks it
    // instead, and getDesc fills the field in from there.
    desc.emitterShape = nullptr;
    // spawnParticle stops at maxCount, so adding particles does not reallocate during simulation.
    particles.reserve(maxCount);
    createEmitterShape(d.emitterShape);
}

ParticleSystem::~ParticleSystem() {
    setUpdateRegistered(false);
    // Passing null drops the emitter and takes this system off the node's delete listeners, so the
    // node cannot call back into a destroyed system.
    createEmitterShape(nullptr);
}

u32 ParticleSystem::getVertexSize() const {
    return desc.buildTangents ? TangentVertexSize : VertexSize;
}

bool ParticleSystem::streamIn(IRenderDevice* renderDevice, IAudioDevice*, LuaScriptSystem*) {
    // Without a device nothing is created and streamed stays false, so a later call can still do
    // the work.
    if (streamed || renderDevice == nullptr) return true;
    VertexDeclarationDesc layout;
    layout.elements[VertexSlotPosition].type = VertexElementFloat3;
    layout.elements[VertexSlotNormal].type = VertexElementShort4N;
    // Four bytes as the scene shaders read vertex colours (0..255, alpha last).
    layout.elements[VertexSlotColor].type = VertexElementUByte4;
    layout.elements[VertexSlotTexCoord0].type = VertexElementShort2N;
    if (desc.buildTangents) layout.elements[VertexSlotTangent].type = VertexElementShort4N;
    vertexDeclaration.reset(renderDevice->createVertexDeclaration(layout));
    createVertexBuffer(*renderDevice, maxCount);
    streamed = true;
    return true;
}

void ParticleSystem::createVertexBuffer(IRenderDevice& device, u32 count) {
    vertexBuffer.reset();
    // The sprite writers store vertices of a fixed size, so a declaration of another size leaves
    // the buffer null, and buildSprites then draws nothing. Otherwise there is room for two
    // triangles, six vertices, per particle.
    if (count == 0 || vertexDeclaration == nullptr ||
        vertexDeclaration->getVertexSizeInBytes(0) != getVertexSize())
        return;
    VertexBufferDesc bufferDesc;
    bufferDesc.size = getVertexSize() * count * 6;
    bufferDesc.usage = BufferUsage;
    vertexBuffer.reset(device.createVertexBuffer(bufferDesc));
}

IVertexBuffer* ParticleSystem::getVertexBuffer(const SubsetDrawArgs&) {
    return vertexBuffer.get();
}

void ParticleSystem::drawSubset(const SubsetDrawArgs& args) {
    drawQuadList(args, vertexBuffer.get(), vertexDeclaration.get(), drawnCount);
}

void ParticleSystem::onNodeDeleted(Node* node) {
    // Particles already in flight live on without the emitter; mayEmit returns false from here on.
    if (node != emitterNode) return;
    // The node may be half destroyed already: the emitter must not call back into it.
    if ((node->getClassBits() & EntityClassDestructionShape) != 0)
        static_cast<DestructionEmitterShape*>(emitter.get())->forgetHost();
    emitter.reset();
    emitterNode = nullptr;
}

void ParticleSystem::setUpdateRegistered(bool active) {
    // Guards against adding the system to the manager twice or removing it when it is not there.
    if (active == updateRegistered) return;
    updateRegistered = active;
    if (active) {
        UpdateableManager::getInstance().addUpdateable(this);
    } else {
        UpdateableManager::getInstance().removeUpdateable(this);
    }
}

void ParticleSystem::createEmitterShape(BkShape* shape) {
    emitter.reset();
    if (emitterNode != nullptr) emitterNode->removeDeleteListener(this);
    emitterNode = nullptr;
    if (shape != nullptr) {
        if ((shape->getClassBits() & EntityClassDestructionShape) != 0) {
            // A cross cast from the shape to a sibling interface, which a static_cast could not
            // do; it yields null when the shape does not implement it.
            emitter = std::make_unique<DestructionEmitterShape>(
                dynamic_cast<IDestructionEmitterHost*>(shape), *this,
                desc.destructionEmissionFlags);
        } else {
            emitter = std::make_unique<IndexedTriangleSetEmitterShape>(*shape);
        }
        emitterNode = shape;
        shape->addDeleteListener(this);
        updateEmitterPosition();
        // Starting both positions at the same point keeps the jump from an earlier emitter out of
        // the next velocity sample.
        previousEmitterPosition = emitterPosition;
        emitterVelocity = {0.0f, 0.0f, 0.0f};
    }
    updateBoundingSphere();
}

// The emitter's position is the world position of its bounding volume's centre, or of the node's
// origin when there is no volume. emitterNode must not be null here.
void ParticleSystem::updateEmitterPosition() {
    const Geometry* const geometry = emitterNode->getGeometry();
    const BoundingVolume* const volume = geometry != nullptr ? geometry->getBoundingVolume() : nullptr;
    const Vector3 centre = volume != nullptr ? volume->centre : Vector3{0.0f, 0.0f, 0.0f};
    transformPoint(centre, emitterPosition, emitterNode->getWorldTransform());
}

void ParticleSystem::update(f32 dt) {
    if (emitter != nullptr) {
        updateEmitterPosition();
        updateBoundingSphere();
        if (desc.emitterShapeVelocityScale != 0.0f) {
            velocityTimer += dt;
            // The movement since the last sample becomes a velocity per ms: 5 units at scale 1
            // give 0.05. The excess time is carried over, so steps of 40 reach 120, take a sample
            // and leave 20.
            if (velocityTimer > VelocitySampleInterval) {
                emitterVelocity = (emitterPosition - previousEmitterPosition) *
                                  (desc.emitterShapeVelocityScale / VelocitySampleInterval);
                previousEmitterPosition = emitterPosition;
                velocityTimer -= VelocitySampleInterval;
            }
        }
    }
    startTimer -= dt;
    stopTimer -= dt;
}

void ParticleSystem::updateForFrame(const RenderContext& context) {
    const bool simulating = TerrainSettings::current().particleSimulationEnabled;
    // With simulation switched off the frame time is 0, so no steps run, but the sprites are still
    // rebuilt to face the camera.
    updateForFrame(context, simulating ? FrameTimer::getInstance().getFrameTime() : 0.0f);
}

void ParticleSystem::updateForFrame(const RenderContext& context, f32 frameTime) {
    // A system drawn several times in one frame is stepped and built once, for the first context
    // that asks.
    if (context.getFrameNumber() == lastFrameStamp) return;
    lastFrameStamp = context.getFrameNumber();
    const Matrix4 toLocal = context.getInverseWorldMatrix();
    // An infinite time would keep the loop below from ending, and a NaN would stick in the
    // accumulator and stop the simulation for good.
    if (std::isfinite(frameTime)) stepAccumulator += frameTime;
    while (stepAccumulator >= StepLength) {
        // timeScale stretches the step and not the accumulator, so a faster system takes longer
        // steps but not more of them.
        const f32 dt = StepLength * timeScale;
        time += dt;
        simulateStep(toLocal, dt);
        stepAccumulator -= StepLength;
    }
    buildSprites(context);
}

Matrix4 ParticleSystem::ownerInverse() const {
    Matrix4 inverse;
    setIdentityMatrix4x4(inverse);
    if (ownerShape != nullptr) {
        Matrix4 world = ownerShape->getWorldTransform();
        // A failed inversion may have left anything in the matrix, so the identity is set again.
        if (!invertAffineMatrix(world, inverse)) setIdentityMatrix4x4(inverse);
    }
    return inverse;
}

// Advances the system outside the frame loop, without timeScale, stepAccumulator or sprite
// building. Full steps run first and the remainder, at most one step long, runs as a last shorter
// one. A NaN, infinite or non-positive time is ignored, and a longer one is cut to
// MaxSimulationTime.
void ParticleSystem::addSimulationTime(f32 ms) {
    if (!(ms > 0.0f) || !std::isfinite(ms)) return;
    ms = std::min(ms, MaxSimulationTime);
    const Matrix4 toLocal = ownerInverse();
    while (ms > StepLength) {
        time += StepLength;
        simulateStep(toLocal, StepLength);
        ms -= StepLength;
    }
    if (ms > 0.0f) {
        time += ms;
        simulateStep(toLocal, ms);
    }
}

// Callers advance time first. Dead particles go before emit runs, so their places can be refilled
// in the same step, and new particles are not moved until the next one.
void ParticleSystem::simulateStep(const Matrix4& toLocal, f32 dt) {
    moveParticles(dt);
    if (!lifespanInfinite) removeDeadParticles();
    if (emitter != nullptr) emitter->update(dt);
    emit(toLocal, dt);
}

void ParticleSystem::moveParticles(f32 dt) {
    const Vector3 gravityStep = desc.force * (dt / GravityDivisor);
    for (Particle& p : particles) {
        // The position uses the velocity from before this step's gravity, so results depend on the
        // step length; fixed steps keep them alike at different frame rates.
        p.position = p.position + p.velocity * dt;
        if (hasGravity) p.velocity = p.velocity + gravityStep;
        if (hasScaleGain) {
            p.scaleX += desc.spriteScaleXGain * dt;
            p.scaleY += desc.spriteScaleYGain * dt;
        }
        if (hasDeltaRotate) p.rotation += p.rotationSpeed * dt;
    }
}

void ParticleSystem::removeDeadParticles() {
    for (size_t i = 0; i < particles.size();) {
        if (time - particles[i].birthTime > lifespan) {
            // The last particle fills the gap, and i stays put so that it is tested as well. This
            // changes the order of the particles, which depthSort restores where it matters.
            particles[i] = particles.back();
            particles.pop_back();
        } else {
            ++i;
        }
    }
}

bool ParticleSystem::mayEmit() const {
    if (emitter == nullptr || startTimer > 0.0f) return false;
    // The stop timer counts only while emitting is off; a set emitting flag overrides it.
    if (!emitting && stopTimer <= 0.0f) return false;
    return maxEmit == 0 || emittedCount < maxEmit;
}

void ParticleSystem::emit(const Matrix4& toLocal, f32 dt) {
    if (!mayEmit()) return;
    // Fractions are carried between steps: a rate of 0.03 with a step of 50 and both factors at 1
    // gives 1.5, so one particle is emitted and 0.5 remains.
    emitAccumulator += rate * dt * emitter->getEmitWeight() * emitCountScale;
    const f32 owed = std::trunc(emitAccumulator);
    const u32 room = maxCount - static_cast<u32>(particles.size());
    if (!(owed >= 1.0f) || room == 0) return; // also nothing for a NaN accumulator
    // Compared as floats first, since converting a float too large for u32 is undefined.
    const u32 n = owed >= static_cast<f32>(room) ? room : static_cast<u32>(owed);
    emittedCount += n;
    emitAccumulator -= static_cast<f32>(n);
    // While the system is full the accumulator keeps growing; the limit keeps that backlog from
    // feeding a burst without end once places become free.
    const f32 most = static_cast<f32>(maxCount) * rate * lifespan;
    if (emitAccumulator > most) emitAccumulator = most;
    emitter->emit(*this, n, toLocal);
}

void ParticleSystem::spawnParticle(const Vector3 (&p)[3], const Vector3 (&n)[3],
                                   const Matrix4& toSystem) {
    // Holds the invariant that particles.size() stays within maxCount, which emit's subtraction
    // and the size of the vertex buffer depend on.
    if (particles.size() >= maxCount) return;
    Particle particle;
    initParticle(p, n, toSystem, particle);
    if (desc.emitterShapeVelocityScale != 0.0f)
        particle.velocity = particle.velocity + emitterVelocity;
    particles.push_back(particle);
}

void ParticleSystem::initParticle(const Vector3 (&p)[3], const Vector3 (&n)[3],
                                  const Matrix4& toSystem, Particle& particle) const {
    // Three weights, none negative, that add up to 1 pick a point inside the triangle: draws of
    // 0.5 and 0.5 give a = 0.5, b = 0.25 and c = 0.25. The same weights blend the normals.
    const f32 a = particleRandom();
    const f32 b = particleRandom() * (1.0f - a);
    const f32 c = 1.0f - a - b;
    Vector3 corner[3];
    for (u32 k = 0; k < 3; ++k) transformPoint(p[k], corner[k], toSystem);
    const Vector3 p0 = corner[0] * c, p1 = corner[1] * a, p2 = corner[2] * b;
    particle.position = p0 + p1 + p2;
    Vector3 normal[3];
    for (u32 k = 0; k < 3; ++k) transformDirection(n[k], normal[k], toSystem);
    Vector3 direction = normal[0] * c + normal[1] * a + normal[2] * b;
    normalizeVector3(direction);
    Vector3 d = direction * desc.normalSpeed;
    if (desc.tangentSpeed != 0.0f) {
        Vector3 t = p0 - p1;
        normalizeVector3(t);
        const f32 s1 = 2.0f * static_cast<f32>(RandomGenerator::getInstance().next()) /
                           static_cast<f32>(RandomGenerator::MaxValue) - 1.0f;
        const f32 s2 = 2.0f * static_cast<f32>(RandomGenerator::getInstance().next()) /
                           static_cast<f32>(RandomGenerator::MaxValue) - 1.0f;
        // Normalising the random mix leaves its length to tangentSpeed alone. With tangentSpeed 0
        // the two draws above are skipped, so the shared generator advances by fewer numbers.
        Vector3 along = t * s1 + crossProduct(direction, t) * s2;
        normalizeVector3(along);
        d = d + along * desc.tangentSpeed;
    }
    // speedRandom is added in part: speed 2 and speedRandom 1 give factors from 2 to 3, applied to
    // the normal and tangent parts alike.
    particle.velocity = d * (desc.speed + desc.speedRandom * particleRandom());
    particle.rotation = desc.randomInitRotation ? particleRandom() * Pi : 0.0f;
    particle.rotationSpeed =
        hasDeltaRotate
            ? desc.deltaRotateMin + (desc.deltaRotateMax - desc.deltaRotateMin) * particleRandom()
            : 0.0f;
    // Selects the left edge of a random variant; with 4 variants the offsets are 0, 0.25, 0.5 and
    // 0.75.
    particle.atlasOffset =
        static_cast<f32>(RandomGenerator::getInstance().next() % atlasVariants) / atlasSize;
    particle.birthTime = time;
    particle.scaleX = desc.spriteScaleX;
    particle.scaleY = desc.spriteScaleY;
    particle.depth = 0.0f;
}

// With a lifespan of 1000, fadeInEnd 200 and fadeOutStart 800, ages 100, 500 and 900 give 0.5, 1
// and 0.5. The length checks avoid dividing by 0 when a fade has no duration, and the clamp covers
// ages past the lifespan.
f32 ParticleSystem::fadeAt(f32 age) const {
    f32 fade = 1.0f;
    if (age <= fadeInEnd) {
        fade = fadeInEnd > 0.0f ? age / fadeInEnd : 1.0f;
    } else if (age > fadeOutStart) {
        const f32 length = lifespan - fadeOutStart;
        fade = length > 0.0f ? (lifespan - age) / length : 0.0f;
    }
    return std::clamp(fade, 0.0f, 1.0f);
}

void ParticleSystem::buildSprites(const RenderContext& context) {
    drawnCount = 0;
    if (particles.empty()) {
        // A radius of 0 tells updateBoundingSphere that there are no particle bounds to merge.
        particleBoundsCentre = {0.0f, 0.0f, 0.0f};
        particleBoundsRadius = 0.0f;
        return;
    }
    if (vertexBuffer == nullptr) return;
    const Matrix4& toLocal = context.getInverseWorldMatrix();
    Vector3 right, up;
    transformDirection(context.getCameraRight(), right, toLocal);
    transformDirection(context.getCameraUp(), up, toLocal);
    ParticleVertex corners[4];
    prepareCorners(context, right, up, corners);
    if (desc.depthSort) sortParticlesByDepth(particles, context.getCameraZAxis());
    // Discarding lets the driver hand out fresh memory while the GPU may still read the last
    // frame's sprites; the whole content is therefore written anew. Sorting comes before the lock,
    // which keeps the locked time short.
    u8* const out = static_cast<u8*>(vertexBuffer->lock(0, vertexBuffer->getSize(), LockDiscard));
    if (out == nullptr) return;
    writeSprites(out, right, up, corners);
    vertexBuffer->unlock();
    // Set last, so that a missing buffer or a failed lock leaves 0 and drawSubset draws no
    // outdated vertices.
    drawnCount = static_cast<u32>(particles.size());
}

void ParticleSystem::prepareCorners(const RenderContext& context, const Vector3& right,
                                    const Vector3& up, ParticleVertex (&corners)[4]) const {
    static constexpr f32 signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    const Matrix4& fromCamera = context.getInverseViewWorldMatrix();
    for (u32 k = 0; k < 4; ++k) {
        // The normals lean outwards from the quad's centre, so lighting varies across the flat
        // sprite as on a rounded surface. They are prepared once per frame, and a turned sprite
        // uses the same ones.
        const Vector3 n{signs[k][0] * InverseSqrt3, signs[k][1] * InverseSqrt3, InverseSqrt3};
        Vector3 normal;
        transformDirection(n, normal, fromCamera);
        ParticleVertex& v = corners[k];
        v = {};
        packSnorm3(normal, v.normal);
        // The colour and the horizontal texture coordinate stay 0, to be filled in per particle;
        // the SSE2 writer combines them by OR and needs those zeros.
        v.texCoord[1] = signs[k][1] > 0.0f ? SpriteTexCoordTop : 0;
        if (!desc.buildTangents) continue;
        // The tangent of the reference quad A, B, D (texture (1, 1), (0, 1), (1, 0)).
        const Vector3 a = right + up, b = up - right, d = right - up;
        Vector3 tangent, binormal;
        f32 handedness = 1.0f;
        computeTriangleTangentSpace(normal, tangent, a, b, d, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f,
                                    binormal, handedness);
        packSnorm3(tangent, v.tangent);
        v.tangent[3] = packSnorm(handedness);
    }
}

void sortParticlesByDepth(std::vector<Particle>& particles, const Vector3& zAxis) {
    // Scratch kept between frames, so a sort allocates only when the particle count grows.
    thread_local std::vector<u64> keys, spare;
    thread_local std::vector<Particle> sorted;
    const size_t count = particles.size();
    keys.resize(count);
    spare.resize(count);
    for (size_t i = 0; i < count; ++i) {
        Particle& p = particles[i];
        p.depth = dotProduct(p.position, zAxis);
        // The key holds the depth in its upper half and the particle's index in the lower, so the
        // passes move 8 bytes per particle instead of whole particles.
        keys[i] = static_cast<u64>(orderedKey(sortDepth(p))) << 32 | i;
    }
    // Least significant digit first over the key's 32 bits, 11 bits at a time.
    for (u32 shift = 32; shift < 64; shift += RadixBits) {
        // Three passes, at shifts 32, 43 and 54, cover the depth bits. A pass keeps the order of
        // equal digits, without which the earlier passes would be undone.
        u32 offsets[RadixSize] = {};
        for (const u64 key : keys) ++offsets[(key >> shift) & (RadixSize - 1)];
        u32 total = 0;
        // Turns the counts into start positions: counts 2, 0, 3 become 0, 2, 2.
        for (u32& offset : offsets) total += std::exchange(offset, total);
        for (const u64 key : keys) spare[offsets[(key >> shift) & (RadixSize - 1)]++] = key;
        keys.swap(spare);
    }
    sorted.resize(count);
    // The cast drops the depth half of the key and leaves the index.
    for (size_t i = 0; i < count; ++i) sorted[i] = particles[static_cast<u32>(keys[i])];
    // Copying back, not swapping, lets particles keep the storage reserved in the constructor.
    std::copy(sorted.begin(), sorted.end(), particles.begin());
}

void ParticleSystem::writeSprites(u8* out, const Vector3& right, const Vector3& up,
                                  ParticleVertex (&corners)[4]) {
    const bool turning = hasDeltaRotate || desc.randomInitRotation;
    if (desc.buildTangents) {
        turning ? writeSpritesAs<TangentVertexSize, true>(out, right, up, corners)
                : writeSpritesAs<TangentVertexSize, false>(out, right, up, corners);
    } else {
        turning ? writeSpritesAs<VertexSize, true>(out, right, up, corners)
                : writeSpritesAs<VertexSize, false>(out, right, up, corners);
    }
}

#if defined(__SSE2__)
namespace {

__m128 loadVector(const Vector3& v) {
    return _mm_setr_ps(v.x, v.y, v.z, 0.0f);
}

// One vertex of Size bytes: the position, then normal, colour and texture coordinate in one
// 16-byte store that also covers the position's unused fourth lane, then the tangent.
template <u32 Size>
[[gnu::always_inline]] inline void storeVertex(u8* out, __m128 position, __m128i attributes,
                                               __m128i tangent) {
    _mm_storeu_ps(reinterpret_cast<f32*>(out), position);
    // Has to follow the position store, whose fourth lane spills into bytes 12 to 15, where the
    // normal begins.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), attributes);
    if constexpr (Size == ParticleSystem::TangentVertexSize)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 28), tangent);
}

} // namespace

// The vertex size and the rotation are fixed per system, so the loop is built for each pair.
// Corners are summed in the same order as the scalar form, so the bytes are the same.
template <u32 Size, bool Turning>
void ParticleSystem::writeSpritesAs(u8* out, const Vector3& right, const Vector3& up,
                                    ParticleVertex (&corners)[4]) {
    // The loop loads 16 bytes from position, so position must come first and the particle must be
    // at least that large.
    static_assert(offsetof(Particle, position) == 0 && sizeof(Particle) >= 16);
    __m128i attributes[4], tangents[4];
    for (u32 k = 0; k < 4; ++k) { // colour and u are 0 in the prepared corners
        attributes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(corners[k].normal));
        tangents[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(corners[k].tangent));
    }
    const f32 variantWidth = 1.0f / atlasSize, blendFactor = desc.blendFactor, now = time;
    const __m128 x0 = loadVector(right), y0 = loadVector(up);
    // Needs at least one particle; buildSprites has returned already when there are none.
    __m128 lo = loadVector(particles.front().position), hi = lo;
    f32 maxScale = 0.0f;
    for (const Particle& p : particles) {
        const __m128 position = _mm_loadu_ps(&p.position.x);
        __m128 x = x0, y = y0;
        if constexpr (Turning) {
            const __m128 cosine = _mm_set1_ps(std::cos(p.rotation));
            const __m128 sine = _mm_set1_ps(std::sin(p.rotation));
            x = _mm_add_ps(_mm_mul_ps(x0, cosine), _mm_mul_ps(y0, sine));
            y = _mm_sub_ps(_mm_mul_ps(y0, cosine), _mm_mul_ps(x0, sine));
        }
        const __m128 r = _mm_mul_ps(x, _mm_set1_ps(p.scaleX * 0.5f));
        const __m128 u = _mm_mul_ps(y, _mm_set1_ps(p.scaleY * 0.5f));
        const __m128 plusR = _mm_add_ps(position, r), minusR = _mm_sub_ps(position, r);
        const __m128 a = _mm_add_ps(plusR, u), b = _mm_add_ps(minusR, u);
        const __m128 c = _mm_sub_ps(minusR, u), d = _mm_sub_ps(plusR, u);
        const i32 color = static_cast<i32>(packOpacity(blendFactor * fadeAt(now - p.birthTime)));
        // Going through u16 prevents sign extension, which would set bits in the upper half of the
        // lane, where the vertical coordinate sits.
        const u16 u0 = static_cast<u16>(packTexCoord(p.atlasOffset));
        const u16 u1 = static_cast<u16>(packTexCoord(p.atlasOffset + variantWidth));
        const __m128i left = _mm_setr_epi32(0, 0, color, u0);
        const __m128i rightSide = _mm_setr_epi32(0, 0, color, u1);
        const __m128i va = _mm_or_si128(attributes[0], rightSide);
        const __m128i vb = _mm_or_si128(attributes[1], left);
        const __m128i vc = _mm_or_si128(attributes[2], left);
        const __m128i vd = _mm_or_si128(attributes[3], rightSide);
        // A, B, D, B, C, D
        storeVertex<Size>(out, a, va, tangents[0]);
        storeVertex<Size>(out + Size, b, vb, tangents[1]);
        storeVertex<Size>(out + 2 * Size, d, vd, tangents[3]);
        storeVertex<Size>(out + 3 * Size, b, vb, tangents[1]);
        storeVertex<Size>(out + 4 * Size, c, vc, tangents[2]);
        storeVertex<Size>(out + 5 * Size, d, vd, tangents[3]);
        out += 6 * Size;
        // _mm_min_ps and _mm_max_ps return the second operand when one is NaN, so with this order
        // a NaN position leaves the bounds unchanged, as minimum and maximum do in the scalar
        // form.
        lo = _mm_min_ps(position, lo);
        hi = _mm_max_ps(position, hi);
        maxScale = std::max(maxScale, std::max(p.scaleX, p.scaleY));
    }
    alignas(16) f32 low[4], high[4];
    _mm_store_ps(low, lo);
    _mm_store_ps(high, hi);
    finishParticleBounds({low[0], low[1], low[2]}, {high[0], high[1], high[2]}, maxScale);
}
#else
// The vertex size and the rotation are fixed per system, so the loop is built for each pair:
// every vertex is then a few fixed-size stores.
template <u32 Size, bool Turning>
void ParticleSystem::writeSpritesAs(u8* out, const Vector3& right, const Vector3& up,
                                    ParticleVertex (&corners)[4]) {
    const f32 variantWidth = 1.0f / atlasSize;
    Vector3 lo = particles.front().position, hi = lo;
    f32 maxScale = 0.0f;
    for (const Particle& p : particles) {
        const u32 color = packOpacity(desc.blendFactor * fadeAt(time - p.birthTime));
        Vector3 x = right, y = up;
        if constexpr (Turning) {
            const f32 cosine = std::cos(p.rotation), sine = std::sin(p.rotation);
            x = right * cosine + up * sine;
            y = up * cosine - right * sine;
        }
        const Vector3 r = x * (p.scaleX * 0.5f), u = y * (p.scaleY * 0.5f);
        const Vector3 positions[4] = {p.position + r + u, p.position - r + u,
                                      p.position - r - u, p.position + r - u};
        const i16 u0 = packTexCoord(p.atlasOffset), u1 = packTexCoord(p.atlasOffset + variantWidth);
        for (u32 k = 0; k < 4; ++k) {
            std::memcpy(corners[k].position, &positions[k], sizeof corners[k].position);
            corners[k].color = color;
            corners[k].texCoord[0] = k == 0 || k == 3 ? u1 : u0;
        }
        static constexpr u32 order[6] = {0, 1, 3, 1, 2, 3}; // A, B, D, B, C, D
        for (const u32 k : order) {
            // Copies the first Size bytes, which leaves out the tangent at the end of the vertex
            // when the system has none.
            std::memcpy(out, &corners[k], Size);
            out += Size;
        }
        lo = minimum(lo, p.position);
        hi = maximum(hi, p.position);
        maxScale = std::max(maxScale, std::max(p.scaleX, p.scaleY));
    }
    finishParticleBounds(lo, hi, maxScale);
}
#endif

void ParticleSystem::finishParticleBounds(const Vector3& lo, const Vector3& hi, f32 maxScale) {
    particleBoundsCentre = (lo + hi) * 0.5f;
    // The box around the centres grows by maxScale on both sides of each axis, more than the
    // 0.7071 of it that a sprite's corner can reach. From 0 to 2 on each axis with maxScale 1 the
    // extent is 4 and the radius about 3.46.
    const f32 grow = 2.0f * maxScale;
    const Vector3 extent = (hi - lo) + Vector3{grow, grow, grow};
    particleBoundsRadius = std::sqrt(lengthSquared(extent)) * 0.5f;
}

void ParticleSystem::updateBoundingSphere() {
    Vector3 centre{0.0f, 0.0f, 0.0f};
    f32 radius = EmptySystemRadius;
    if (emitterNode != nullptr) {
        const Geometry* const geometry = emitterNode->getGeometry();
        const BoundingVolume* const volume =
            geometry != nullptr ? geometry->getBoundingVolume() : nullptr;
        const f32 nodeRadius = volume != nullptr ? volume->radius : 0.0f;
        const f32 g = std::sqrt(lengthSquared(desc.force)) / GravityDivisor;
        const f32 maxScale = std::max(desc.spriteScaleX, desc.spriteScaleY);
        const f32 maxGain = std::max(desc.spriteScaleXGain, desc.spriteScaleYGain);
        const f32 fastest = std::fabs(desc.speed + desc.speedRandom);
        // The random part may shrink a negative speed: -3 with speedRandom 1 ranges from -3 to -2,
        // so the larger magnitude is the one at the start.
        const f32 maxSpeed = fastest > std::fabs(desc.speed) ? fastest : std::fabs(desc.speed);
        // The normal and tangent parts are taken as perpendicular: 3 and 4 give 5.
        const f32 weight =
            std::sqrt(desc.normalSpeed * desc.normalSpeed + desc.tangentSpeed * desc.tangentSpeed);
        // An estimate of how far a particle can get in its lifespan: the emitter's size, the
        // sprite's size and its growth, the distance at top speed and the pull of the force.
        radius = nodeRadius + HalfDiagonal * maxScale +
                 (HalfDiagonal * maxGain + weight * maxSpeed + g) * lifespan + g * lifespan * lifespan;
        centre = emitterPosition;
        // emitterPosition is in world space, while the sphere is kept in the owner's local space
        // when there is an owner.
        if (ownerShape != nullptr) transformPoint(emitterPosition, centre, ownerInverse());
    }
    if (boundingVolume == nullptr) {
        setBoundingVolume(new BoundingSphere(centre, radius));
    } else {
        boundingVolume->centre = centre;
        boundingVolume->radius = radius;
    }
    // Covers the particles as last drawn, including those left behind by an emitter that moved
    // away or was deleted. The cast expects the volume to be the BoundingSphere created above.
    if (particleBoundsRadius > 0.0f)
        static_cast<BoundingSphere*>(boundingVolume)
            ->mergeSphere(particleBoundsCentre, particleBoundsRadius);
    notifyBoundingVolumeDirty();
}

// time runs on, as ages are differences from birthTime and no particle is left to compare. The
// emitter and its node stay in place.
void ParticleSystem::reset() {
    emitAccumulator = 0.0f;
    emittedCount = 0;
    particles.clear();
    drawnCount = 0;
    startTimer = emitStartTime;
    stopTimer = emitStopTime;
}

// Going from 1000 to 2000 with fades at 200 and 800, keeping the length gives 200 and 1800, while
// scaling gives 400 and 1600. Living particles are affected at once, since fadeAt and
// removeDeadParticles read these members.
void ParticleSystem::setLifespan(f32 newLifespan, bool keepFadeOutLength) {
    if (keepFadeOutLength) {
        fadeOutStart = newLifespan - (lifespan - fadeOutStart);
    } else if (lifespan != 0.0f) {
        const f32 ratio = newLifespan / lifespan;
        fadeInEnd *= ratio;
        fadeOutStart *= ratio;
    } else {
        // A lifespan of 0 gives no ratio to scale by, so the fade limits are derived again from
        // the description's factors.
        fadeInEnd = desc.blendInFactor * newLifespan;
        fadeOutStart = desc.blendOutFactor * newLifespan;
    }
    lifespan = newLifespan;
}

void ParticleSystem::getDesc(ParticleSystemDesc& out) const {
    out = desc; // with maxCount and the atlas size as given, also when they were refused
    out.name = getName();
    out.emissionRate = rate;
    out.maxEmit = maxEmit;
    out.emitStartTime = emitStartTime;
    out.emitStopTime = emitStopTime;
    out.lifespan = lifespan;
    // The factors are worked back from the ages, so changes made by setLifespan survive: a
    // fade-out at 1800 of 2000 gives 0.9. At lifespan 0 the original factors stay.
    if (lifespan != 0.0f) {
        out.blendInFactor = fadeInEnd / lifespan;
        out.blendOutFactor = fadeOutStart / lifespan;
    }
    out.emitterShape = emitterNode;
}

// The copy is built from the description alone: it shares the emitter node but starts without
// particles and with fresh timers. The caller receives the new system as a plain pointer.
ParticleSystem* ParticleSystem::clone(bool streamNow) const {
    ParticleSystemDesc copy;
    getDesc(copy);
    auto* const system = new ParticleSystem(copy, getOwner());
    if (getOwner() == nullptr || streamNow) streamInNow(*system);
    return system;
}

void ParticleSystem::getAverageSpeed(f32& normal, f32& tangent) const {
    // The random share averages one half: speed 2 and speedRandom 1 give 2.5, which the two
    // direction speeds then scale.
    const f32 average = desc.speed + 0.5f * desc.speedRandom;
    normal = desc.normalSpeed * average;
    tangent = average * desc.tangentSpeed;
}
