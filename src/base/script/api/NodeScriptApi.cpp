// The script methods of scene nodes: the hierarchy, names, flags, local and world
// transforms, user attributes and delete listeners; the clip distances and masks of
// transform groups, the colours and range of lights and the projection values and aiming
// of cameras; the geometry, shader parameters, reflection mask and triangles of shapes.

#include "base/app/EngineManager.h"
#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/render/BkMaterial.h"
#include "base/scene/BkShape.h"
#include "base/scene/Camera.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/LightSource.h"
#include "base/loader/NodeCloner.h"
#include "base/scene/PhysicsObject.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/script/api/ScriptingActionListener.h"
#include "base/util/MatrixMath.h"
#include "base/util/QuaternionMath.h"

#include <cmath>
#include <cstring>

namespace {

// Gives scripts access to scene nodes, transform groups, lights, cameras and shapes. A call
// arrives as an untyped object and a frame; most wrappers first narrow the object with one of the
// as... helpers, which give null for another kind of object, and then do nothing or return a
// neutral value. Plain float and colour accessors are templates over member pointers, and the
// methods table picks the instance for each script name. This pointer is set by rememberHost and
// is used to print the script call stack when getChildAt fails.
LuaScriptSystem* scriptSystem = nullptr;

// The dispatch goes by script class id alone, so the object's own class bits decide
// whether it really is the kind of node the body works on.
Node* asNode(void* object) {
    // The void pointer must have been made from an Entity*, as createTransformGroup and
    // createCamera do; the cast back is valid on that condition alone.
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getClassBits() & EntityClassNode ? static_cast<Node*>(entity) : nullptr;
}

ScenegraphNode* asScenegraphNode(void* object) {
    // asNode may give null, and that goes straight into the native function, which therefore has
    // to accept it.
    return ScenegraphNode::asScenegraphNode(asNode(object));
}

TransformGroup* asTransformGroup(void* object) {
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getClassBits() & EntityClassTransformGroup ? static_cast<TransformGroup*>(entity)
                                                              : nullptr;
}

Camera* asCamera(void* object) {
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getClassBits() & EntityClassCamera ? static_cast<Camera*>(entity) : nullptr;
}

LightSource* asLight(void* object) {
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getClassBits() & EntityClassLightSource ? static_cast<LightSource*>(entity)
                                                           : nullptr;
}

BkShape* asShape(void* object) {
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getClassBits() & EntityClassBkShape ? static_cast<BkShape*>(entity) : nullptr;
}

// An optional "shared" argument: only an explicit false means no.
bool isExplicitFalse(const ScriptValue& value) {
    return value.type == ScriptTypeBoolean && !value.boolValue;
}

void setQuaternionResults(ScriptCallFrame* frame, const Quaternion& q) {
    // The order x, y, z, w is the one setQuaternion takes, so a script can pass the results of one
    // call to the other.
    frame->results[0].setFloat(q.x);
    frame->results[1].setFloat(q.y);
    frame->results[2].setFloat(q.z);
    frame->results[3].setFloat(q.w);
}

// A number of an optional argument truncated toward zero; -1 for anything else (and for
// numbers beyond the 32-bit range), which callers read as "at the end".
i32 optionalIndex(const ScriptValue& value) {
    const bool isNumber = value.type == ScriptTypeInteger || value.type == ScriptTypeFloat;
    // The comparison is negated so that NaN, for which it is false, also ends up as -1. The bound
    // keeps the cast below defined, as 2147483648 does not fit an i32. Within range, 2.9 gives 2
    // and -0.5 gives 0.
    if (!isNumber || !(std::fabs(value.number) < 2147483648.0)) return -1;
    return static_cast<i32>(value.number);
}

// --- hierarchy -----------------------------------------------------------------------

void getParent(void* object, ScriptCallFrame* frame) {
    const Node* const node = asNode(object);
    // Without a parent nothing is written, so the result stays as the frame had it; getChildAt and
    // getChild write 0 instead.
    if (node != nullptr && node->getParent() != nullptr)
        frame->results[0].setNumber(node->getParent()->getId());
}

void link(void* object, ScriptCallFrame* frame) {
    Node* const parent = asNode(object);
    if (parent == nullptr) return;
    // The registry holds its lock only for the lookup itself.
    Entity* const child = entityArgument(frame->args[0]);
    // asNode reads the class bits at once, so a null child has to be caught before the call.
    Node* const childNode = child != nullptr ? asNode(child) : nullptr;
    if (childNode == nullptr) return;
    // The scene root is no one's child: under another node, deleting that node would
    // delete the scene.
    if (childNode == EngineManager::getInstance().getSceneRoot()) {
        Log::getInstance().writeText("Error: link, the scene root can't be linked below a node\n");
        return;
    }
    // addChild appends for every index past the end, -1 included, and refuses cycles.
    parent->addChild(childNode, static_cast<u32>(optionalIndex(frame->args[1])));
}

void unlink(void* object, ScriptCallFrame*) {
    if (Node* const node = asNode(object)) node->unlink();
}

void getNumOfChildren(void* object, ScriptCallFrame* frame) {
    const Node* const node = asNode(object);
    frame->results[0].setNumber(node != nullptr ? node->getNumChildren() : 0);
}

void getChildAt(void* object, ScriptCallFrame* frame) {
    // Set first, so each early or failing exit below answers 0.
    frame->results[0].setNumber(0);
    const Node* const node = asNode(object);
    if (node == nullptr) return;
    const i32 index = intArgument(frame->args[0]);
    // A negative index is refused before the cast to unsigned. For an index past the end this
    // relies on getChildAt giving null.
    const Node* const child = index >= 0 ? node->getChildAt(static_cast<u32>(index)) : nullptr;
    if (child != nullptr) {
        frame->results[0].setNumber(child->getId());
        return;
    }
    Log::getInstance().writeText("Error: getChildAt index out of range\n");
    // The call stack shows which script passed the bad index; it is left out if the host is not
    // known yet.
    if (scriptSystem != nullptr) scriptSystem->printCallStack(nullptr, scriptSystem->getState());
}

void getChild(void* object, ScriptCallFrame* frame) {
    frame->results[0].setNumber(0);
    const Node* const node = asNode(object);
    const char* const name = stringArgument(frame->args[0]);
    if (node == nullptr || name == nullptr) return;
    // Looks at direct children only, not deeper. If several share the name, the first in child
    // order wins; the comparison is case-sensitive.
    for (u32 i = 0; i < node->getNumChildren(); ++i) {
        const Node* const child = node->getChildAt(i);
        if (std::strcmp(child->getName(), name) == 0) {
            frame->results[0].setNumber(child->getId());
            return;
        }
    }
}

void getChildIndex(void* object, ScriptCallFrame* frame) {
    const Node* const node = asNode(object);
    const Node* const parent = node != nullptr ? node->getParent() : nullptr;
    // -1 stands for a node without a parent and for an object that is not a node.
    frame->results[0].setInt(parent != nullptr ? static_cast<i32>(parent->findChild(node)) : -1);
}

void getName(void* object, ScriptCallFrame* frame) {
    // Works on the Entity itself, so no check for a node is needed here.
    frame->results[0].setString(static_cast<Entity*>(object)->getName());
}

void setName(void* object, ScriptCallFrame* frame) {
    Node* const node = asNode(object);
    const char* const name = stringArgument(frame->args[0]);
    if (node != nullptr && name != nullptr) node->setName(name);
}

// --- delete listeners ----------------------------------------------------------------

void addDeleteListener(void* object, ScriptCallFrame* frame) {
    Node* const node = asNode(object);
    if (node == nullptr) return;
    // Made only after the node check, so the script reference is taken from the frame just when
    // there is a listener to receive it.
    auto* const listener =
        new ScriptingActionListener(stringArgument(frame->args[0]), frame->args[1].takeReference(),
                                    ScriptingActionListener::DeleteListenerKind);
    // The listener must be watching the node before its id reaches the script, because
    // removeDeleteListener compares the watched node with the object it is called on.
    listener->watchNode(node);
    frame->results[0].setNumber(listener->getId());
}

void removeDeleteListener(void* object, ScriptCallFrame* frame) {
    const std::optional<u32> id = frame->args[0].getId();
    ScriptingActionListener* const listener =
        id ? ScriptingActionListener::find(*id, ScriptingActionListener::DeleteListenerKind)
           : nullptr;
    // The listener must exist and watch this very node, so a script cannot remove a listener
    // through another node. The extra null test matters because asNode gives null for an object
    // that is no node, and that would equal the null of a listener that watches nothing.
    if (listener != nullptr && listener->getWatchedNode() == asNode(object) &&
        listener->getWatchedNode() != nullptr) {
        delete listener; // leaves the node's list and the registry
        return;
    }
    // Reached for a malformed id, an unknown one, and one that belongs to another node.
    Log::getInstance()
        .writeText("Error: invalid delete listener id ")
        .writeText(idText(frame->args[0]).c_str())
        .writeText("\n");
}

// --- flags ---------------------------------------------------------------------------

void setCullOverride(void* object, ScriptCallFrame* frame) {
    if (ScenegraphNode* const node = asScenegraphNode(object))
        node->setCullOverride(boolArgument(frame->args[0]));
}

void getCullOverride(void* object, ScriptCallFrame* frame) {
    const ScenegraphNode* const node = asScenegraphNode(object);
    frame->results[0].setBool(node != nullptr && node->hasFlags(NodeFlagCullOverride));
}

void setVisibility(void* object, ScriptCallFrame* frame) {
    if (ScenegraphNode* const node = asScenegraphNode(object))
        node->setVisibility(boolArgument(frame->args[0]));
}

void getVisibility(void* object, ScriptCallFrame* frame) {
    const ScenegraphNode* const node = asScenegraphNode(object);
    frame->results[0].setBool(node != nullptr && node->isVisible());
}

// --- user attributes -----------------------------------------------------------------

void getUserAttribute(void* object, ScriptCallFrame* frame) {
    const ScenegraphNode* const node = asScenegraphNode(object);
    const char* const name = stringArgument(frame->args[0]);
    const UserAttributeValue* const value =
        node != nullptr && name != nullptr ? node->getUserAttribute(name) : nullptr;
    // A missing attribute leaves the result unwritten, so a script can tell it from a stored false
    // or 0.
    if (value == nullptr) return;
    ScriptValue& result = frame->results[0];
    // The stored type decides the type of the script result; nothing is converted between types.
    switch (value->getType()) {
    case UserAttributeBoolean:
        result.setBool(value->getBool());
        break;
    case UserAttributeInteger:
        result.setInt(value->getInt());
        break;
    case UserAttributeFloat:
        result.setFloat(value->getFloat());
        break;
    // Callback attributes read back as plain text. Scripts cannot create them through
    // setUserAttribute, since userAttributeTypeOf knows no name for them.
    case UserAttributeString:
    case UserAttributeScriptCallback:
        result.setString(value->getString().c_str());
        break;
    }
}

// The four type names a script may store, in the order they are compared.
bool userAttributeTypeOf(const char* name, UserAttributeType& type) {
    static const struct {
        const char* name;
        UserAttributeType type;
    } types[] = {{"Integer", UserAttributeInteger},
                 {"Float", UserAttributeFloat},
                 {"String", UserAttributeString},
                 {"Boolean", UserAttributeBoolean}};
    // Names are compared exactly, so "integer" is refused where "Integer" is accepted.
    for (const auto& entry : types) {
        if (std::strcmp(name, entry.name) == 0) {
            type = entry.type;
            return true;
        }
    }
    // type is left unwritten here, so a caller must not use it after false.
    return false;
}

i32 truncatedInt(const ScriptValue& value) {
    // Integers are taken unchanged, and floats are cut toward zero by the cast at the end: 3.9
    // gives 3 and -3.9 gives -3.
    if (value.type == ScriptTypeInteger) return value.intValue;
    // Other types, NaN and values beyond the 32-bit range give 0, where optionalIndex would give
    // -1.
    if (value.type != ScriptTypeFloat || !(std::fabs(value.number) < 2147483648.0)) return 0;
    return static_cast<i32>(value.number);
}

void setUserAttribute(void* object, ScriptCallFrame* frame) {
    ScenegraphNode* const node = asScenegraphNode(object);
    const char* const name = stringArgument(frame->args[0]);
    const char* const typeName = stringArgument(frame->args[1]);
    // Has no value until userAttributeTypeOf succeeds. The condition below is ordered so that
    // typeName is known not to be null before it is compared.
    UserAttributeType type;
    if (node == nullptr || name == nullptr || typeName == nullptr ||
        !userAttributeTypeOf(typeName, type))
        return;
    const ScriptValue& value = frame->args[2];
    // The attribute is requested with the same type the switch then writes, so the setter and the
    // type go together. Nothing is created for an unknown type name, as that has already returned.
    UserAttributeValue* const attribute = node->getOrCreateUserAttribute(name, type);
    switch (type) {
    case UserAttributeBoolean:
        attribute->setBool(boolArgument(value));
        break;
    case UserAttributeInteger:
        attribute->setInt(truncatedInt(value));
        break;
    case UserAttributeFloat:
        attribute->setFloat(floatArgument(value));
        break;
    // Of the four types userAttributeTypeOf can yield, only String is left for this branch.
    default:
        // A value that yields no string is stored as empty text, not as null.
        attribute->setString(stringArgument(value) ? stringArgument(value) : "");
        break;
    }
}

// --- transforms ----------------------------------------------------------------------

void setTranslation(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        group->setTranslation(vectorArguments(frame));
}

void getTranslation(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        setVectorResults(frame, group->getTranslation());
}

void setRotation(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        group->setRotation(vectorArguments(frame));
}

void getRotation(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        setVectorResults(frame, group->getRotation());
}

void setScale(void* object, ScriptCallFrame* frame) {
    TransformGroup* const group = asTransformGroup(object);
    if (group == nullptr) return;
    const Vector3 scale = vectorArguments(frame);
    // Both bits must be set. Comparing the masked flags with the pair, and not just with zero,
    // keeps out an object that has one of the two.
    const u32 dynamicBody = PhysicsObjectRigidBody | PhysicsObjectDynamic;
    const bool dynamic = (group->getPhysicsObject()->flags & dynamicBody) == dynamicBody;
    if (dynamic && (scale.x != 1.0f || scale.y != 1.0f || scale.z != 1.0f))
        Log::getInstance().writeText("Error: setScale, scale is not allowed for dynamic objects\n");
    group->setScale(scale);
}

void getScale(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        setVectorResults(frame, group->getScale());
}

void getWorldTranslation(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object)) {
        // Elements 12 to 14 hold the translation, the same places setDirection writes.
        const Matrix4& world = group->getWorldTransform();
        setVectorResults(frame, {world[12], world[13], world[14]});
    }
}

