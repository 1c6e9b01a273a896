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

enum ShapeType : u32 {
    ShapeConvex,
    ShapeTriangleMesh,
    ShapeHeightField,
};

// The flags of a physics shape (the scene graph's shapes have ShapeFlags of their own).
enum PhysicsShapeFlags : u32 {
    ShapeTriggerOnEnter = 0x1,
    ShapeTriggerOnLeave = 0x2,
    ShapeTriggerOnStay = 0x4,
    ShapeTriggerEnable = 0x7, // any of the three makes the shape a trigger volume
    ShapeVisualization = 0x8,
    ShapeDisableCollision = 0x80,
};

enum ActorPairFlags : u32 {
    ActorPairIgnore = 1,
};

// Contact report flags of an actor; a pair reports what either of its actors asks for.
enum ContactReportFlags : u32 {
    ContactNotifyOnStartTouch = 0x2,
    ContactNotifyOnEndTouch = 0x4,
    ContactNotifyOnTouch = 0x8,
    ContactNotifyForces = 0x80,
    ContactNotifyOnStartTouchForceThreshold = 0x100,
    ContactNotifyOnEndTouchForceThreshold = 0x200,
    ContactNotifyOnTouchForceThreshold = 0x400,
};

// What a ray hit carries; the shape, impact point and distance are always filled.
enum RaycastHintFlags : u32 {
    RaycastShape = 0x1,
    RaycastImpact = 0x2,
    RaycastNormal = 0x4,
    RaycastFaceIndex = 0x8,
    RaycastDistance = 0x10,
    RaycastUV = 0x20,
    RaycastFaceNormal = 0x40,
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

class PhysicsConvexMesh;
class PhysicsTriangleMesh;
class PhysicsHeightField;

// One shape of an actor, in the shape frame given by localPose relative to the actor.
// A convex shape is its cooked mesh, or else the hull of its points; mass comes from mass
// when it is above 0, else from density times volume. Triangle meshes and height fields
// belong to static actors only. A height field sample (row r, column c) lies at
// (r·rowScale, height·heightScale, c·columnScale) in the shape frame; its triangles whose
// material is holeMaterial are holes, the others are solid below the surface. Every shape
// holds a reference on its mesh or height field while its actor lives.
struct ShapeDesc {
    ShapeType type = ShapeConvex;
    std::vector<Vector3> points;
    PhysicsConvexMesh* convexMesh = nullptr;
    PhysicsTriangleMesh* triangleMesh = nullptr;
    PhysicsHeightField* heightField = nullptr;
    f32 heightScale = 1.0f;
    f32 rowScale = 1.0f;
    f32 columnScale = 1.0f;
    u16 materialIndexHighBits = 0; // or'ed onto the 7-bit material indices of the samples
    u16 holeMaterial = 0;
    Matrix4 localPose = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    u16 materialIndex = 0;
    f32 skinWidth = 0.01f;
    f32 density = 1.0f;
    f32 mass = 0.0f;
    u32 groupMask = 0xFFFFFFFFu; // word 0 of the shape's groups mask
    u32 flags = 0;               // PhysicsShapeFlags
    std::string name;
    void* userData = nullptr;
};
using ConvexShapeDesc = ShapeDesc;

// Shapes with trigger flags push nothing; an actor made of them alone is still created.
// A bodyMass above 0 replaces the mass from the shapes, massSpaceInertia (when not zero)
// the principal moments.
struct PhysicsActorDesc {
    ActorKind kind = ActorDynamic;
    Matrix4 globalPose = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    std::vector<ShapeDesc> shapes;
    f32 bodyMass = 0.0f;
    Vector3 massSpaceInertia = {0.0f, 0.0f, 0.0f};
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

// A byte stream that cooking writes and mesh creation reads, in native byte order.
class IPhysicsStream {
public:
    virtual ~IPhysicsStream() = default;
    virtual u8 readByte() const = 0;
    virtual u16 readWord() const = 0;
    virtual u32 readDword() const = 0;
    virtual f32 readFloat() const = 0;
    virtual f64 readDouble() const = 0;
    virtual void readBuffer(void* buffer, u32 size) const = 0;
    virtual IPhysicsStream& storeByte(u8 value) = 0;
    virtual IPhysicsStream& storeWord(u16 value) = 0;
    virtual IPhysicsStream& storeDword(u32 value) = 0;
    virtual IPhysicsStream& storeFloat(f32 value) = 0;
    virtual IPhysicsStream& storeDouble(f64 value) = 0;
    virtual IPhysicsStream& storeBuffer(const void* buffer, u32 size) = 0;
};

enum MeshFlags : u32 {
    MeshFlipNormals = 0x1,
    Mesh16BitIndices = 0x2,
};

// A triangle mesh to cook: numVertices points and numTriangles index triples, each with
// its stride in bytes.
struct TriangleMeshDesc {
    u32 numVertices = 0;
    u32 numTriangles = 0;
    u32 pointStrideBytes = 12;
    u32 triangleStrideBytes = 12;
    const void* points = nullptr;
    const void* triangles = nullptr;
    u32 flags = 0; // MeshFlags
    f32 convexEdgeThreshold = 0.001f;
};

enum ConvexFlags : u32 {
    ConvexComputeConvex = 0x4,
    ConvexUseUncompressedNormals = 0x20,
};

// A convex mesh to cook from the hull of its points.
struct ConvexMeshDesc {
    u32 numVertices = 0;
    u32 pointStrideBytes = 12;
    const void* points = nullptr;
    u32 flags = ConvexComputeConvex;
};

// A height field sample: bits 0–15 the signed height, 16–22 the material of the cell's
// first triangle, 23 the tessellation flag, 24–30 the material of its second triangle.
// With the flag set the cell (r, c)–(r + 1, c + 1) is split along the diagonal from
// (r, c) to (r + 1, c + 1); clear, along the one from (r + 1, c) to (r, c + 1).
struct HeightFieldDesc {
    u32 numRows = 0;
    u32 numColumns = 0;
    const void* samples = nullptr; // numRows · numColumns records, row r at r·numColumns
    u32 sampleStride = 4;
    f32 thickness = -1.0f; // below 0 the field is solid below its surface
    f32 convexEdgeThreshold = 0.0f;
    u32 flags = 0;
};

inline u32 makeHeightFieldSample(i16 height, u8 material0, bool tessellation, u8 material1) {
    return static_cast<u16>(height) | static_cast<u32>(material0 & 0x7F) << 16 |
           static_cast<u32>(tessellation ? 1 : 0) << 23 | static_cast<u32>(material1 & 0x7F) << 24;
}
