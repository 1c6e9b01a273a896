#pragma once

#include "platform/physics/PhysicsSceneStatistics.h"
#include "platform/physics/PhysicsTypes.h"

#include <LinearMath/btTransform.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

class btCollisionObject;
class btCollisionShape;
class btCompoundShape;
class btConvexHullShape;
class btDefaultMotionState;
class btRigidBody;
class PhysicsConvexMesh;
class PhysicsHeightField;
class PhysicsScene;
class PhysicsTriangleMesh;
struct ConvexHullMesh;
struct ConvexMassProperties;

// One actor of a PhysicsScene: a static, dynamic or kinematic rigid body made of shapes
// (convex hulls; triangle meshes and height fields on static actors). Its frame (the pose
// callers see) is not Bullet's body frame, which sits in the centre of mass along the
// principal axes of inertia; every pose and force point is converted between the two.
// Trigger shapes are objects of their own that follow the actor and push nothing.
// Non-finite input is refused with a "Physics: " line.
class PhysicsActor {
public:
    struct Shape {
        PhysicsActor* actor;
        u32 index; // in the actor's shapes
        ShapeType type;
        std::unique_ptr<btCollisionShape> own; // a hull or height field, in the shape frame
        btCollisionShape* collision;           // what Bullet collides, in the shape frame
        PhysicsConvexMesh* convexMesh;
        PhysicsTriangleMesh* triangleMesh;
        PhysicsHeightField* heightField;
        Matrix4 localPose;
        u16 materialIndex;
        f32 skinWidth;
        u32 groupMask;
        u32 flags;
        std::string name;
        void* userData;
        f64 volume;
        f64 mass;
        Vector3 centerOfMass; // in the actor frame
        f64 inertia[3][3];    // about centerOfMass, in the actor frame's axes
        std::unique_ptr<btCollisionObject> trigger;
        // A convex hull's face planes (normal, offset) in the shape frame, as Bullet's face
        // data holds them: a ray reads them here, beside the shape, without walking the hull.
        std::vector<std::array<f32, 4>> facePlanes;
        // Taken out of collision, triggers and queries; it keeps its index.
        bool removed = false;

        bool isTrigger() const { return (flags & ShapeTriggerEnable) != 0; }
        // The material of a contact or hit on the shape; part is the triangle for height fields.
        u16 getMaterial(u32 part) const;
    };

    PhysicsActor(PhysicsScene& scene, const PhysicsActorDesc& desc);
    ~PhysicsActor();
    PhysicsActor(const PhysicsActor&) = delete;
    PhysicsActor& operator=(const PhysicsActor&) = delete;

    // False without any shape; the scene then drops the actor.
    bool isValid() const { return body != nullptr; }

    void getGlobalPose(Matrix4& out) const;
    void setGlobalPose(const Matrix4& pose);
    // Kinematic bodies only: reach the pose at the end of the next simulated time that holds
    // a step, moving through the sub-steps so that what they touch is carried along, and
    // stand there.
    void moveGlobalPose(const Matrix4& pose);

    Vector3 getLinearVelocity() const;
    Vector3 getAngularVelocity() const;
    void setLinearVelocity(const Vector3& velocity);
    void setAngularVelocity(const Vector3& velocity);
    // Dynamic bodies only. A force acts during the next fixed step, an impulse at once.
    void addForceAtPos(const Vector3& force, const Vector3& position, ForceMode mode, bool wake);
    void addForceAtLocalPos(const Vector3& force, const Vector3& localPosition, ForceMode mode,
                            bool wake);
    void wakeUp(f32 wakeCounter);
    bool isSleeping() const;

    void setLinearDamping(f32 damping);
    void setAngularDamping(f32 damping);
    f32 getLinearDamping() const { return linearDamping; }
    f32 getAngularDamping() const { return angularDamping; }
    // The solver's range: a count beyond it would stall every step of the scene.
    static constexpr u32 MinSolverIterations = 1, MaxSolverIterations = 255;
    void setSolverIterationCount(u32 count);
    u32 getSolverIterationCount() const { return solverIterationCount; }

    bool isDynamic() const { return kind != ActorStatic; }
    bool isKinematic() const { return kind == ActorKinematic; }
    void setKinematic(bool on);
    void setCollisionDisabled(bool off) { collisionDisabled = off; }
    bool isCollisionDisabled() const { return collisionDisabled; }