// Points and directions between the node's local space and world space. A world matrix
// that cannot be inverted leaves the results nil.
template <bool toWorld, bool isPoint>
void convertSpace(void* object, ScriptCallFrame* frame) {
    TransformGroup* const group = asTransformGroup(object);
    if (group == nullptr) return;
    // This copy is used as it is for the way to world space; for the other way the next line
    // overwrites it with the inverse.
    Matrix4 m = group->getWorldTransform();
    // For the toWorld versions the first test is false, so no inversion is attempted and they
    // cannot fail here.
    if (!toWorld && !invertAffineMatrix(group->getWorldTransform(), m)) return;
    Vector3 out;
    // Points take the translation of the matrix and directions do not. For an unrotated, unscaled
    // node at (10, 0, 0), the local point (1, 0, 0) becomes (11, 0, 0) in the world, while the
    // direction (1, 0, 0) stays the same.
    if (isPoint)
        transformPoint(vectorArguments(frame), out, m);
    else
        transformDirection(vectorArguments(frame), out, m);
    setVectorResults(frame, out);
}

void rotateAboutLocalAxis(void* object, ScriptCallFrame* frame) {
    TransformGroup* const group = asTransformGroup(object);
    if (group == nullptr) return;
    Matrix4 rotation;
    // Starting from identity gives a defined value to elements that matrixFromAxisAngle may not
    // write.
    setIdentityMatrix4x4(rotation);
    // The script passes the angle first and the axis after it, in arguments 1 to 3.
    matrixFromAxisAngle(rotation, vectorArguments(frame, 1), floatArgument(frame->args[0]));
    Matrix4 product;
    // The order of the operands matters: it makes the turn happen about the node's own axis, and
    // swapping them would turn it about an axis of the parent's space.
    multiplyAffineMatrices(group->getLocalTransform(), rotation, product);
    group->setLocalTransform(product, DirtyModeOrdinary);
}

