// The "Scene" section of a Y3D file: the scene root, the attributes common to every node
// element with the physics bodies and joints they describe, "TransformGroup" with its LOD
// variant, and the end of every node element.

#include "base/physics/PhysicsRBObject.h"
#include "base/scene/BkShape.h"
#include "base/scene/LODTransformGroup.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr f32 SinglePrecisionPi = 3.1415927f;

// A setting read as a float: its attribute, its field and its change bit.
template <typename Object>
struct FloatSetting {
    // Matches the attribute exactly as it is written in the file; readFloats looks it up by this
    // text.
    const char* name;
    f32 Object::*field;
    u32 changeBit;
};
using RigidBodyFloat = FloatSetting<PhysicsRBObject>;
using JointFloat = FloatSetting<PhysicsJointObject>;

// The two frictions share one change bit, as do the two dampings, so reading either marks the
// pair. Density has 0: its field is filled, but no change is recorded.
constexpr RigidBodyFloat rigidBodyFloats[] = {
    {"restitution", &PhysicsRBObject::restitution, PhysicsRBChangeRestitution},
    {"staticFriction", &PhysicsRBObject::staticFriction, PhysicsRBChangeFriction},
    {"dynamicFriction", &PhysicsRBObject::dynamicFriction, PhysicsRBChangeFriction},
    {"linearDamping", &PhysicsRBObject::linearDamping, PhysicsRBChangeDamping},
    {"angularDamping", &PhysicsRBObject::angularDamping, PhysicsRBChangeDamping},
    {"skinWidth", &PhysicsRBObject::skinWidth, PhysicsRBChangeSkinWidth},
    {"density", &PhysicsRBObject::density, 0},
};

// The bit is raised in both the joint's flags and its changedSettings by readFlag, so it must have
// its meaning in both.
struct JointFlag {
    const char* name;
    u32 bit;
};
constexpr JointFlag jointFlags[] = {
    {"projection", PhysicsJointProjection}, {"xAxisDrive", PhysicsJointXAxisDrive},
    {"yAxisDrive", PhysicsJointYAxisDrive}, {"zAxisDrive", PhysicsJointZAxisDrive},
    {"drivePos", PhysicsJointDrivePosition},
};

constexpr JointFloat jointDriveFloats[] = {
    {"projDistance", &PhysicsJointObject::projectionDistance,
     PhysicsJointChangeProjectionDistance},
    {"projAngle", &PhysicsJointObject::projectionAngle, PhysicsJointChangeProjectionAngle},
    {"driveForceLimit", &PhysicsJointObject::driveForceLimit, PhysicsJointChangeDriveForceLimit},
    {"driveSpring", &PhysicsJointObject::driveSpring, PhysicsJointChangeDriveSpring},
    {"driveDamping", &PhysicsJointObject::driveDamping, PhysicsJointChangeDriveDamping},
};
// Both limits raise the same bit, so giving one of them marks the pair as changed.
constexpr JointFloat jointBreakFloats[] = {
    {"jointBreakForce", &PhysicsJointObject::breakForce, PhysicsJointChangeBreakLimits},
    {"jointBreakTorque", &PhysicsJointObject::breakTorque, PhysicsJointChangeBreakLimits},
};

// One limit attribute of an axis: its name prefix, the value it sets, the limit-set flag
// it raises and its two change bits.
struct AxisLimit {
    const char* prefix;
    f32 PhysicsJointObject::AxisLimits::*value;
    bool PhysicsJointObject::AxisLimits::*limitSet;
    u32 changeBits;
};
// Four rows combined with three axis letters cover twelve attributes. A minimum and its maximum
// raise the same limit-set flag, so giving one side alone is enough to set it.
constexpr AxisLimit axisLimits[] = {
    {"rotMin", &PhysicsJointObject::AxisLimits::minRotation,
     &PhysicsJointObject::AxisLimits::rotationLimitSet,
     PhysicsJointChangeMinRotation | PhysicsJointChangeRotationLimits},
    {"rotMax", &PhysicsJointObject::AxisLimits::maxRotation,
     &PhysicsJointObject::AxisLimits::rotationLimitSet,
     PhysicsJointChangeMaxRotation | PhysicsJointChangeRotationLimits},
    {"transMin", &PhysicsJointObject::AxisLimits::minTranslation,
     &PhysicsJointObject::AxisLimits::translationLimitSet,
     PhysicsJointChangeMinTranslation | PhysicsJointChangeTranslationLimits},
    {"transMax", &PhysicsJointObject::AxisLimits::maxTranslation,
     &PhysicsJointObject::AxisLimits::translationLimitSet,
     PhysicsJointChangeMaxTranslation | PhysicsJointChangeTranslationLimits},
};
// The letters must stay in the order of the joint's axes array, since one index selects both.
constexpr char AxisNames[] = "XYZ";

