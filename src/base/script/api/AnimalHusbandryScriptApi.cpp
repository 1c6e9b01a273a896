// The script class "AnimalHusbandry": herds built from an XML description on a navigation
// mesh node, their animals, feeding and milking places, threats and time of day.

#include "base/animals/AnimalHusbandry.h"
#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/scene/SceneTypes.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

using Frame = ScriptCallFrame;

// The script's void* was made from an Entity*, so it has to become an Entity* again before the
// downcast. Casting straight to AnimalHusbandry* would give a wrong address if Entity is not at
// its start.
AnimalHusbandry& husbandryOf(void* object) {
    return *static_cast<AnimalHusbandry*>(static_cast<Entity*>(object));
}

// The transform node an id names, or null.
RawTransformGroup* findNode(const ScriptValue& id) {
    Entity* const entity = entityArgument(id);
    return entity != nullptr && (entity->getClassBits() & EntityClassRawTransformGroup) != 0
               ? static_cast<RawTransformGroup*>(entity)
               : nullptr;
}

// Elements 12 to 14 of the world matrix hold the translation. The result is a copy, so it does not
// follow the node when it moves.
Vector3 positionOf(RawTransformGroup& node) {
    const Matrix4& world = node.getWorldTransform();
    return {world[12], world[13], world[14]};
}

// Elements 8 to 10 are the node's z axis in world space. It is not normalised here, so a scaled
// node gives a vector of another length than 1.
Vector3 directionOf(RawTransformGroup& node) {
    const Matrix4& world = node.getWorldTransform();
    return {world[8], world[9], world[10]};
}

// A number argument of an untyped call.
f32 numberArgument(const ScriptValue& value) {
    // Nil, strings and booleans give 0; a number is narrowed from its exact double.
    const bool isNumber = value.type == ScriptTypeInteger || value.type == ScriptTypeFloat;
    return isNumber ? static_cast<f32>(value.number) : 0.0f;
}

void* createAnimalHusbandry(Frame* frame) {
    Entity* const entity = entityArgument(frame->args[1]);
    // The class bit must be tested before the downcast below, since the id may name an entity of
    // another class. Null means that no herd was made.
    if (entity == nullptr || (entity->getClassBits() & EntityClassNavigationMeshScenegraphNode) == 0)
        return nullptr;
    const char* const name = stringArgument(frame->args[0]);
    const char* const file = stringArgument(frame->args[2]);
    // Returned as an Entity*, the form that husbandryOf expects to find behind the void*.
    return static_cast<Entity*>(new AnimalHusbandry(
        name != nullptr ? name : "", static_cast<NavigationMeshScenegraphNode*>(entity),
        file != nullptr ? file : "", numberArgument(frame->args[3]), boolArgument(frame->args[4]),
        AnimalHusbandry::engineServices()));
}

// Animal types, feeding places and milking places are numbered from 0: a value that is not
// a number names none of them, and the call does nothing.

void addAnimalEntities(void* object, Frame* frame) {
    // The two arguments are treated differently: a first one that is not a number turns into 0
    // through getUInt, while such a type stops the call, because 0 is a real type.
    if (const std::optional<u32> type = frame->args[1].getId())
        husbandryOf(object).addAnimalEntities(frame->args[0].getUInt(), *type);
}

void removeAnimalEntities(void* object, Frame* frame) {
    if (const std::optional<u32> type = frame->args[1].getId())
        husbandryOf(object).removeAnimalEntities(frame->args[0].getUInt(), *type);
}

void addFeedingPlace(void* object, Frame* frame) {
    RawTransformGroup* const node = findNode(frame->args[0]);
    // Leaves without writing a result, so no index is reported for a place that was not added.
    if (node == nullptr) return;
    // The herd gets the position and direction as they are now, not the node, so moving the node
    // later leaves the place where it was.
    const u32 index = husbandryOf(object).addFeedingPlace(positionOf(*node), directionOf(*node),
                                                          floatArgument(frame->args[1]));
    frame->results[0].setInt(static_cast<i32>(index));
}

