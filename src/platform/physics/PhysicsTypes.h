#pragma once

#include "base/util/MathTypes.h"

#include <string>
#include <vector>

// The records and interfaces of the physics layer. The engine sees only this layer; Bullet
// carries it underneath.

class PhysicsActor;

// Receives the layer's messages; the codes follow the engine's error table (1 invalid
// parameter, 2 invalid operation, 3 out of memory, 205 info, 206 warning).
class IPhysicsOutputStream {
public:
    virtual ~IPhysicsOutputStream() = default;
    virtual void reportError(u32 code, const char* message, const char* file, i32 line) = 0;
    virtual u32 reportAssertViolation(const char* message, const char* file, i32 line) = 0;
    virtual void print(const char* message) = 0;
};

enum PhysicsErrorCode : u32 {
    PhysicsErrorInvalidParameter = 1,
    PhysicsErrorInvalidOperation = 2,
    PhysicsErrorOutOfMemory = 3,
    PhysicsErrorDebugInfo = 205,
    PhysicsErrorDebugWarning = 206,
};

// Every block the layer's simulation allocates goes through it while an SDK that was
// given one is alive. Null from malloc means out of memory.
class IPhysicsAllocator {
public:
    virtual ~IPhysicsAllocator() = default;
    virtual void* malloc(size_t size) = 0;
    virtual void* realloc(void* memory, size_t size) = 0;
    virtual void free(void* memory) = 0;
};

enum PhysicsParameter : u32 {
    PhysicsParameterSkinWidth = 1,
    PhysicsParameterVisualizationScale = 9,
    PhysicsParameterVisualizeJointLocalAxes = 27,
    PhysicsParameterVisualizeJointLimits = 29,
    PhysicsParameterVisualizeCollisionShapes = 39,
    PhysicsParameterCount = 40,
};

enum ForceMode : u32 {
    ForceModeForce = 0,
    ForceModeImpulse = 1,
};

enum ActorKind : u32 {
    ActorStatic,
    ActorDynamic,
    ActorKinematic,
};

enum PhysicsShapeFlags : u32 {
    ShapeTriggerOnEnter = 0x1,
    ShapeTriggerOnLeave = 0x2,
    ShapeTriggerOnStay = 0x4,
    ShapeDisableCollision = 0x80,
};

enum ActorPairFlags : u32 {
    ActorPairIgnore = 1,
};

struct PhysicsSceneDesc {
    Vector3 gravity = {0.0f, -9.81f, 0.0f};
    Vector3 boundsMin = {-3000.0f, -50.0f, -3000.0f};
    Vector3 boundsMax = {3000.0f, 3000.0f, 3000.0f};
    f32 fixedTimeStep = 0.016666f;
    u32 maxSubSteps = 12;
};

// Friction and restitution of two touching shapes combine by their average; static
// friction holds contacts at rest, dynamic friction acts on sliding ones.
struct PhysicsMaterialDesc {
    f32 staticFriction = 0.5f;
    f32 dynamicFriction = 0.5f;
    f32 restitution = 0.0f;
};

// A convex shape: the hull of its points, in the shape frame given by localPose relative to
// the actor. Mass comes from mass when it is above 0, else from density times volume.
struct ConvexShapeDesc {
    std::vector<Vector3> points;
    Matrix4 localPose = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    u16 materialIndex = 0;
    f32 skinWidth = 0.01f;
    f32 density = 1.0f;
    f32 mass = 0.0f;
    u32 groupMask = 0xFFFFFFFFu; // word 0 of the shape's groups mask
    u32 flags = 0;               // PhysicsShapeFlags
    void* userData = nullptr;
};

struct PhysicsActorDesc {
    ActorKind kind = ActorDynamic;
    Matrix4 globalPose = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    std::vector<ConvexShapeDesc> shapes;
    f32 linearDamping = 0.0f; // v(t) = v0·e^(−d·t)
    f32 angularDamping = 0.05f;
    u32 solverIterationCount = 4;
    std::string name;
    void* userData = nullptr;
};

// A moved actor of the last fetch and its pose (the actor frame, not the centre of mass).
struct ActiveTransform {
    PhysicsActor* actor;
    void* userData;
    Matrix4 pose;
};
