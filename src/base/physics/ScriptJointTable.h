#pragma once

#include "base/physics/ScriptJointDescription.h"

#include <cstddef>
#include <map>
#include <vector>

class PhysicsActor;
class PhysicsD6Joint;
class RawTransformGroup;
class ScenegraphPhysicsContext;

// The joints scripts make, by joint index: their creation, limit, frame and drive commands
// queued for the context's apply step, and their removal (at once while the scene is idle,
// else after the running step). Indices start at 1 and are never reused. Main thread only.
class ScriptJointTable {
public:
    struct LimitCommand {
        u32 jointIndex;
        u32 axis; // 0, 1, 2
        f32 low, high;
        bool enabled;
        u32 kind; // 0 rotation, 1 translation
    };
    struct FrameCommand {
        u32 jointIndex;
        u32 actorIndex; // 0 or 1
        u32 frameEntityId;
    };
    struct DriveCommand {
        u32 jointIndex;
        bool angular;
        bool target; // a position or orientation rather than a velocity
        Vector3 vector;
        f32 angle; // radians
    };

    explicit ScriptJointTable(ScenegraphPhysicsContext& context) : context(context) {}

    // Queues the joint of description (world frames) between nodeA and nodeB and returns
    // its index; the joint is made in the next apply step.
    u32 enqueueCreate(RawTransformGroup& nodeA, RawTransformGroup& nodeB,
                      const ScriptJointDescription& description);
    void remove(u32 jointIndex);
    void enqueueLimit(const LimitCommand& command) { limitCommands.push_back(command); }
    void enqueueFrame(const FrameCommand& command) { frameCommands.push_back(command); }
    void enqueueDrive(const DriveCommand& command) { driveCommands.push_back(command); }

    // The apply step's blocks: creations; limits, frames and drives; removals.
    void createQueued();
    void applyCommands();
    void releaseQueued();
    // The actor goes: its joints go first.
    void releaseJointsOf(const PhysicsActor* actor);
    // The context goes: the joints' user data goes with them.
    void releaseAll();

    PhysicsD6Joint* find(u32 jointIndex) const;
    // The index of the joint, or 0.
    u32 indexOf(const PhysicsD6Joint* joint) const;
    const std::vector<ScriptJointDescription>& getCreateCommands() const { return createCommands; }
    size_t getJointCount() const { return joints.size(); }

private:
    void create(const ScriptJointDescription& description);
    void releaseNow(u32 jointIndex);
    void applyLimit(const LimitCommand& command);
    void applyFrame(const FrameCommand& command);
    void applyDrive(const DriveCommand& command);

    ScenegraphPhysicsContext& context;
    u32 nextJointIndex = 0;
    std::map<u32, PhysicsD6Joint*> joints;
    std::multimap<const PhysicsActor*, u32> jointsByActor;
    std::vector<ScriptJointDescription> createCommands;
    std::vector<u32> removeCommands;
    std::vector<LimitCommand> limitCommands;
    std::vector<FrameCommand> frameCommands;
    std::vector<DriveCommand> driveCommands;
};
