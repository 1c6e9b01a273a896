#pragma once

// The calls that a script-call sequence is made of: each op is one script call (or a few
// that belong together) written as Lua code with argument places, or a step of the main
// loop. A place "@k" takes one argument of kind k:
//   n  a scene node            s  a stream           o  an overlay        h  a herd
//   j  a script joint          c  a character controller                  l  a listener
//   a  an object of any kind   x  a number           b  a flag            t  a body type
//   m  a name of the yard's nodes (ScriptCallSequence.h)
//   f  the name of a callback (ScriptCallCallbacks: callbacks that delete nodes or take them
//      out of physics: their own, its ancestors, the others of their batch or a noted one)
//   k  a table object (an IKChain or a JointConstructor, in whatever metatable)
// Objects come from the sequence's pools (what the scene held and what earlier calls made,
// deleted ones staying in), numbers from a table of plain and boundary values; any place may
// get a hostile value instead (a never-made id, a value that is no number, a number beyond
// the conversions). An op whose result kind is a pool kind adds the id it gives back there.
// New ops go at the end: an op byte below the count of the ops before them keeps its op.

#include <cstddef>
#include <string_view>

struct ScriptCallOp {
    const char* name;
    char result; // the pool the call's result joins, or '-'
    const char* code;
};

// Steps of the main loop rather than calls (their code is empty).
// Idle fetches the running step and starts no other (simulatePhysics(false), then a frame):
// calls after it run while the scene is not stepping, as an init function's do.
enum class ScriptCallStep { None, Frame, Frames, LinesOn, LinesOff, Idle };