Vector3 worldEulerAngles(TransformGroup& group) {
    // Worked on as a copy, because orthonormalizeMatrix gets a matrix it can change and the
    // group's own world transform must stay as it is.
    Matrix4 world = group.getWorldTransform();
    Vector3 angles;
    // Scale is taken out first: Euler angles can be read correctly only from a pure rotation, and
    // the world matrix also contains the scales of the node and its parents.
    matrixToEulerAngles(orthonormalizeMatrix(world), nullptr, angles);
    return angles;
}

void getWorldRotation(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        setVectorResults(frame, worldEulerAngles(*group));
}

void setQuaternion(void* object, ScriptCallFrame* frame) {
    TransformGroup* const group = asTransformGroup(object);
    if (group == nullptr) return;
    const Vector3 v = vectorArguments(frame);
    Matrix4 m;
    setIdentityMatrix4x4(m);
    // Scripts give x, y, z, w, but Quaternion is initialised with w first, hence argument 3 in
    // front.
    quaternionToMatrix(m, Quaternion{floatArgument(frame->args[3]), v.x, v.y, v.z});
    Vector3 angles;
    // setRotation takes angles, so the quaternion goes through a matrix to get them. getQuaternion
    // computes a new quaternion from the angles, so it can return the negated one, which stands
    // for the same rotation.
    matrixToEulerAngles(m, nullptr, angles);
    group->setRotation(angles);
}