// Present and not "false".
bool isSetUnlessFalse(const char** attributes, const char* name) {
    bool value = false;
    return readFalseFlagAttribute(attributes, name, value) && value;
}

bool isTrue(const char** attributes, const char* name) {
    bool value = false;
    return readTrueFlagAttribute(attributes, name, value) && value;
}

// The body-type and compound bits that the attributes ask for; 0 for no body.
u32 readBodyBits(const char** attributes, bool forceCompound) {
    // The body types exclude one another and the first match wins: an element with both static and
    // dynamic set becomes static.
    constexpr u32 Body = PhysicsObjectRigidBody;
    u32 bits = 0;
    if (isTrue(attributes, "static"))
        bits = Body | PhysicsObjectStatic;
    else if (isSetUnlessFalse(attributes, "dynamic"))
        bits = Body | PhysicsObjectDynamic;
    else if (isSetUnlessFalse(attributes, "kinematic"))
        bits = Body | PhysicsObjectKinematic;
    // Compound wins over compoundChild. It is laid over the type chosen above without adding Body,
    // whereas compoundChild adds Body itself and so gives a body even when no type was named.
    if (isSetUnlessFalse(attributes, "compound") || forceCompound)
        bits |= PhysicsObjectCompound;
    else if (isTrue(attributes, "compoundChild"))
        bits |= Body | PhysicsObjectCompoundChild;
    return bits;
}

// Sets flag and change bit when the attribute is present and says so.
void readFlag(PhysicsObject& object, const char** attributes, const char* name, u32 bit,
              bool (*read)(const char**, const char*, bool&)) {
    // An attribute that is absent or says off leaves the object's flag as it was; nothing is
    // cleared here. The read parameter decides which texts count as on.
    bool on = false;
    if (read(attributes, name, on) && on) {
        object.flags |= bit;
        object.changedSettings |= bit;
    }
}

template <typename Object>
void readFloats(Object& object, const char** attributes,
                std::span<const FloatSetting<Object>> fields) {
    // Values go straight into the object's fields, and the change bit is raised just for
    // attributes that were read, so settings the file does not mention are not reported as
    // changed.
    for (const FloatSetting<Object>& field : fields) {
        if (readFloatAttribute(attributes, field.name, object.*field.field))
            object.changedSettings |= field.changeBit;
    }
}

void readAxisLimits(PhysicsJointObject& joint, const char** attributes) {
    for (u32 axis = 0; axis < 3; ++axis) {
        for (const AxisLimit& limit : axisLimits) {
            // For axis 1 and the prefix "rotMin" this builds "rotMinY", whose value lands in
            // axes[1].minRotation.
            const std::string name = std::string(limit.prefix) + AxisNames[axis];
            if (!readFloatAttribute(attributes, name.c_str(), joint.axes[axis].*limit.value))
                continue;
            joint.axes[axis].*limit.limitSet = true;
            joint.changedSettings |= limit.changeBits;
        }
    }
}

} // namespace

void Y3DLoader::startScene(Y3DLoader& loader, const char*, const char**) {
    // The old scene must go first, while sceneRoot still points to it. Since dropScene does not
    // touch currentParent, it is set again below, before a node element can link to it.
    loader.dropScene();
    TransformGroup* const root = new TransformGroup(loader.sceneName.c_str());
    // Sets all 32 bits of the root's object mask.
    root->setObjectMask(0xFFFFFFFF);
    root->markDirty(DirtyObjectMask, DirtyModeOrdinary);
    loader.sceneRoot = root;
    loader.currentParent = root;
}