inline constexpr ScriptCallOp ScriptCallOps[] = {
    // Nodes: made, copied, deleted, linked, found.
    {"createGroup", 'n', "local g = createTransformGroup('seqGroup') link(@n, g) return g"},
    {"createLoose", 'n', "return createTransformGroup('seqLoose')"},
    {"createCamera", 'n', "local c = createCamera('seqCamera', @x, @x, @x) link(@n, c) return c"},
    {"clone", 'n', "return clone(@n, @b, @b, false)"},
    {"loadYard", 'n',
     "local y = loadY3DFile('maps/physicsYard/physicsYard.y3d', @b) link(@n, y) "
     "setTranslation(y, @x, 0, 0) return y"},
    {"childAt", 'n', "return getChildAt(@n, @x)"},
    {"child", 'n', "return getChild(@n, @m)"},
    {"parent", 'n', "return getParent(@n)"},
    {"delete", '-', "delete(@a)"},
    {"deleteNode", '-', "delete(@n)"},
    {"link", '-', "link(@n, @n)"},
    {"linkAt", '-', "link(@n, @n, @x)"},
    {"unlink", '-', "unlink(@n)"},
    {"setCamera", '-', "setCamera(@n)"},
    // Transforms.
    {"setTranslation", '-', "setTranslation(@n, @x, @x, @x)"},
    {"setRotation", '-', "setRotation(@n, @x, @x, @x)"},
    {"setQuaternion", '-', "setQuaternion(@n, @x, @x, @x, @x)"},
    {"setScale", '-', "setScale(@n, @x, @x, @x)"},
    {"setDirection", '-', "setDirection(@n, @x, @x, @x, @x, @x, @x)"},
    {"rotateAbout", '-', "rotateAboutLocalAxis(@n, @x, @x, @x, @x)"},
    {"setVisibility", '-', "setVisibility(@n, @b)"},
    // Bodies.
    {"addToPhysics", '-', "addToPhysics(@n)"},
    {"removeFromPhysics", '-', "removeFromPhysics(@n)"},
    {"setBodyType", '-', "setRigidBodyType(@n, @t)"},
    {"throw", '-', "setRigidBodyType(@n, 'Dynamic') setLinearVelocity(@n, 0, -10, 0)"},
    {"setVelocity", '-', "setLinearVelocity(@n, @x, @x, @x)"},
    {"setSpin", '-', "setAngularVelocity(@n, @x, @x, @x)"},
    {"addForce", '-', "addForce(@n, @x, @x, @x, @x, @x, @x, @b)"},
    {"addImpulse", '-', "addImpulse(@n, @x, @x, @x, @x, @x, @x, @b)"},
    {"setMass", '-', "setMass(@n, @x)"},
    {"setCenterOfMass", '-', "setCenterOfMass(@n, @x, @x, @x)"},
    {"setCollisionMask", '-', "setCollisionMask(@n, @x)"},
    {"setSolverIterations", '-', "setSolverIterationCount(@n, @x)"},
    {"setPairCollision", '-', "setPairCollision(@n, @n, @b)"},
    {"addTrigger", '-', "addTrigger(@n, 'seqTrigger')"},
    {"removeTrigger", '-', "removeTrigger(@n)"},
    {"addContactReport", '-', "addContactReport(@n, @x, 'seqContact')"},
    {"removeContactReport", '-', "removeContactReport(@n)"},
    {"raycast", '-', "raycastClosest(@x, @x, @x, @x, @x, @x, 'seqRay', @x)"},
    {"raycastAll", '-', "raycastAll(@x, 10, @x, 0, -1, 0, 'seqRay', @x)"},
    {"overlapSphere", '-', "overlapSphere(@x, @x, @x, @x, 'seqRay')"},
    {"simulate", '-', "simulatePhysics(@b)"},
    {"extraUpdate", '-', "extraUpdatePhysics(@x)"},
    {"timeScale", '-', "simulatePhysicsTimeScale(@x)"},
    // Script joints, through the sequence's joint constructor.
    {"newJoint", '-', "seqJoint = JointConstructor:new()"},
    {"jointActors", '-', "seqJoint:setActors(@n, @n)"},
    {"jointTransforms", '-', "seqJoint:setJointTransforms(@n, @n)"},
    {"jointBreakable", '-', "seqJoint:setBreakable(@x, @x)"},
    {"jointRotationLimit", '-', "seqJoint:setRotationLimit(@x, @x, @x)"},
    {"jointTranslationLimit", '-', "seqJoint:setTranslationLimit(@x, @b, @x, @x)"},
    {"jointDrive", '-', "seqJoint:setAngularDriveVelocity(@x, @x, @x)"},
    {"finalizeJoint", 'j', "return seqJoint:finalize()"},
    {"removeJoint", '-', "removeJoint(@j)"},
    {"setJointRotationLimit", '-', "setJointRotationLimit(@j, @x, @b, @x, @x)"},
    {"setJointTranslationLimit", '-', "setJointTranslationLimit(@j, @x, @b, @x, @x)"},
    {"setJointFrame", '-', "setJointFrame(@j, @x, @n)"},
    {"setJointDrive", '-', "setJointDrive(@j, @b, @b, @x, @x, @x, @x)"},
    // Character controllers.
    {"createController", 'c', "return createCCT(@n, @x, @x, @x, @x, @x, @x, @x)"},
    {"moveController", '-', "moveCCT(@c, @x, @x, @x, @x)"},
    {"placeController", '-', "setCCTPosition(@c, @x, @x, @x)"},
    {"controllerFlags", '-', "getCCTCollisionFlags(@c)"},
    {"removeController", '-', "removeCCT(@c)"},
    // Herds.
    {"createHerd", 'h',
     "return createAnimalHusbandry('seqHerd', @n, 'data/animals/sheep/husbandry.xml', @x, @b)"},
    {"addAnimals", '-', "addAnimalEntities(@h, @x, @x)"},
    {"removeAnimals", '-', "removeAnimalEntities(@h, @x, @x)"},
    {"addFeedingPlace", '-', "addFeedingPlace(@h, @n, @x)"},
    {"reportThreat", '-', "reportAnimalThreat(@h, @x, @x, @x, @x, @x)"},
    {"setDaytime", '-', "setAnimalDaytime(@h, @x)"},
    // Timers and listeners.
    {"addTimer", 'l', "return addTimer(@x, 'seqTick')"},
    {"removeTimer", '-', "removeTimer(@l)"},
    {"setTimerTime", '-', "setTimerTime(@l, @x)"},
    {"addDeleteListener", 'l', "return addDeleteListener(@n, 'seqDeleted')"},
    {"removeDeleteListener", '-', "removeDeleteListener(@n, @l)"},
    // Streams.
    {"createStream", 's', "return createStream()"},
    {"writeInt", '-', "streamWriteInt32(@s, @x)"},
    {"writeBits", '-', "streamWriteUIntN(@s, @x, @x)"},
    {"writeString", '-', "streamWriteString(@s, 'sequence')"},
    {"writeStream", '-', "streamWriteStream(@s, @s, @x, @b)"},
    {"readInt", '-', "streamReadInt32(@s)"},
    {"readBits", '-', "streamReadUIntN(@s, @x)"},
    {"readString", '-', "streamReadString(@s)"},
    {"setReadOffset", '-', "streamSetReadOffset(@s, @x)"},
    {"setWriteOffset", '-', "streamSetWriteOffset(@s, @x)"},
    // Overlays.
    {"createImageOverlay", 'o', "return createImageOverlay('data/overlays/logo.png')"},
    {"createStateOverlay", 'o', "return createFoliageStateOverlay('seqStates', @x, @x)"},
    {"renderOverlay", '-', "renderOverlay(@o, @x, @x, @x, @x)"},
    {"overlayColor", '-', "setOverlayColor(@o, @x, @x, @x, @x)"},
    {"overlayUVs", '-', "setOverlayUVs(@o, @x, @x, @x, @x, @x, @x, @x, @x)"},
    {"overlayRotation", '-', "setOverlayRotation(@o, @x, @x, @x)"},
    // Steps of the main loop.
    {"frame", '-', ""},
    {"frames", '-', ""},
    {"linesOn", '-', ""},
    {"linesOff", '-', ""},
    // Callbacks that delete what they are handed, their ancestors or the rest of their batch,
    // while the scene steps or idles.
    {"idle", '-', ""},
    {"note", '-', "seqNoted = @n"},
    {"raycastDownCalling", '-', "raycastAll(@x, 20, @x, 0, -1, 0, @f, 40)"},
    {"raycastAcrossCalling", '-', "raycastAll(-30, @x, @x, 1, 0, 0, @f, 60)"},
    {"raycastClosestCalling", '-', "raycastClosest(@x, 20, @x, 0, -1, 0, @f, 40)"},
    {"overlapSphereCalling", '-', "overlapSphere(@x, @x, @x, @x, @f)"},
    {"overlapBoxCalling", '-', "overlapBox(@x, @x, @x, @x, @x, @x, 30, @x, 30, @f)"},
    {"addTriggerCalling", '-', "addTrigger(@n, @f)"},
    {"addContactReportCalling", '-', "addContactReport(@n, @x, @f)"},
    {"addDeleteListenerCalling", 'l',
     "local n, f = @n, @f return addDeleteListener(n, f, seqTarget(f, n))"},
    {"addTimerCalling", 'l', "local f = @f return addTimer(@x, f, seqTarget(f, @n))"},
    {"loadYardQueried", 'n',
     "local y = loadY3DFile('maps/physicsYard/physicsYard.y3d', true) link(@n, y) "
     "raycastAll(0.6, 20, 0.6, 0, -1, 0, @f, 40) return y"},
    // Table objects: made, dressed in the other class's metatable, their cache overwritten.
    {"newIKChain", 'k', "return seqKeep(IKChain:new(@x))"},
    {"newJointConstructor", 'k', "return seqKeep(JointConstructor:new())"},
    {"swapMetatable", '-', "seqDress(@k, @k)"},
    {"overwriteCache", 'k', "return seqOverwriteCache(@k, @x)"},
    {"dropObject", '-', "seqDrop(@k)"},
    {"objectActors", '-', "JointConstructor.setActors(@k, @n, @n)"},
    {"objectTransforms", '-', "JointConstructor.setJointTransforms(@k, @n, @n)"},
    {"objectBreakable", '-', "JointConstructor.setBreakable(@k, @x, @x)"},
    {"objectFinalize", 'j', "return JointConstructor.finalize(@k)"},
    {"objectJointGroup", '-',
     "IKChain.setJointTransformGroup(@k, @x, @n, @x, @x, @x, @x, @x, @x, @x)"},
    {"objectSolve", '-', "IKChain.solve(@k, @x, @x, @x, @x, @x)"},
    {"objectMethod", '-', "seqCallMethod(@k, @x, @n)"},
};

inline constexpr size_t ScriptCallOpCount = sizeof(ScriptCallOps) / sizeof(ScriptCallOps[0]);

inline ScriptCallStep stepOf(const ScriptCallOp& op) {
    const std::string_view name = op.name;
    if (name == "frame") return ScriptCallStep::Frame;
    if (name == "frames") return ScriptCallStep::Frames;
    if (name == "linesOn") return ScriptCallStep::LinesOn;
    if (name == "linesOff") return ScriptCallStep::LinesOff;
    if (name == "idle") return ScriptCallStep::Idle;
    return ScriptCallStep::None;
}

// The op's index by name, ScriptCallOpCount when there is none.
inline size_t findScriptCallOp(std::string_view name) {
    for (size_t i = 0; i < ScriptCallOpCount; ++i)
        if (name == ScriptCallOps[i].name) return i;
    return ScriptCallOpCount;
}