void setEulerQuaternionResults(ScriptCallFrame* frame, const Vector3& angles) {
    Matrix4 m;
    // Zero translation and unit scale make this a pure rotation, which the conversion to a
    // quaternion needs.
    buildTransformMatrix(m, {0.0f, 0.0f, 0.0f}, angles, {1.0f, 1.0f, 1.0f});
    Quaternion q;
    quaternionFromMatrix(m, q);
    setQuaternionResults(frame, q);
}

void getQuaternion(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        setEulerQuaternionResults(frame, group->getRotation());
}

void getWorldQuaternion(void* object, ScriptCallFrame* frame) {
    // Uses the same angles as getWorldRotation, so the two functions agree and scale does not
    // disturb the result.
    if (TransformGroup* const group = asTransformGroup(object))
        setEulerQuaternionResults(frame, worldEulerAngles(*group));
}

void setDirection(void* object, ScriptCallFrame* frame) {
    TransformGroup* const group = asTransformGroup(object);
    if (group == nullptr) return;
    // Kept aside because the whole local matrix is replaced below. A scale in the old matrix is
    // not carried into the new one.
    const Vector3 translation = group->getTranslation();
    Matrix4 m;
    setIdentityMatrix4x4(m);
    // Script arguments 3 to 5 go in ahead of 0 to 2, as the order of the helper's parameters
    // differs from the script's.
    rotationFromDirectionAndUp(vectorArguments(frame, 3), vectorArguments(frame, 0), m);
    // Put back after the rotation is built; without these three lines the node would jump to its
    // parent's origin.
    m[12] = translation.x;
    m[13] = translation.y;
    m[14] = translation.z;
    group->setLocalTransform(m, DirtyModeOrdinary);
}

