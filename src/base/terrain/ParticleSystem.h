#pragma once

#include "base/core/Streamable.h"
#include "base/core/Updateable.h"
#include "base/scene/DynamicGeometry.h"
#include "base/scene/Node.h"
#include "base/terrain/ParticleSystemDesc.h"

#include <memory>
#include <vector>

class CameraState;
class IEmitterShape;
class IVertexBuffer;
class IVertexDeclaration;
class RenderContext;

// One living sprite, in the local space of the shape that holds its system. Times are on
// the system's clock, speeds per millisecond.
struct Particle {
    Vector3 position;
    Vector3 velocity;
    f32 scaleX;
    f32 scaleY;
    f32 birthTime;
    f32 rotation;
    f32 rotationSpeed;
    f32 atlasOffset; // u offset of the texture variant: k / atlas size
    f32 depth;       // sort key of the last frame
};
static_assert(sizeof(Particle) == 52);

// Sets every particle's depth to position · zAxis and sorts them by ascending depth
// (unstable; NaN depths first).
void sortParticlesByDepth(std::vector<Particle>& particles, const Vector3& zAxis);

// The sprite vertex, six per particle: position, packed normal, opacity in the colour's top
// byte, texture coordinate 0..4095 for 0..1, and with tangents a packed tangent.
struct ParticleVertex {
    f32 position[3];
    i16 normal[4];
    u32 color;
    i16 texCoord[2];
    i16 tangent[4];
};
static_assert(sizeof(ParticleVertex) == 36);

