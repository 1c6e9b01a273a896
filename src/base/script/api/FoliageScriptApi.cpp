// The script classes "FoliageTransformGroup" (growth of a foliage layer: its cycle, its
// growth-state file and its data in streams) and "FoliageStateOverlay" (the map of fruit
// types or growth states). The growth-state file lies inside the profile folder and is
// read from the program or the profile folder (ScriptFilePlaces.h).

#include "base/app/EngineManager.h"
#include "base/core/Log.h"
#include "base/network/NetworkStream.h"
#include "base/terrain/FoliageStateOverlay.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/script/api/ScriptFilePlaces.h"
#include "base/terrain/FoliageTransformGroup.h"

#include <cmath>

namespace {

using Frame = ScriptCallFrame;

// A checked cast: it gives null for an entity of another class, so each caller tests the result
// before using it. The route through Entity* is needed because dynamic_cast cannot start from
// void*.
FoliageTransformGroup* asLayer(void* object) {
    return dynamic_cast<FoliageTransformGroup*>(static_cast<Entity*>(object));
}

// Checked in the same way as asLayer, with null for any entity that is not an overlay.
FoliageStateOverlay* asStateOverlay(void* object) {
    return dynamic_cast<FoliageStateOverlay*>(static_cast<Entity*>(object));
}

// The received data of a stream inside its callback, or null.
BitStream* readStreamArgument(const ScriptValue& id) {
    const NetworkStream* const stream = streamArgument(id);
    // Null covers both an id that names no stream and a stream that has nothing to read at the
    // moment, so callers need one test only.
    return stream != nullptr ? stream->getReadStream() : nullptr;
}

void getFoliageViewDistance(void* object, Frame* frame) {
    // For an object that is not a layer the result slot is not written at all, rather than being
    // set to 0.
    if (const FoliageTransformGroup* const layer = asLayer(object))
        frame->results[0].setFloat(layer->getEffectiveViewDistance());
}

void setEnableGrowth(void* object, Frame* frame) {
    if (FoliageTransformGroup* const layer = asLayer(object))
        layer->setEnableGrowth(boolArgument(frame->args[0]));
}

// A growth-state file function: true without a file for a layer that does not grow, else
// the operation on the checked place (false when the place is refused).
template <typename Place, typename Operation>
void growthFileCall(void* object, Frame* frame, const Place& placeOf, const Operation& operation) {
    // Shared by saving and loading, which differ only in how the path is checked and in what is
    // done with it. An object that is not a layer leaves the result unwritten.
    FoliageTransformGroup* const layer = asLayer(object);
    if (layer == nullptr) return;
    // With 0 or 1 states there is nothing to grow through, so no file is needed. The call counts
    // as a success, and the path argument is not even looked at.
    if (layer->getGrowthNumStates() < 2) {
        frame->results[0].setBool(true);
        return;
    }
    // placeOf turns the script's path into the place to use and answers with an empty string when
    // it refuses.
    const std::string place = placeOf(stringArgument(frame->args[0]));
    // The && keeps the operation from running on a refused place. The script sees the same false
    // for a refusal and for a failed operation.
    frame->results[0].setBool(!place.empty() && operation(*layer, place.c_str()));
}

void saveGrowthStateToFile(void* object, Frame* frame) {
    // Saving is checked by writablePlace and loading by readablePlace. Swapping them would apply
    // the wrong folder rules.
    growthFileCall(
        object, frame, [](const char* path) { return writablePlace(path); },
        [](FoliageTransformGroup& layer, const char* place) {
            return layer.saveGrowthStateToFile(place);
        });
}

void loadGrowthStateFromFile(void* object, Frame* frame) {
    growthFileCall(object, frame, readablePlace,
                   [](FoliageTransformGroup& layer, const char* place) {
                       // The layer's own answer becomes the boolean the script receives.
                       return layer.loadGrowthStateFromFile(place);
                   });
}

void setGrowthStateTime(void* object, Frame* frame) {
    // The time is passed on as given, with no range check here.
    if (FoliageTransformGroup* const layer = asLayer(object))
        layer->setGrowthStateTime(floatArgument(frame->args[0]));
}

void getGrowthStateTime(void* object, Frame* frame) {
    if (const FoliageTransformGroup* const layer = asLayer(object))
        frame->results[0].setFloat(layer->getGrowthStateTime());
}

void writeGrowthDataToStream(void* object, Frame* frame) {
    const FoliageTransformGroup* const layer = asLayer(object);
    // The stream is looked up in the if statement, but the condition tests layer and stream
    // together, so nothing is written unless both exist.
    if (const NetworkStream* const stream = streamArgument(frame->args[0]); layer && stream)
        layer->writeGrowthData(stream->getWriteStream());
}

void readGrowthDataFromStream(void* object, Frame* frame) {
    FoliageTransformGroup* const layer = asLayer(object);
    // Uses the received data, not the write side. When the layer or the data is absent, the
    // layer's state is left as it was.
    if (BitStream* const stream = readStreamArgument(frame->args[0]); layer && stream)
        layer->readGrowthData(*stream);
}

void writeGrowthUpdateDataToStream(void* object, Frame* frame) {
    const FoliageTransformGroup* const layer = asLayer(object);
    // Same conditions as writeGrowthDataToStream, but the layer writes its update data. The two
    // kinds have their own read functions, so a script must pair each write with the matching
    // read.
    if (const NetworkStream* const stream = streamArgument(frame->args[0]); layer && stream)
        layer->writeGrowthUpdateData(stream->getWriteStream());
}

void readGrowthUpdateDataFromStream(void* object, Frame* frame) {
    FoliageTransformGroup* const layer = asLayer(object);
    // Reads what writeGrowthUpdateDataToStream sends; the full growth data goes through
    // readGrowthDataFromStream.
    if (BitStream* const stream = readStreamArgument(frame->args[0]); layer && stream)
        layer->readGrowthUpdateData(*stream);
}

// An image side: a number (a float truncated toward zero), anything else 128. A float
// beyond the sides reads as 0, which is no side, rather than being converted out of range.
i64 imageSideArgument(const ScriptValue& value) {
    // Integers skip the size test here, so 0, negative or huge values come back unchanged and are
    // left for isImageSide to reject.
    if (value.type == ScriptTypeInteger) return value.intValue;
    // NaN and the infinities fail this test and fall through to the default size instead of being
    // refused.
    if (value.type == ScriptTypeFloat && std::isfinite(value.floatValue)) {
        // Truncation comes before the comparison, so 512.9 counts as 512, and 0.5 becomes 0 and is
        // later refused.
        const double side = std::trunc(static_cast<double>(value.floatValue));
        // The comparison must come before the cast, as converting a float that does not fit an i64
        // is undefined. Negative sides within the limit pass through and are rejected by
        // isImageSide.
        return std::fabs(side) <= FoliageStateOverlay::MaxImageSize ? static_cast<i64>(side) : 0;
    }
    return FoliageStateOverlay::DefaultImageSize;
}

bool isImageSide(i64 side) {
    // Both ends are allowed. Passing this test also makes the casts to u32 in
    // createFoliageStateOverlay exact.
    return side >= 1 && side <= FoliageStateOverlay::MaxImageSize;
}

void* createFoliageStateOverlay(Frame* frame) {
    // The sides are args[1] and args[2]; args[0] is the name. A side that is left out takes the
    // default, so a script may give the name alone.
    const i64 width = imageSideArgument(frame->args[1]);
    const i64 height = imageSideArgument(frame->args[2]);
    // Checked before anything is allocated, so a refusal has nothing to release. One bad side is
    // enough to refuse the overlay.
    if (!isImageSide(width) || !isImageSide(height)) {
        Log::getInstance().writeText(
            "Error: createFoliageStateOverlay, the image sides must be 1 to 8192 pixels\n");
        // Null tells the caller that no object was made.
        return nullptr;
    }
    auto* const overlay = new FoliageStateOverlay(stringArgument(frame->args[0]),
                                                  static_cast<u32>(width), static_cast<u32>(height));
    // The overlay is created even when there is no render device; it then simply gets no texture
    // here.
    if (IRenderDevice* const device = EngineManager::getInstance().renderDevice)
        overlay->createTexture(*device);
    // Converted to Entity* before becoming void*, since asStateOverlay starts its cast from
    // Entity*.
    return static_cast<Entity*>(overlay);
}

void resetFoliageStateOverlay(void* object, Frame*) {
    if (FoliageStateOverlay* const overlay = asStateOverlay(object)) overlay->reset();
}

// The entity an id names, when it is a foliage layer.
const Entity* layerArgument(const ScriptValue& id) {
    const Entity* const entity = entityArgument(id);
    // The cast serves only as a type test. The entity itself is returned, as that is what the
    // overlay's colour functions are given.
    return dynamic_cast<const FoliageTransformGroup*>(entity) != nullptr ? entity : nullptr;
}

void setFruitTypeColor(void* object, Frame* frame) {
    FoliageStateOverlay* const overlay = asStateOverlay(object);
    const Entity* const layer = layerArgument(frame->args[0]);
    // An id that names no layer makes the call a silent no-op, and no colour changes.
    if (overlay == nullptr || layer == nullptr) return;
    // The colour starts at args[1], directly after the layer id.
    const Vector3 color = vectorArguments(frame, 1);
    overlay->setFruitTypeColor(*layer, color.x, color.y, color.z);
}

void setGrowthStateColor(void* object, Frame* frame) {
    FoliageStateOverlay* const overlay = asStateOverlay(object);
    const Entity* const layer = layerArgument(frame->args[0]);
    if (overlay == nullptr || layer == nullptr) return;
    // One place later than in setFruitTypeColor, because args[1] holds the growth state.
    const Vector3 color = vectorArguments(frame, 2);
    // The state is converted without a check, so -1 reaches the overlay as 4294967295.
    overlay->setGrowthStateColor(*layer, static_cast<u32>(intArgument(frame->args[1])), color.x,
                                 color.y, color.z);
}

void generateFruitTypeColors(void* object, Frame*) {
    if (FoliageStateOverlay* const overlay = asStateOverlay(object))
        overlay->generateFruitTypeColors();
}

void generateGrowthStateColors(void* object, Frame*) {
    if (FoliageStateOverlay* const overlay = asStateOverlay(object))
        overlay->generateGrowthStateColors();
}

void getIsFoliageStateOverlayReady(void* object, Frame* frame) {
    // Scripts can ask this repeatedly until it turns true. The result is written only for a real
    // overlay.
    if (FoliageStateOverlay* const overlay = asStateOverlay(object))
        frame->results[0].setBool(overlay->isReady());
}

constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Float = ScriptTypeFloat;
constexpr u32 String = ScriptTypeString;
// The two class names are shared by the tables below, so that a method row and a constructor
// cannot disagree in spelling.
constexpr const char* Layer = "FoliageTransformGroup";
constexpr const char* StateOverlay = "FoliageStateOverlay";

// Script names and function names differ for the overlay rows:
// setFoliageStateOverlayFruitTypeColor runs setFruitTypeColor. The type lists must follow the args
// indexes used above, such as {Int, Int, Float, Float, Float} for layer, state and colour.
const ScriptApiMethod methods[] = {
    {Layer, {"getFoliageViewDistance", getFoliageViewDistance, {}, {Float}}},
    {Layer, {"setEnableGrowth", setEnableGrowth, {Bool}, {}}},
    {Layer, {"saveGrowthStateToFile", saveGrowthStateToFile, {String}, {Bool}}},
    {Layer, {"loadGrowthStateFromFile", loadGrowthStateFromFile, {String}, {Bool}}},
    {Layer, {"setGrowthStateTime", setGrowthStateTime, {Float}, {}}},
    {Layer, {"getGrowthStateTime", getGrowthStateTime, {}, {Float}}},
    {Layer, {"writeGrowthDataToStream", writeGrowthDataToStream, {Int}, {}}},
    {Layer, {"readGrowthDataFromStream", readGrowthDataFromStream, {Int}, {}}},
    {Layer, {"writeGrowthUpdateDataToStream", writeGrowthUpdateDataToStream, {Int}, {}}},
    {Layer, {"readGrowthUpdateDataFromStream", readGrowthUpdateDataFromStream, {Int}, {}}},
    {StateOverlay, {"resetFoliageStateOverlay", resetFoliageStateOverlay, {}, {}}},
    {StateOverlay,
     {"setFoliageStateOverlayFruitTypeColor", setFruitTypeColor, {Int, Float, Float, Float}, {}}},
    {StateOverlay,
     {"setFoliageStateOverlayGrowthStateColor",
      setGrowthStateColor,
      {Int, Int, Float, Float, Float},
      {}}},
    {StateOverlay,
     {"generateFoliageStateOverlayFruitTypeColors", generateFruitTypeColors, {}, {}}},
    {StateOverlay,
     {"generateFoliageStateOverlayGrowthStateColors", generateGrowthStateColors, {}, {}}},
    {StateOverlay, {"getIsFoliageStateOverlayReady", getIsFoliageStateOverlayReady, {}, {Bool}}},
};

// Only the overlay can be created through this table; foliage layers have methods here but no
// constructor.
const ScriptApiConstructor constructors[] = {{StateOverlay, createFoliageStateOverlay}};

} // namespace

ScriptApiArea getFoliageScriptApi() {
    // No free functions and no host hook are supplied, just the methods of both classes and the
    // one constructor.
    return {{}, methods, nullptr, constructors};
}