// --- cloning -------------------------------------------------------------------------

// Physics only for the boolean true, onCreate callbacks unless the boolean false.
void cloneNode(void* object, ScriptCallFrame* frame) {
    // The answer if the object is no node or nothing was copied.
    frame->results[0].setNumber(0);
    Node* const node = asNode(object);
    const ScriptValue& physics = frame->args[1];
    const ScriptValue& onCreate = frame->args[2];
    // An omitted argument counts as true, so the callbacks run by default.
    const bool callOnCreate = !(onCreate.type == ScriptTypeBoolean && !onCreate.boolValue);
    // Noted before the cloning: if a callback deletes the source, node dangles and can no longer
    // be asked for its id.
    const u32 id = node != nullptr ? node->getId() : 0;
    TransformGroup* const copy = NodeCloner::cloneNode(node, callOnCreate, boolArgument(physics));
    if (copy == nullptr) return;
    // The copy's onCreate callbacks may have deleted the source.
    const bool sourceAlive = EntityManager::getInstance().getEntity(id) == node;
    // sourceAlive is tested before node is touched. If the first argument is not true, or the
    // source is gone or has no parent, the copy stays unattached and the script has to link it
    // itself.
    if (boolArgument(frame->args[0]) && sourceAlive && node->getParent() != nullptr)
        node->getParent()->addChild(copy, AppendChildIndex);
    frame->results[0].setNumber(copy->getId());
}

// --- clip distances and masks ----------------------------------------------------------

// The setters mark the subtree only when the value changes.
template <void (RawTransformGroup::*set)(f32)>
void setGroupFloat(void* object, ScriptCallFrame* frame) {
    // The member pointer is a template argument, so each table row gets a function of its own with
    // the plain signature the table takes.
    if (TransformGroup* const group = asTransformGroup(object))
        (group->*set)(floatArgument(frame->args[0]));
}

template <f32 (RawTransformGroup::*get)() const>
void getGroupFloat(void* object, ScriptCallFrame* frame) {
    if (const TransformGroup* const group = asTransformGroup(object))
        frame->results[0].setFloat((group->*get)());
}

// The clip distances as culling scales them with the engine's view-distance coefficient.
template <f32 (RawTransformGroup::*get)() const>
void getScaledClipDistance(void* object, ScriptCallFrame* frame) {
    // With a coefficient of 1.5, a clip distance of 200 is reported as 300; getClipDistance would
    // still give 200.
    if (const TransformGroup* const group = asTransformGroup(object))
        frame->results[0].setFloat((group->*get)() * EngineManager::getInstance().viewDistanceCoeff);
}

void setObjectMask(void* object, ScriptCallFrame* frame) {
    if (TransformGroup* const group = asTransformGroup(object))
        group->setObjectMask(frame->args[0].getUInt());
}

void getObjectMask(void* object, ScriptCallFrame* frame) {
    // The mask goes out through setNumber because as an i32 a mask with the top bit set, such as
    // 0x80000000, would turn negative.
    if (const TransformGroup* const group = asTransformGroup(object))
        frame->results[0].setNumber(group->getObjectMask());
}

// --- lights ----------------------------------------------------------------------------

// A light's colours are reached through its second base, LightProperties, on which their
// member pointers are called as they are: called on the light, each would first become a
// member pointer of LightSource, a conversion that reads it through another type.
LightProperties* asLightProperties(void* object) {
    // The implicit conversion to the base adjusts the pointer and keeps null as null, so callers
    // can test the result directly.
    return asLight(object);
}

// Colours are plain values the renderer reads each frame: nothing is requeued.
template <Vector3& (LightProperties::*colour)()>
void setLightColor(void* object, ScriptCallFrame* frame) {
    // The accessor returns a reference, so the assignment writes straight into the light.
    if (LightProperties* const light = asLightProperties(object))
        (light->*colour)() = vectorArguments(frame);
}