    f32 getMass() const;
    // The centre of mass in the actor frame.
    Vector3 getCMassLocalPosition() const;
    // Moves the centre of mass to a point of the actor frame; the inertia stays.
    void setCMassOffsetLocalPosition(const Vector3& position);
    // Density above 0 replaces the shapes' own; totalMass above 0 scales to that mass.
    void updateMassFromShapes(f32 density, f32 totalMass);

    void setContactReportFlags(u32 flags) { contactReportFlags = flags; }
    u32 getContactReportFlags() const { return contactReportFlags; }
    void setContactReportThreshold(f32 threshold) { contactReportThreshold = threshold; }
    f32 getContactReportThreshold() const { return contactReportThreshold; }

    const std::string& getName() const { return name; }
    void setName(const std::string& text) { name = text; }
    void* userData;

    const std::vector<Shape>& getShapes() const { return shapes; }
    u32 getNbShapes() const { return static_cast<u32>(shapes.size()); }
    // The group mask takes effect at the next contact or query; trigger flags move the
    // shape between the body and a trigger object of its own.
    void setShapeGroupMask(u32 shape, u32 mask);
    void setShapeFlags(u32 shape, u32 flags);
    void setShapeSkinWidth(u32 shape, f32 width);
    void setShapeMaterial(u32 shape, u16 material);
    void setShapeName(u32 shape, const std::string& text);
    void setShapeUserData(u32 shape, void* data);
    // Takes the shape out of the body, its mass and the world for good.
    void removeShape(u32 shape);
    // The shape's pose in the world.
    btTransform getShapeWorldTransform(u32 shape) const;
    // The shape a compound child of the body stands for (−1: the body's lone shape).
    u32 getShapeOfChild(int child) const;
    btRigidBody* getBody() const { return body.get(); }
    // The centre of mass and principal axes in the actor frame (Bullet's body frame).
    const btTransform& getMassFrame() const { return massFrame; }

    void enterWorld();
    void leaveWorld();

    // Called by the scene around its fixed steps.
    void beginSubStep(u32 index, u32 count);
    void endSimulate(u32 stepCount);
    void recordStepVelocity();
    void recordStepStart();
    void syncTriggers();
    // Freezes a dynamic body whose step left it with a pose or velocity that is not finite
    // at the pose recorded at the step's start; true when it did.
    bool stopIfNotFinite();
    bool leftBounds(const Vector3& low, const Vector3& high);
    Vector3 stepLinearVelocity = {0.0f, 0.0f, 0.0f};
    Vector3 stepAngularVelocity = {0.0f, 0.0f, 0.0f};

private:
    bool addShape(const ShapeDesc& desc);
    bool addConvexShape(const ShapeDesc& desc, Shape& shape);
    void setConvexHull(Shape& shape, const ConvexHullMesh& hull,
                       const ConvexMassProperties& properties, const ShapeDesc& desc);
    bool addConcaveShape(const ShapeDesc& desc, Shape& shape);
    void makeTrigger(Shape& shape);
    void rebuildCollision();
    void applyMass(const std::vector<f64>& masses);
    void placeShapes();
    bool isForceTarget() const;
    void setKinematicState(bool on);

    PhysicsScene& scene;
    ActorKind kind;
    std::vector<Shape> shapes;
    std::vector<u32> solidShapes; // the shapes the body collides with, by compound child
    std::unique_ptr<btCompoundShape> compound;    // two solid shapes or more
    std::unique_ptr<btConvexHullShape> bodyHull;  // a lone convex shape, in the body frame
    std::unique_ptr<btCollisionShape> emptyShape; // no solid shape at all
    f32 massOverride;
    Vector3 inertiaOverride;
    std::unique_ptr<btDefaultMotionState> motionState;
    std::unique_ptr<btRigidBody> body;
    btTransform massFrame; // centre of mass and principal axes in the actor frame
    f32 linearDamping;
    f32 angularDamping;
    u32 solverIterationCount;
    bool collisionDisabled = false;
    bool frozen = false;
    btTransform stepStartPose = btTransform::getIdentity();
    u32 contactReportFlags = 0;
    f32 contactReportThreshold = 0.0f;
    std::string name;
    PhysicsActorCounts counted; // what the actor added to the scene's statistics
    bool moving = false;
    btTransform moveStart;
    btTransform moveTarget;
};