// A geometry of camera-facing sprites born on the surface of an emitter shape (a mesh shape
// or a breakable shape), flying off, falling under gravity, growing, spinning, fading in and
// out and dying when their lifespan is over. It advances in fixed 30 ms steps whenever its
// shape is drawn, at most once per rendered frame, and rebuilds its sprite vertices then.
// The shape that holds it registers it for per-frame upkeep while it is visible. The
// emitter node is not owned: its deletion leaves the system without an emitter.
// Main thread only, but for construction on the loading thread.
class ParticleSystem : public DynamicGeometry,
                       public Streamable,
                       public Updateable,
                       public Node::DeleteListener {
public:
    static constexpr u32 ScriptClassId = 12;
    static constexpr f32 StepLength = 30.0f;
    // The most particles one system may hold; a description asking for more is refused.
    static constexpr i32 MaxParticleCount = 100000;
    // The most time one addSimulationTime runs ahead.
    static constexpr f32 MaxSimulationTime = 3600000.0f;
    static constexpr u32 VertexSize = 28;
    static constexpr u32 TangentVertexSize = 36;

    // Takes the description's emitter shape. A maxCount below 0 or above MaxParticleCount
    // is refused with an error: the system then never emits and holds no buffer.
    ParticleSystem(const ParticleSystemDesc& desc, StreamQueue* queue);
    ~ParticleSystem() override;

    // Creates the vertex declaration and the vertex buffer, once.
    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    void drawSubset(const SubsetDrawArgs& args) override;
    IVertexBuffer* getVertexBuffer(const SubsetDrawArgs& args) override;
    // Per-frame upkeep while registered: emitter position and velocity, bounds, timers.
    void update(f32 dt) override;
    void onNodeDeleted(Node* node) override;

    // Adds the system to the engine's per-frame updates or takes it out; repeating a state
    // changes nothing.
    void setUpdateRegistered(bool active) override;
    bool isUpdateRegistered() const { return updateRegistered; }
    // Advances the system by the engine's frame time (none while the engine's particle
    // simulation is switched off) and rebuilds its sprites, once per rendered frame.
    void updateForFrame(const RenderContext& context) override;
    // The same with the frame time given.
    void updateForFrame(const RenderContext& context, f32 frameTime);
    // Runs the simulation ahead in steps of 30 ms and one of the rest, without time scale;
    // the sprites follow at the next drawn frame. Non-finite or non-positive times do nothing.
    void addSimulationTime(f32 ms);
    // A new empty system of the same settings on the same emitter node, in the same stream
    // queue; streamed in at once with the engine's render device when there is no queue or
    // streamNow is set.
    virtual ParticleSystem* clone(bool streamNow = false) const;
    Geometry* cloneForShape(bool streamNow) override { return clone(streamNow); }
    // The shape from whose surface the particles are born (null for none): a breakable shape
    // gets a destruction emitter, another shape a mesh emitter.
    virtual void createEmitterShape(BkShape* shape);
    // Back to waiting: no particles, nothing owed or emitted, timers restarted.
    virtual void reset();
    // With keepFadeOutLength the fade-out keeps its length and the fade-in its end;
    // otherwise both scale with the lifespan.
    void setLifespan(f32 newLifespan, bool keepFadeOutLength);
    // The system's values as a description (the blend factors relative to the lifespan).
    void getDesc(ParticleSystemDesc& out) const;
    // The description as the system was built from it (without its emitter node).
    const ParticleSystemDesc& getDesc() const { return desc; }

    // Sets up one particle on the triangle of corners p (normals n) taken through toSystem,
    // adds the emitter velocity and appends it. Emitter shapes call it for every particle.
    void spawnParticle(const Vector3 (&p)[3], const Vector3 (&n)[3], const Matrix4& toSystem);
    // Sets up particle on that triangle as the system's settings say.
    void initParticle(const Vector3 (&p)[3], const Vector3 (&n)[3], const Matrix4& toSystem,
                      Particle& particle) const;

    // Script-facing values.
    void setEmitting(bool on) { emitting = on; }
    bool isEmitting() const { return emitting; }
    void setEmitCountScale(f32 scale) { emitCountScale = scale; }
    void resetEmittedCount() { emittedCount = 0; }
    u32 getEmittedCount() const { return emittedCount; }
    void resetStartTimer() { startTimer = emitStartTime; }
    void resetStopTimer() { stopTimer = emitStopTime; }
    f32 getStartTimer() const { return startTimer; }
    f32 getStopTimer() const { return stopTimer; }
    f32 getEmitStartTime() const { return emitStartTime; }
    void setEmitStartTime(f32 value) { emitStartTime = value; }
    f32 getEmitStopTime() const { return emitStopTime; }
    void setEmitStopTime(f32 value) { emitStopTime = value; }
    void setTimeScale(f32 scale) { timeScale = scale; }
    f32 getLifespan() const { return lifespan; }
    f32 getFadeInEnd() const { return fadeInEnd; }
    f32 getFadeOutStart() const { return fadeOutStart; }
    // (speed + speedRandom / 2) times the normal and the tangent weight.
    void getAverageSpeed(f32& normal, f32& tangent) const;

    BkShape* getOwnerShape() const { return ownerShape; }
    void setOwnerShape(BkShape* shape) override { ownerShape = shape; }
    BkShape* getEmitterShape() const { return emitterNode; }
    IEmitterShape* getEmitter() const { return emitter.get(); }
    f32 getTime() const { return time; }
    f32 getEmitTrianglesLifespan() const { return emitTrianglesLifespan; }
    u32 getMaxCount() const { return maxCount; }
    const std::vector<Particle>& getParticles() const { return particles; }
    std::vector<Particle>& getParticles() { return particles; }
    const Vector3& getEmitterVelocity() const { return emitterVelocity; }

private:
    void simulateStep(const Matrix4& toLocal, f32 dt);
    void moveParticles(f32 dt);
    void removeDeadParticles();
    void emit(const Matrix4& toLocal, f32 dt);
    bool mayEmit() const;
    void buildSprites(const RenderContext& context);
    void updateBoundingSphere();
    void updateEmitterPosition();
    void createVertexBuffer(IRenderDevice& device, u32 count);
    u32 getVertexSize() const;
    // The four corner vertices' per-frame parts: normals, v coordinates and tangents.
    void prepareCorners(const RenderContext& context, const Vector3& right, const Vector3& up,
                        ParticleVertex (&corners)[4]) const;
    // Six vertices per particle into out; updates the particle bounds.
    void writeSprites(u8* out, const Vector3& right, const Vector3& up,
                      ParticleVertex (&corners)[4]);
    template <u32 Size, bool Turning>
    void writeSpritesAs(u8* out, const Vector3& right, const Vector3& up,
                        ParticleVertex (&corners)[4]);
    // The particle bounds sphere from the positions' extremes and the largest sprite scale.
    void finishParticleBounds(const Vector3& lo, const Vector3& hi, f32 maxScale);
    // The opacity of a particle of that age, 0..1.
    f32 fadeAt(f32 age) const;
    // The inverse of the owner shape's world matrix, or the identity.
    Matrix4 ownerInverse() const;

    ParticleSystemDesc desc; // what the system was built from (the name, the emitter node)
    u32 lastFrameStamp = 0;
    f32 time = 0.0f;
    f32 stepAccumulator = 0.0f;
    f32 emitAccumulator = 0.0f;
    u32 emittedCount = 0;
    f32 startTimer;
    f32 stopTimer;
    Vector3 emitterPosition{0.0f, 0.0f, 0.0f};
    BkShape* ownerShape = nullptr;
    Vector3 particleBoundsCentre{0.0f, 0.0f, 0.0f};
    f32 particleBoundsRadius = 0.0f;
    bool updateRegistered = false;
    f32 timeScale = 1.0f;
    bool emitting = true;
    u32 maxCount;
    f32 rate;
    u32 maxEmit;
    f32 emitStartTime;
    f32 emitStopTime;
    f32 emitCountScale = 1.0f;
    f32 lifespan;
    bool lifespanInfinite;
    bool hasScaleGain;
    bool hasGravity;
    f32 fadeInEnd;
    f32 fadeOutStart;
    bool hasDeltaRotate;
    u32 atlasVariants; // texture variants, at least 1
    f32 atlasSize;
    f32 emitTrianglesLifespan;
    Vector3 previousEmitterPosition{0.0f, 0.0f, 0.0f};
    Vector3 emitterVelocity{0.0f, 0.0f, 0.0f};
    f32 velocityTimer = 0.0f;
    BkShape* emitterNode = nullptr;
    std::unique_ptr<IEmitterShape> emitter;
    std::vector<Particle> particles;
    u32 drawnCount = 0; // particles written into the vertex buffer by the last frame
    std::unique_ptr<IVertexBuffer> vertexBuffer;
    std::unique_ptr<IVertexDeclaration> vertexDeclaration;
};