template <Vector3& (LightProperties::*colour)()>
void getLightColor(void* object, ScriptCallFrame* frame) {
    // Takes the same accessor as the setter. That one is not const, which is why the light is not
    // held through a const pointer here as in getLightRange.
    if (LightProperties* const light = asLightProperties(object))
        setVectorResults(frame, (light->*colour)());
}

void setLightRange(void* object, ScriptCallFrame* frame) {
    if (LightSource* const light = asLight(object)) light->setRange(floatArgument(frame->args[0]));
}

void getLightRange(void* object, ScriptCallFrame* frame) {
    if (const LightSource* const light = asLight(object))
        frame->results[0].setFloat(light->getRange());
}

// --- shapes ----------------------------------------------------------------------------

void getGeometry(void* object, ScriptCallFrame* frame) {
    const BkShape* const shape = asShape(object);
    const Geometry* const geometry = shape != nullptr ? shape->getGeometry() : nullptr;
    // Geometry that is not registered is reported as 0, like a missing one.
    frame->results[0].setNumber(geometry != nullptr && geometry->isRegistered() ? geometry->getId()
                                                                                : 0);
}

void setShapeShaderParameter(void* object, ScriptCallFrame* frame) {
    BkShape* const shape = asShape(object);
    const char* const name = stringArgument(frame->args[0]);
    if (shape == nullptr || name == nullptr) return;
    // The four values are read in both cases, so a parameter is set as a whole and single
    // components cannot be left unchanged.
    const f32 values[4] = {floatArgument(frame->args[1]), floatArgument(frame->args[2]),
                           floatArgument(frame->args[3]), floatArgument(frame->args[4])};
    // Only the boolean false limits the change to this shape; an omitted argument means shared.
    if (isExplicitFalse(frame->args[5])) {
        shape->setShaderParameter(name, values);
        return;
    }
    // Shared: the materials change for every shape that uses them.
    for (BkMaterial* const material : shape->getMaterials())
        material->setCustomParameter(name, values);
}

void setReflectionMapObjectMask(void* object, ScriptCallFrame* frame) {
    const BkShape* const shape = asShape(object);
    if (shape == nullptr) return;
    // Checked before a material is touched, so a non-shared request changes nothing beyond the
    // log.
    if (isExplicitFalse(frame->args[1])) {
        Log::getInstance().writeText(
            "Warning: setReflectionMapObjectMask non-shared is not supported yet\n");
        return;
    }
    for (BkMaterial* const material : shape->getMaterials())
        material->setReflectionObjectMask(frame->args[0].getUInt());
}

// The mesh a shape's geometry keeps, or null; a mesh that its geometry refused (indices
// naming missing vertices) counts as none.
const IndexedTriangleSet* triangleSetOf(const BkShape* shape) {
    const Geometry* const geometry = shape != nullptr ? shape->getGeometry() : nullptr;
    // The flag has to be tested before the static_cast below, which does not check what kind of
    // geometry it gets.
    if (geometry == nullptr || (geometry->getFlags() & GeometryIndexedTriangleSet) == 0)
        return nullptr;
    const auto* const mesh = static_cast<const IndexedTriangleSetGeometry*>(geometry);
    return mesh->isUsable() ? &mesh->getTriangleSet() : nullptr;
}

// Indices are read in the set's own width, so meshes of more than 65,536 vertices give their
// real triangles. A script array holds at most 32,767 numbers: a larger mesh is refused.
void getTriangles(void* object, ScriptCallFrame* frame) {
    // Each refusal below leaves this 0 in place and writes no second result.
    frame->results[0].setInt(0);
    const BkShape* const shape = asShape(object);
    const IndexedTriangleSet* const set = triangleSetOf(shape);
    if (set == nullptr) return;
    constexpr u32 MaxArrayLength = 0x7FFF;
    // Each index yields one vertex of three floats, so one triangle takes nine numbers.
    const u32 count = 3 * set->indexCount;
    // The limit is divided instead of multiplying the count, so a product that wrapped around
    // cannot slip through. 32,767 / 3 allows 10,922 indices, which is at most 3,640 whole
    // triangles or 32,760 numbers.
    if (set->indexCount > MaxArrayLength / 3) {
        Log::getInstance()
            .writeText("Error: getTriangles, too many triangles for a script array in shape '")
            .writeText(shape->getName())
            .writeText("'\n");
        return;
    }
    // Handed over to the second result, which the table declares as an owned array, so it is not
    // deleted here. It is allocated after the last early return, so no exit can leak it.
    auto* const positions = new ScriptValue[count];
    for (u32 i = 0; i < set->indexCount; ++i) {
        // Vertex v starts at float 3 * v: index 4 reads positions 12 to 14. A vertex shared by
        // several triangles is written out again for each use.
        const f32* const p = &set->positions[3 * set->getIndex(i)];
        for (u32 k = 0; k < 3; ++k) positions[3 * i + k].setFloat(p[k]);
    }
    frame->results[0].setInt(static_cast<i32>(set->indexCount / 3));
    // The limit above keeps count at 32,767 or less, so the cast to i16 loses nothing.
    frame->results[1].setArray(positions, static_cast<i16>(count), true);
}