void updateFeedingPlace(void* object, Frame* frame) {
    if (const std::optional<u32> place = frame->args[0].getId())
        husbandryOf(object).updateFeedingPlace(*place, floatArgument(frame->args[1]));
}

void addMilkingPlace(void* object, Frame* frame) {
    RawTransformGroup* const first = findNode(frame->args[0]);
    RawTransformGroup* const second = findNode(frame->args[1]);
    // Both nodes are needed; if either is missing, no place is added and no result is written.
    if (first == nullptr || second == nullptr) return;
    const u32 index = husbandryOf(object).addMilkingPlace(positionOf(*first), directionOf(*first),
                                                          positionOf(*second), directionOf(*second));
    frame->results[0].setInt(static_cast<i32>(index));
}

void setMilkingPlaceDoors(void* object, Frame* frame) {
    const ScriptValue* const args = frame->args;
    // Arguments 1 and 2 are the entry nodes with their number in 3, and 4 and 5 the exit nodes
    // with theirs in 6. Unlike the places above, the nodes themselves are handed over, not copies
    // of their positions.
    RawTransformGroup* const entry1 = findNode(args[1]);
    RawTransformGroup* const entry2 = findNode(args[2]);
    RawTransformGroup* const exit1 = findNode(args[4]);
    RawTransformGroup* const exit2 = findNode(args[5]);
    const std::optional<u32> place = args[0].getId();
    // All or nothing: one bad id leaves the doors of the place unchanged.
    if (!place || entry1 == nullptr || entry2 == nullptr || exit1 == nullptr || exit2 == nullptr)
        return;
    husbandryOf(object).setMilkingPlaceDoors(*place, entry1, entry2, floatArgument(args[3]),
                                             exit1, exit2, floatArgument(args[6]));
}

void reportAnimalThreat(void* object, Frame* frame) {
    const ScriptValue* const args = frame->args;
    // The first three numbers form the position; the last is read as unsigned, so -1 arrives as
    // 4294967295.
    husbandryOf(object).reportAnimalThreat(
        {floatArgument(args[0]), floatArgument(args[1]), floatArgument(args[2])},
        floatArgument(args[3]), args[4].getUInt());
}

void setAnimalDaytime(void* object, Frame* frame) {
    husbandryOf(object).setDaytime(floatArgument(frame->args[0]));
}

constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Float = ScriptTypeFloat;
constexpr const char* Herd = "AnimalHusbandry";

// In each entry the first list gives the argument types and the second the result types. The order
// of the arguments must match the indexes that the function reads from the frame.
const ScriptApiMethod methods[] = {
    {Herd, {"addAnimalEntities", addAnimalEntities, {Int, Int}, {}}},
    {Herd, {"removeAnimalEntities", removeAnimalEntities, {Int, Int}, {}}},
    {Herd, {"addFeedingPlace", addFeedingPlace, {Int, Float}, {Int}}},
    {Herd, {"updateFeedingPlace", updateFeedingPlace, {Int, Float}, {}}},
    {Herd, {"addMilkingPlace", addMilkingPlace, {Int, Int, Float}, {Int}}},
    {Herd,
     {"setMilkingPlaceDoors", setMilkingPlaceDoors, {Int, Int, Int, Float, Int, Int, Float}, {}}},
    {Herd, {"reportAnimalThreat", reportAnimalThreat, {Float, Float, Float, Float, Int}, {}}},
    {Herd, {"setAnimalDaytime", setAnimalDaytime, {Float}, {}}},
};

// A constructor is entered without a type list, which is why createAnimalHusbandry checks each
// argument itself.
const ScriptApiConstructor constructors[] = {{Herd, createAnimalHusbandry}};

} // namespace

ScriptApiArea getAnimalHusbandryScriptApi() {
    return {{}, methods, nullptr, constructors};
}