void Y3DLoader::endScene(Y3DLoader& loader, const char*) {
    // Bones are looked up at the end of the scene, when the node elements have registered their
    // ids, so a shape may name a bone that comes later in the file. The vector is reused from one
    // binding to the next.
    std::vector<RawTransformGroup*> bones;
    for (const SkinBinding& binding : loader.skinBindings) {
        bones.clear();
        for (const u32 id : binding.boneIds) {
            TransformGroup* const bone = loader.findNode(id);
            // Stopping early leaves fewer bones than ids, which the size comparison below detects.
            // With three ids and the second one missing, one bone is collected and 1 differs from
            // 3.
            if (bone == nullptr) break;
            bones.push_back(bone);
        }
        // One missing bone leaves the shape unskinned: binding no bones would keep the
        // skinned flag, and the skinning variant would draw with whatever bones the
        // registers last held.
        BkShape& shape = *binding.shape;
        if (bones.size() == binding.boneIds.size())
            shape.setSkinBones(bones.data(), static_cast<u32>(bones.size()));
        else
            shape.setShapeFlags(shape.getShapeFlags() & ~ShapeFlagSkinned);
    }
    // The bindings have served their purpose and hold pointers to shapes, which should not outlive
    // the scene.
    loader.skinBindings.clear();
}

void Y3DLoader::dropScene() {
    // Sets sceneRoot to null before the deletion begins, so it does not point at a tree being
    // destroyed. The node map and the parent stack are emptied as well because they hold raw
    // pointers into that tree.
    delete std::exchange(sceneRoot, nullptr);
    skinBindings.clear();
    emitterLinks.clear();
    nodeMap.clear();
    onCreateNodeIds.clear();
    userAttributeNode = nullptr;
    openNodeParents.clear();
}

// Saves the parent that endNodeElement restores. A start handler must call this before it can
// return early, because the end handler pops an entry even if no node was made.
void Y3DLoader::beginNodeElement() {
    openNodeParents.push_back(currentParent);
}

// Appends the node to the open parent and then makes it the parent itself, so elements nested
// inside it become its children. Needs a currentParent, which startScene provides.
void Y3DLoader::linkNode(TransformGroup* node) {
    currentParent->addChild(node, AppendChildIndex);
    currentParent = node;
}

void Y3DLoader::endNodeElement(Y3DLoader& loader, const char*) {
    // With nothing saved, for example after dropScene emptied the stack, the current parent stays
    // as it is.
    if (loader.openNodeParents.empty()) return;
    loader.currentParent = loader.openNodeParents.back();
    loader.openNodeParents.pop_back();
}

void Y3DLoader::startTransformGroup(Y3DLoader& loader, const char*, const char** attributes) {
    loader.beginNodeElement();
    const char* const name = findAttribute(attributes, "name");
    // A group without a name makes no node, but its parent was already saved, so its children
    // attach to the enclosing node and the end element still balances.
    if (name == nullptr) return;
    const char* const lodDistances = findAttribute(attributes, "lodDistance");
    const bool isLod = lodDistances != nullptr;
    // The number of parsed distances becomes the count given to the LOD group; for a plain group
    // the list stays empty.
    std::vector<f32> distances;
    if (isLod) parseFloatList(lodDistances, distances);
    TransformGroup* const node =
        isLod ? new LODTransformGroup(name, static_cast<u32>(distances.size()), distances.data())
              : new TransformGroup(name);
    // Passing isLod as forceCompound gives the compound bit to the body of an LOD group even
    // without a "compound" attribute.
    loader.applyNodeAttributes(*node, attributes, true, isLod, true);
    if (isSetUnlessFalse(attributes, "joint")) readJoint(*node, attributes);
    // Linked last, so the node joins the tree with its transform, masks and physics already set.
    loader.linkNode(node);
}