// --- cameras ---------------------------------------------------------------------------

template <void (Camera::*set)(f32)>
void setCameraFloat(void* object, ScriptCallFrame* frame) {
    // Same scheme as setGroupFloat, but over member functions of Camera.
    if (Camera* const camera = asCamera(object)) (camera->*set)(floatArgument(frame->args[0]));
}

template <f32 (Camera::*get)() const>
void getCameraFloat(void* object, ScriptCallFrame* frame) {
    if (const Camera* const camera = asCamera(object)) frame->results[0].setFloat((camera->*get)());
}

void aimCamera(void* object, ScriptCallFrame* frame) {
    // Arguments 0 to 2 form the vector, and 3 to 5 go on as single floats in the same order.
    if (Camera* const camera = asCamera(object))
        Camera::aim(camera, vectorArguments(frame), floatArgument(frame->args[3]),
                    floatArgument(frame->args[4]), floatArgument(frame->args[5]));
}

void* createCamera(ScriptCallFrame* frame) {
    // The upcast to Entity* before the conversion to void* is required: the as... helpers cast the
    // pointer back to Entity*, which is valid just for that address.
    return static_cast<Entity*>(
        new Camera(stringArgument(frame->args[0]), floatArgument(frame->args[1]),
                   floatArgument(frame->args[2]), floatArgument(frame->args[3])));
}

void* createTransformGroup(ScriptCallFrame* frame) {
    return static_cast<Entity*>(new TransformGroup(stringArgument(frame->args[0])));
}

void rememberHost(LuaScriptSystem& host) {
    // Until this has run, scriptSystem is null and getChildAt leaves out the call stack.
    scriptSystem = &host;
}

constexpr u32 F = ScriptTypeFloat;
constexpr u32 I = ScriptTypeInteger;
constexpr u32 S = ScriptTypeString;
constexpr u32 B = ScriptTypeBoolean;
// Marks arguments whose type the wrapper checks itself, such as the optional index of link or the
// value of setUserAttribute.
constexpr u32 Any = ScriptTypeNone;

