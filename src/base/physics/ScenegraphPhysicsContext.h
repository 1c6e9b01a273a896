#pragma once

#include "base/scene/Node.h"
#include "base/util/MathTypes.h"
#include "platform/physics/PhysicsScene.h"
#include "platform/physics/PhysicsWheelShape.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class PhysicsCharacterController;
class PhysicsControllerManager;
class DebugDraw;
class DestructionPieces;
class IActorMoveReport;
class IContactReport;
class IPhysicsEntityReport;
class IRaycastReport;
class IJointBreakReport;
class ITriggerReport;
class PhysicsActor;
class PhysicsJointObject;
class PhysicsMeshCache;
class PhysicsRBObject;
class PhysicsScene;
class PhysicsStats;
class ScriptJointTable;
struct ScriptJointDescription;
class RawTransformGroup;
class RenderPass;

// The one physics world of the running game: owns the scene of the physics layer, turns
// variable frame times into whole fixed steps, carries the rest to the next frame, and
// applies what was queued while the scene simulated. The engine manager creates it on
// first use, steps it once per frame and deletes it at shutdown.
//
// Queued commands name their nodes by entity id: a node deleted before the apply step
// drops its commands instead of leaving them a dangling pointer.
class ScenegraphPhysicsContext : public IPhysicsTriggerCallback,
                                 public IPhysicsContactCallback,
                                 public IPhysicsNotifyCallback,
                                 public Node::DeleteListener {
public:
    // What an actor's user data points to; the owner of the actor deletes it.
    struct PhysicsUserData {
        explicit PhysicsUserData(u32 kind) : type(kind) {}
        virtual ~PhysicsUserData() = default;
        virtual RawTransformGroup* getTransformGroup() const { return nullptr; }
        u32 type;
    };
    // Type 0: actors, shapes and joints built from a scene node.
    struct TransformGroupUserData : PhysicsUserData {
        explicit TransformGroupUserData(RawTransformGroup* group)
            : PhysicsUserData(0), node(group) {}
        RawTransformGroup* getTransformGroup() const override { return node; }
        RawTransformGroup* node;
    };
    // Type 1: script joints.
    struct JointUserData : PhysicsUserData {
        explicit JointUserData(u32 index) : PhysicsUserData(1), jointIndex(index) {}
        u32 jointIndex;
    };
    // Type 2: actors of breakable pieces, which have no node.
    struct ActorMoveReportUserData : PhysicsUserData {
        ActorMoveReportUserData(IActorMoveReport* to, u32 id, u32 value)
            : PhysicsUserData(2), report(to), actorId(id), userValue(value) {}
        IActorMoveReport* report;
        u32 actorId;
        u32 userValue;
    };
    // Type 3: joints between breakable pieces.
    struct JointBreakReportUserData : PhysicsUserData {
        JointBreakReportUserData(IJointBreakReport* to, u32 id)
            : PhysicsUserData(3), report(to), jointId(id) {}
        IJointBreakReport* report;
        u32 jointId;
    };

    struct ForceCommand {
        u32 nodeId;
        Vector3 force;
        Vector3 position;
        bool localPosition; // position in the body's own frame
        bool impulse;
    };
    struct VelocityCommand {
        u32 nodeId;
        Vector3 velocity;
        bool linear; // false: angular
    };
    struct PairCollisionCommand {
        u32 entityIdA;
        u32 entityIdB;
        bool enable;
    };
    // A switch of contact reports for one node, applied after the next fetch.
    struct ContactReportCommand {
        u32 nodeId;
        bool on;
        f32 threshold;
    };

    // Wheel shapes: created, controlled and given tyre functions in the apply step.
    struct WheelCreateCommand {
        u32 nodeId;
        Vector3 position; // in the body's frame
        f32 radius;
        f32 suspensionTravel;
        f32 spring;
        f32 damper;
        f32 targetValue;
        f32 mass;
        u32 collisionMask;
        u32 wheelIndex;
    };
    struct WheelControlCommand {
        u32 nodeId;
        u32 wheelIndex;
        f32 motorTorque;
        f32 brakeTorque;
        f32 steerAngle;
    };
    struct TireFunctionCommand {
        u32 nodeId;
        u32 wheelIndex;
        bool longitudinal; // false: the lateral function
        TireFunctionDesc function;
    };
    // What enqueueCreateWheelShape returns when it queues nothing: never a wheel's index.
    static constexpr u32 NoWheelShape = 0xFFFFFFFFu;
    // A new wheel's brake until the first control reaches it.
    static constexpr f32 NewWheelBrakeTorque = 100000.0f;

    // The contact-report flags a switched-on node gets: start, end, forces and the two
    // threshold events.
    static constexpr u32 ContactReportFlags = 0x386;
    // Bit of the render-pass flag word that turns physics debug drawing on.
    static constexpr u32 RenderPassPhysicsDebug = 0x40;

    explicit ScenegraphPhysicsContext(PhysicsStats* stats = nullptr);
    // A running step is finished before anything is released; the context stops listening
    // to every node it still listens to.
    ~ScenegraphPhysicsContext() override;
    ScenegraphPhysicsContext(const ScenegraphPhysicsContext&) = delete;
    ScenegraphPhysicsContext& operator=(const ScenegraphPhysicsContext&) = delete;

    // The per-frame step; milliseconds of frame time.
    void update(f32 frameMs);
    // Starts a step of ms milliseconds plus the carried remainder, in whole fixed steps.
    void simulate(f32 ms);
    // Waits for a running step and ends it; a failed fetch ends the process.
    void fetchResults();
    // The apply step after every fetch; frameCycle is true only for the frame's own step.
    void applyCommands(bool frameCycle);

    // Queues a force (or, with flag, an impulse at a point in the body's frame). Refused
    // with a message when a value is not finite.
    void enqueueAddForce(RawTransformGroup* node, const Vector3& force, const Vector3& position,
                         bool flag);
    void enqueueVelocity(RawTransformGroup* node, const Vector3& velocity, bool linear);
    void enqueuePairCollision(u32 entityIdA, u32 entityIdB, bool enable);
    void enqueueContactReport(RawTransformGroup* node, bool on, f32 threshold);
    const std::vector<ContactReportCommand>& getContactReportCommands() const {
        return contactReportCommands;
    }
    // A wheel for the node's dynamic body, created in the next apply step; its index, unique
    // over the context's life, or NoWheelShape (with a "Physics: " line) for a node that
    // is no dynamic body, a mass that is not positive and finite, or other values that are
    // not finite. A radius of 0 or less becomes 1.
    u32 enqueueCreateWheelShape(RawTransformGroup* node, const Vector3& position, f32 radius,
                                f32 suspensionTravel, f32 spring, f32 damper, f32 targetValue,
                                f32 mass, u32 collisionMask);
    // Controls and tyre functions for the next apply step; non-finite values are refused.
    void enqueueWheelControl(RawTransformGroup* node, u32 wheelIndex, f32 motorTorque,
                             f32 brakeTorque, f32 steerAngle);
    void enqueueTireFunction(RawTransformGroup* node, u32 wheelIndex, bool longitudinal,
                             const TireFunctionDesc& function);
    // The wheel of that index, or null with a "wheel shape not found" line naming the node.
    PhysicsWheelShape* findWheelShape(const RawTransformGroup* node, u32 wheelIndex) const;
    // The world position of the wheel's centre; out stays as it was without the wheel.
    void getWheelShapePosition(const RawTransformGroup* node, u32 wheelIndex, Vector3& out) const;
    size_t getNbWheelShapes() const { return wheelShapes.size(); }

    // A walker for the node, created in the next apply step; its id (a counter from 0) names
    // it from then on.
    struct ControllerCreateCommand {
        u32 controllerId;
        u32 nodeId;
        f32 radius;
        f32 height;
        f32 stepOffset;
        f32 slopeLimit; // degrees
        f32 skinWidth;
        u32 collisionMask;
        f32 pushFactor;
    };
    u32 enqueueCreateController(RawTransformGroup* node, f32 radius, f32 height, f32 stepOffset,
                                f32 slopeLimit, f32 skinWidth, u32 collisionMask,
                                f32 pushFactor);
    // The walker of that id once created, or null.
    PhysicsCharacterController* findController(u32 id) const;
    // Detaches the walker now; the id is forgotten in the next apply step. A walker still
    // waiting for that step is never created.
    void removeController(u32 id);

    // Syncs before the next step in sequential mode, else after the next fetch.
    void enqueuePoseSync(PhysicsRBObject* object);
    void enqueueJointFrameUpdate(PhysicsJointObject* object);
    // Forgets a queued object that is being destroyed.
    void dropQueued(const PhysicsJointObject* object);

    // Script joints: queued with world frames, made in the next apply step; the index
    // names the joint for the joint commands of getScriptJoints.
    u32 enqueueCreateJoint(RawTransformGroup& nodeA, RawTransformGroup& nodeB,
                           const ScriptJointDescription& description);
    void removeJoint(u32 jointIndex);
    ScriptJointTable& getScriptJoints() { return *scriptJoints; }
    // Joints of joint nodes: built once the subtree being built has its actors.
    void deferJointCreation(PhysicsJointObject* object) { jointsToCreate.push_back(object); }
    void addJointObject(PhysicsJointObject* object) { jointObjects.insert(object); }
    // The object releases its joint: nothing of it stays queued.
    void forgetJointObject(PhysicsJointObject* object);
    // Releases a joint of the scene and its user data, after the running step if any.
    void releaseSceneJoint(PhysicsJoint* joint);
    // The two bodies of a broken joint collide again; breakable pieces' joints go to their
    // shapes, and a broken script joint is told to jointBreakReport, which may ask for its
    // removal.
    bool onJointBreak(f32 breakingImpulse, PhysicsJoint& joint) override;
    // Adds the node's subtree: built at once while the scene is idle, else queued for the
    // next apply step (the node and each transform-group child).
    void addToPhysics(RawTransformGroup* node);
    // Builds the subtree's actors and shapes now; what was built already is skipped.
    void createPhysicsNow(RawTransformGroup* node);
    // Releases the physics objects of the node and of every transform-group descendant.
    void removeFromPhysics(RawTransformGroup* node);
    // The ids of the nodes waiting for that step, in order.
    std::vector<u32> getPendingAdds();
    // Forgets everything queued for the object's node and releases its actor (now while the
    // scene is idle, else after the running step).
    void releasePhysicsObject(PhysicsRBObject* object);
    // Releases the actor and the meshes, height fields and materials only it used (after the
    // running step, after the poses being written back to the nodes, or after the ray cast or
    // overlap whose callbacks are running).
    void releaseActor(PhysicsActor* actor);
    // The object has changed settings for the next apply step.
    void markSettingsChanged(PhysicsRBObject* object) { changedBodies.insert(object); }

    // Rigid-body objects holding an actor of this context; those still alive when the
    // context goes lose their actor with the scene.
    void addBody(PhysicsRBObject* body) { bodies.insert(body); }

    PhysicsMeshCache& getMeshCache() { return *meshCache; }
    // A material of the scene for one shape, released with its actor. When the scene has
    // no room for another, the default material (index 0) with a "Physics: " line.
    u16 createMaterial(f32 restitution, f32 staticFriction, f32 dynamicFriction);

    void onNodeDeleted(Node* node) override;

    // Rays: every shape whose groups share a bit with collisionMask, trigger volumes
    // included, up to maxDistance. All hits are reported nearest first while the report
    // answers true, and their number returned; closestOnly reports the nearest once and
    // returns 1 whatever the answer, or 0. A zero or not finite direction finds nothing.
    u32 raycast(const Vector3& origin, const Vector3& direction, IRaycastReport* report,
                f32 maxDistance, bool closestOnly, u32 collisionMask, bool wantFaceNormal);
    // Every shape of every kind and group whose world bounds meet the sphere or the box
    // (half extents, turned by angles about z, then y, then x); returns their number.
    u32 overlapSphere(const Vector3& center, f32 radius, IPhysicsEntityReport* report);
    u32 overlapBox(const Vector3& center, const Vector3& extents, const Vector3& angles,
                   IPhysicsEntityReport* report);

    // The scene's events, turned into nodes for the listeners.
    void onTrigger(const PhysicsActor::Shape& triggerShape, const PhysicsActor::Shape& otherShape,
                   u32 status) override;
    void onContactNotify(PhysicsContactPair& pair, u32 events) override;

    // The actors and joints of breakable pieces.
    DestructionPieces& getDestructionPieces() { return *destructionPieces; }

    void addTriggerReport(ITriggerReport* report) { triggerReports.push_back(report); }
    void addContactReport(IContactReport* report) { contactReports.push_back(report); }
    const std::vector<ITriggerReport*>& getTriggerReports() const { return triggerReports; }
    const std::vector<IContactReport*>& getContactReports() const { return contactReports; }

    // Script switches.
    void setSimulationEnabled(bool enabled) { simulationEnabled = enabled; }
    // Non-finite values are refused (logged). Extra time beyond MaxExtraTimeMs is dropped
    // when the next update works it off.
    void addExtraTime(f32 ms);
    void setTimeScale(f32 scale);
    static constexpr f32 MaxExtraTimeMs = 60000.0f;
    f32 getPhysicsDt() const { return physicsDtMs; }

    PhysicsScene* getScene() const { return scene; }
    bool isSimulating() const { return simulating; }
    f32 getStepRemainder() const { return stepRemainder; }
    f32 getExtraTime() const { return extraTimeMs; }
    f32 getTimeScale() const { return timeScale; }
    bool isSimulationEnabled() const { return simulationEnabled; }

    // Run the step beside the rendering of the frame (console "parallelRenderingAndPhysics").
    bool overlappedStepping = true;
    // Connect the visual remote debugger after the next apply step (F9).
    bool remoteDebuggerConnectRequested = false;
    DebugDraw* debugDraw = nullptr; // not owned
    // The flag word of the main view's debug drawing, whose bit 0x40 shows the physics
    // lines (null until the renderer sets it).
    const u32* renderPassFlags = nullptr;
    // The main view's pass: its camera's culling body culls the physics lines (null: none).
    const RenderPass* renderPass = nullptr;
    bool staticSceneChanged = false;
    PhysicsStats* getStatsOverlay() const { return statsOverlay; }
    IJointBreakReport* jointBreakReport = nullptr;
    bool isVisualizationOn() const { return visualizationOn; }

private:
    class RaycastReport;
    class PhysicsEntityReport;

    void runCycle(f32 ms, bool frameCycle);
    void switchDebugVisualization(bool frameCycle);
    void drawDebugRenderable();
    void createPendingObjects();
    void writeBackPoses();
    void writeBackNodePose(RawTransformGroup& node, PhysicsActor& actor, const Matrix4& pose);
    void applyForces();
    void applyVelocities();
    void applyPairCollisions();
    void applyContactReports();
    void syncQueuedPoses();
    void applyChangedSettings();
    void releaseQueued();
    class QueryScope;
    void stopListening(RawTransformGroup* node);
    void queueForPhysics(RawTransformGroup* node);
    // Builds the subtree as createPhysicsNow does, leaving out the nodes whose ids are in
    // leftOut.
    void buildNow(RawTransformGroup* node, const std::set<u32>& leftOut);
    void dropPendingAdd(u32 nodeId);
    void releaseActorUserData(PhysicsRBObject& object);
    void removeCompoundChildShapes(const RawTransformGroup* node);
    void dropCommandsOf(u32 nodeId);
    void createQueuedWheels();
    void applyWheelControls();
    void applyTireFunctions();
    void forgetWheelsOf(const PhysicsActor* actor);
    void createQueuedControllers();
    void forgetRemovedControllers();
    void updateControllers();
    void createDeferredJoints();
    void releaseQueuedJoints();

    PhysicsScene* scene = nullptr;
    PhysicsStats* statsOverlay = nullptr;
    bool visualizationOn = false;
    std::vector<PhysicsRBObject*> poseSyncQueue;
    std::vector<PhysicsJointObject*> jointFrameQueue;
    std::unique_ptr<ScriptJointTable> scriptJoints;
    std::vector<PhysicsJointObject*> jointsToCreate;
    std::set<PhysicsJointObject*> jointObjects; // holding a joint of the scene
    std::vector<PhysicsJoint*> jointReleaseQueue;
    std::vector<u32> pendingAdds;     // node ids
    std::recursive_mutex pendingLock; // creating a node may queue more nodes
    // Ids of nodes taken out of physics while adds were waiting: a waiting ancestor's build
    // leaves them out.
    std::set<u32> removedWhilePending;
    std::set<RawTransformGroup*> listenedNodes;
    std::set<PhysicsRBObject*> bodies;
    std::set<PhysicsRBObject*> changedBodies; // with settings for the next apply step
    std::unique_ptr<PhysicsMeshCache> meshCache;
    std::unique_ptr<DestructionPieces> destructionPieces;
    std::vector<PhysicsActor*> actorReleaseQueue;
    // Shapes of compound children deleted during a step: out of the body after it.
    std::vector<std::pair<PhysicsActor*, u32>> shapeRemovalQueue;
    std::vector<ForceCommand> forceCommands;
    std::vector<VelocityCommand> velocityCommands;
    std::vector<PairCollisionCommand> pairCollisionCommands;
    std::vector<ContactReportCommand> contactReportCommands;
    u32 nextWheelShapeIndex = 0;
    std::map<u32, PhysicsWheelShape*> wheelShapes;
    std::multimap<const PhysicsActor*, u32> wheelShapesByActor;
    std::vector<WheelCreateCommand> wheelCreateCommands;
    std::vector<WheelControlCommand> wheelPropsCommands;
    std::vector<TireFunctionCommand> tireFunctionCommands;
    std::unique_ptr<PhysicsControllerManager> controllerManager;
    u32 nextControllerId = 0;
    std::map<u32, std::unique_ptr<PhysicsCharacterController>> controllers;
    std::vector<ControllerCreateCommand> controllerCreateCommands;
    std::vector<u32> controllerRemoveList;
    bool simulating = false;
    bool writingBack = false; // the step's poses are being written to the nodes
    u32 queryDepth = 0;       // ray casts and overlaps reporting, nested ones included
    bool simulationEnabled = true;
    f32 timeScale = 1.0f;
    bool transformsApplied = true;
    f32 fixedTimeStep = 0.016666f;
    u32 maxSubSteps = 12;
    f32 extraTimeMs = 0.0f;
    f32 physicsDtMs = 16.666666f;
    f32 simulatedMs = 16.666666f;
    f32 stepRemainder = 0.0f;
    std::vector<ITriggerReport*> triggerReports;
    std::vector<IContactReport*> contactReports;
};