void Y3DLoader::applyNodeAttributes(TransformGroup& node, const char** attributes,
                                    bool readPhysics, bool forceCompound, bool registerNodeId) {
    // These defaults apply to attributes the element leaves out: no movement, no rotation, unit
    // scale and visible.
    Vector3 translation = {0.0f, 0.0f, 0.0f};
    Vector3 rotation = {0.0f, 0.0f, 0.0f};
    Vector3 scale = {1.0f, 1.0f, 1.0f};
    bool visible = true;
    readVectorAttribute(attributes, "translation", translation);
    if (readVectorAttribute(attributes, "rotation", rotation)) {
        // Files give degrees and the node takes radians: 90 becomes 0.5 times pi, about 1.5708.
        for (f32* angle : {&rotation.x, &rotation.y, &rotation.z})
            *angle = *angle / 180.0f * SinglePrecisionPi;
    }
    readVectorAttribute(attributes, "scale", scale);
    readFalseFlagAttribute(attributes, "visibility", visible);
    node.setTRS(translation, rotation, scale);
    // Changes the flag and marks the node dirty just when the visibility really differs.
    if (visible != node.isVisible()) {
        node.setFlags(NodeFlagVisible, visible);
        node.markDirty(DirtyVisibility, DirtyModeOrdinary);
    }
    if (readPhysics) readRigidBody(node, attributes, forceCompound);
    f32 distance = 0.0f;
    if (readFloatAttribute(attributes, "clipDistance", distance))
        node.setClipDistance(std::max(distance, 0.0f));
    if (readFloatAttribute(attributes, "minClipDistance", distance))
        node.setMinClipDistance(std::max(distance, 0.0f));
    // A shared scratch value; a mask that was not read leaves the node's own mask in place.
    u32 mask = 0;
    if (readMaskAttribute(attributes, "objectMask", mask)) node.setObjectMask(mask);
    if (readMaskAttribute(attributes, "lightMask", mask)) node.setLightMask(mask);
    if (registerNodeId) registerNode(node, attributes);
}

void Y3DLoader::registerNode(TransformGroup& node, const char** attributes) {
    i32 id = 0;
    // The "refId" attribute is tried just when "nodeId" could not be read. Because emplace does
    // not overwrite, a node already registered under a repeated id keeps its entry.
    if (readIntegerAttribute(attributes, "nodeId", id) ||
        readIntegerAttribute(attributes, "refId", id))
        nodeMap.emplace(static_cast<u32>(id), &node);
}

void Y3DLoader::readRigidBody(TransformGroup& node, const char** attributes, bool forceCompound) {
    const u32 bits = readBodyBits(attributes, forceCompound);
    // No body is made without the rigid body bit, and the remaining physics attributes are then
    // ignored.
    if ((bits & PhysicsObjectRigidBody) == 0) return;
    PhysicsRBObject* const body = new PhysicsRBObject(&node);
    node.setPhysicsObject(body);
    body->flags |= bits;
    body->changedSettings |= bits;
    // Handled apart from readFlag because this attribute clears a flag instead of setting one. The
    // change bit is still raised, since turning collision off is a change too.
    bool collision = true;
    if (readFalseFlagAttribute(attributes, "collision", collision) && !collision) {
        body->flags &= ~PhysicsObjectCollision;
        body->changedSettings |= PhysicsObjectCollision;
    }
    readFlag(*body, attributes, "trigger", PhysicsObjectTrigger, readFalseFlagAttribute);
    if (readUIntAttribute(attributes, "collisionMask", body->collisionMask))
        body->changedSettings |= PhysicsRBChangeCollisionMask;
    // The span type is spelled out because the template cannot deduce it from a plain array.
    readFloats(*body, attributes, std::span<const RigidBodyFloat>(rigidBodyFloats));
    i32 iterations = 0;
    if (readIntegerAttribute(attributes, "solverIterationCount", iterations)) {
        body->solverIterationCount = static_cast<u32>(iterations);
        body->changedSettings |= PhysicsRBChangeSolverIterationCount;
    }
}

// Runs after applyNodeAttributes, so the node's transform is already set when the joint is
// created.
void Y3DLoader::readJoint(TransformGroup& node, const char** attributes) {
    PhysicsJointObject* const joint = new PhysicsJointObject(&node);
    node.setPhysicsObject(joint);
    for (const JointFlag& flag : jointFlags)
        readFlag(*joint, attributes, flag.name, flag.bit, readFalseFlagAttribute);
    readFloats(*joint, attributes, std::span<const JointFloat>(jointDriveFloats));
    readAxisLimits(*joint, attributes);
    // Uses the other flag reader than the table above, so the texts that switch it on follow that
    // reader's rule. The break limits below are read whether or not this flag is set.
    readFlag(*joint, attributes, "breakableJoint", PhysicsJointBreakable, readTrueFlagAttribute);
    readFloats(*joint, attributes, std::span<const JointFloat>(jointBreakFloats));
}