// The first column is the script class a name is registered for; the wrapper checks the native
// kind separately, and the two can differ. setVisibility, for example, is listed for
// TransformGroup although its body accepts other scenegraph nodes.
const ScriptApiMethod methods[] = {
    {"Node", Method("getParent", getParent, {}, {I})},
    {"Node", Method("link", link, {I, Any})},
    {"Node", Method("unlink", unlink, {})},
    {"Node", Method("getNumOfChildren", getNumOfChildren, {}, {I})},
    {"Node", Method("getChildAt", getChildAt, {I}, {I})},
    {"Node", Method("getChild", getChild, {S}, {I})},
    {"Node", Method("getChildIndex", getChildIndex, {}, {I})},
    {"Node", Method("getName", getName, {}, {S})},
    {"Node", Method("setName", setName, {S}, {})},
    {"Node", Method("addDeleteListener", addDeleteListener, {S, Any}, {I})},
    {"Node", Method("removeDeleteListener", removeDeleteListener, {I})},
    {"ScenegraphNode", Method("setCullOverride", setCullOverride, {B})},
    {"ScenegraphNode", Method("getCullOverride", getCullOverride, {}, {B})},
    {"TransformGroup", Method("setVisibility", setVisibility, {B})},
    {"TransformGroup", Method("getVisibility", getVisibility, {}, {B})},
    {"TransformGroup", Method("getUserAttribute", getUserAttribute, {S}, {Any})},
    {"TransformGroup", Method("setUserAttribute", setUserAttribute, {S, S, Any})},
    {"TransformGroup", Method("setTranslation", setTranslation, {F, F, F})},
    {"TransformGroup", Method("getTranslation", getTranslation, {}, {F, F, F})},
    {"TransformGroup", Method("getWorldTranslation", getWorldTranslation, {}, {F, F, F})},
    {"TransformGroup", Method("localToWorld", convertSpace<true, true>, {F, F, F}, {F, F, F})},
    {"TransformGroup",
     Method("localDirectionToWorld", convertSpace<true, false>, {F, F, F}, {F, F, F})},
    {"TransformGroup", Method("worldToLocal", convertSpace<false, true>, {F, F, F}, {F, F, F})},
    {"TransformGroup",
     Method("worldDirectionToLocal", convertSpace<false, false>, {F, F, F}, {F, F, F})},
    {"TransformGroup", Method("rotateAboutLocalAxis", rotateAboutLocalAxis, {F, F, F, F})},
    {"TransformGroup", Method("setRotation", setRotation, {F, F, F})},
    {"TransformGroup", Method("getRotation", getRotation, {}, {F, F, F})},
    {"TransformGroup", Method("getWorldRotation", getWorldRotation, {}, {F, F, F})},
    {"TransformGroup", Method("setQuaternion", setQuaternion, {F, F, F, F})},
    {"TransformGroup", Method("getQuaternion", getQuaternion, {}, {F, F, F, F})},
    {"TransformGroup", Method("getWorldQuaternion", getWorldQuaternion, {}, {F, F, F, F})},
    {"TransformGroup", Method("setDirection", setDirection, {F, F, F, F, F, F})},
    {"TransformGroup", Method("setScale", setScale, {F, F, F})},
    {"TransformGroup", Method("getScale", getScale, {}, {F, F, F})},
    {"TransformGroup", Method("clone", cloneNode, {B, Any, Any}, {I})},
    {"TransformGroup", Method("setObjectMask", setObjectMask, {I})},
    {"TransformGroup", Method("getObjectMask", getObjectMask, {}, {I})},
    {"TransformGroup",
     Method("setClipDistance", setGroupFloat<&RawTransformGroup::setClipDistance>, {F})},
    {"TransformGroup",
     Method("getClipDistance", getGroupFloat<&RawTransformGroup::getClipDistance>, {}, {F})},
    {"TransformGroup",
     Method("setMinClipDistance", setGroupFloat<&RawTransformGroup::setMinClipDistance>, {F})},
    {"TransformGroup",
     Method("getMinClipDistance", getGroupFloat<&RawTransformGroup::getMinClipDistance>, {}, {F})},
    {"TransformGroup",
     Method("getEffectiveClipDistance",
            getScaledClipDistance<&RawTransformGroup::getClipDistance>, {}, {F})},
    {"TransformGroup",
     Method("getEffectiveMinClipDistance",
            getScaledClipDistance<&RawTransformGroup::getMinClipDistance>, {}, {F})},
    // Every object answers these two: an object that is no shape gives 0 (and nil).
    {"Entity", Method("getGeometry", getGeometry, {}, {I})},
    {"Shape", Method("setShaderParameter", setShapeShaderParameter, {S, F, F, F, F, Any})},
    {"Shape", Method("setReflectionMapObjectMask", setReflectionMapObjectMask, {I, B})},
    {"Entity", Method("getTriangles", getTriangles, {}, {I, ScriptTypeOwnedArray})},
    {"Light",
     Method("getLightDiffuseColor", getLightColor<&LightProperties::diffuseColor>, {}, {F, F, F})},
    {"Light",
     Method("setLightDiffuseColor", setLightColor<&LightProperties::diffuseColor>, {F, F, F})},
    {"Light", Method("getLightSpecularColor", getLightColor<&LightProperties::specularColor>, {},
                     {F, F, F})},
    {"Light",
     Method("setLightSpecularColor", setLightColor<&LightProperties::specularColor>, {F, F, F})},
    {"Light", Method("getLightRange", getLightRange, {}, {F})},
    {"Light", Method("setLightRange", setLightRange, {F})},
    {"Camera", Method("setFovy", setCameraFloat<&Camera::setFovy>, {F})},
    {"Camera", Method("getFovy", getCameraFloat<&Camera::getFovy>, {}, {F})},
    {"Camera", Method("setNearClip", setCameraFloat<&Camera::setNearClip>, {F})},
    {"Camera", Method("getNearClip", getCameraFloat<&Camera::getNearClip>, {}, {F})},
    {"Camera", Method("setFarClip", setCameraFloat<&Camera::setFarClip>, {F})},
    {"Camera", Method("getFarClip", getCameraFloat<&Camera::getFarClip>, {}, {F})},
    {"Camera", Method("aimCamera", aimCamera, {F, F, F, F, F, F})},
    {"Camera", Method("setEyeSeparation", setCameraFloat<&Camera::setEyeSeparation>, {F})},
    {"Camera", Method("setFocalDistance", setCameraFloat<&Camera::setFocalDistance>, {F})},
};

// Of the classes in the table above, these two can be created by scripts through this area.
const ScriptApiConstructor constructors[] = {{"TransformGroup", createTransformGroup},
                                             {"Camera", createCamera}};

} // namespace

ScriptApiArea getNodeScriptApi() {
    // There are no free functions, so the first list is empty. The host callback has to be passed
    // here for scriptSystem to be set.
    return {{}, methods, rememberHost, constructors};
}
