// The script classes TerrainDetailTransformGroup (terrain detail and foliage layers: their
// density settings, the area operations in world units, the density map's file and stream
// form) and TerrainDetailUpdater with its create function.

#include "base/core/Log.h"
#include "base/io/FileSystem.h"
#include "base/io/OwnedFolders.h"
#include "base/io/PathUtil.h"
#include "base/network/BitStream.h"
#include "base/network/NetworkStream.h"
#include "base/scene/SceneTypes.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/TerrainDetailTransformGroup.h"
#include "base/terrain/TerrainDetailUpdater.h"
#include "base/util/StringUtil.h"

#include <cstring>
#include <vector>

namespace {

using Frame = ScriptCallFrame;
using Counters = DensityAreaCounters;

// Lets scripts drive terrain detail layers and their updaters. A call arrives as an untyped object
// and a frame of argument and result slots; the handler narrows the object to its class, converts
// the arguments, forwards them to the engine object and writes the results back into the frame. An
// object of another class ends the call with its results untouched, while a bad mask id gives zero
// results. The operator and mask settings reach the layer through calls of their own, separate
// from the area operations. The tables at the end tie script names and argument types to the
// handlers, so the argument indexes used here must agree with them.
TerrainDetailTransformGroup* asLayer(Entity* entity) {
    return entity != nullptr && (entity->getClassBits() & EntityClassTerrainDetailTransformGroup)
               ? static_cast<TerrainDetailTransformGroup*>(entity)
               : nullptr;
}

// The pointer must have been an Entity pointer before it became void, because the cast back is
// valid only for that same type. The class bits then decide the downcast.
TerrainDetailTransformGroup* layerOf(void* object) {
    return asLayer(static_cast<Entity*>(object));
}

// Compares the exact script class id, where asLayer tests a class bit. The object must not be
// null, since it is read without a test.
TerrainDetailUpdater* updaterOf(void* object) {
    Entity* const entity = static_cast<Entity*>(object);
    return entity->getScriptClassId() == TerrainDetailUpdater::ScriptClassId
               ? static_cast<TerrainDetailUpdater*>(entity)
               : nullptr;
}

// Keeps the 32 bits of the integer, so a script's -1 arrives as 4294967295.
u32 uintArgument(const ScriptValue& value) {
    return static_cast<u32>(intArgument(value));
}

// A number argument of any type: integers as they are, floats truncated, anything else 0.
i32 numberArgument(const ScriptValue& value) {
    if (value.type == ScriptTypeInteger) return value.intValue;
    // A NaN is the one number that differs from itself; it is turned into 0 here because it would
    // pass both range tests below and reach the cast.
    if (value.type != ScriptTypeFloat || !(value.number == value.number)) return 0;
    // Both limits are tested before the cast, as converting a number outside the integer range is
    // undefined. So 1e10 gives 2147483647, and -3.9 passes through to become -3.
    if (value.number >= 2147483647.0) return 2147483647;
    if (value.number <= -2147483648.0) return -2147483647 - 1;
    return static_cast<i32>(value.number);
}

// Counts and sums are unsigned; those beyond the 32-bit integers go as exact numbers.
void setCount(ScriptValue& result, u32 value) {
    // 2147483647 is the largest value that fits a signed result. 4000000000 sent as an integer
    // would reach the script as a negative count, so it goes out as a number instead.
    if (value <= 0x7FFFFFFFu)
        result.setInt(static_cast<i32>(value));
    else
        result.setNumber(value);
}

// Takes arguments 0 to 5 in the order of the structure's fields. Each area operation that uses it
// therefore has its own further arguments from index 6 on.
DensityParallelogram parallelogramArgument(const Frame* frame) {
    return {floatArgument(frame->args[0]), floatArgument(frame->args[1]),
            floatArgument(frame->args[2]), floatArgument(frame->args[3]),
            floatArgument(frame->args[4]), floatArgument(frame->args[5])};
}

// The mask layer an id names, or null when it names no terrain detail layer.
const TerrainDetailTransformGroup* maskLayerArgument(const ScriptValue& id) {
    return asLayer(entityArgument(id));
}

// Shared by the get and set operations: the getters pass the matched count as the second result,
// the setters the written count.
void setSumResults(Frame* frame, u32 sum, u32 passed, u32 total) {
    setCount(frame->results[0], sum);
    setCount(frame->results[1], passed);
    setCount(frame->results[2], total);
}

// The change sum can be negative and goes out as a signed integer; the other three results are
// unsigned and pass through setCount.
void setAddResults(Frame* frame, u32 sum, const Counters& counters) {
    setCount(frame->results[0], sum);
    setCount(frame->results[1], counters.written);
    frame->results[2].setInt(counters.changeSum);
    setCount(frame->results[3], counters.total);
}

void setDensityNewTypeIndexMode(void* object, Frame* frame) {
    if (TerrainDetailTransformGroup* const layer = layerOf(object))
        layer->setNewTypeIndexMode(uintArgument(frame->args[0]));
}

void setDensityTypeIndexCompareMode(void* object, Frame* frame) {
    if (TerrainDetailTransformGroup* const layer = layerOf(object))
        layer->setTypeIndexCompareMode(uintArgument(frame->args[0]));
}

// The shift stays signed, unlike the two modes above, so a negative one reaches the layer
// unchanged.
void setDensityReturnValueShift(void* object, Frame* frame) {
    if (TerrainDetailTransformGroup* const layer = layerOf(object))
        layer->setReturnShift(intArgument(frame->args[0]));
}

// The value test of an operator text: "greater" v, "between" v and a second value, or
// exactly v.
struct CompareParams {
    // Both bounds belong to the range: an exact test has min equal to max, and "greater" begins
    // one above its value.
    i32 min;
    i32 max;
    // Both come from the arguments after the second value, and are 0 when those are left out or
    // are not numbers.
    u32 include;
    u32 exclude;
};

// Starts from the exact test and widens it by operator. With value 3, "greater" gives 4 to
// 2147483647, "between" with a second value of 5 gives 3 to 5, and any other text, or none, gives
// 3 to 3.
CompareParams compareParamsArguments(const Frame* frame) {
    const char* const op = stringArgument(frame->args[0]);
    const i32 value = intArgument(frame->args[1]);
    CompareParams params{value, value, static_cast<u32>(numberArgument(frame->args[3])),
                         static_cast<u32>(numberArgument(frame->args[4]))};
    if (op != nullptr && std::strcmp(op, "greater") == 0) {
        // The addition is skipped at 2147483647, where it would overflow a signed integer; min
        // then stays at that value.
        params.min = value + (value < 2147483647 ? 1 : 0);
        params.max = 2147483647;
    } else if (op != nullptr && std::strcmp(op, "between") == 0) {
        const ScriptValue& second = frame->args[2];
        // The type is tested first because numberArgument turns a missing value into 0, which
        // would make the range end at 0. Without a second number the range is open at the top. The
        // bounds are passed on as given, without being swapped.
        const bool number = second.type == ScriptTypeInteger || second.type == ScriptTypeFloat;
        params.max = number ? numberArgument(second) : 2147483647;
    }
    return params;
}

// Reads the same five arguments as setDensityMaskParams through the shared parser; only the setter
// on the layer differs. A change in the parser affects both script functions.
void setDensityCompareParams(void* object, Frame* frame) {
    TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    const CompareParams p = compareParamsArguments(frame);
    layer->setCompareParams(p.min, p.max, p.include, p.exclude);
}

void setDensityMaskParams(void* object, Frame* frame) {
    TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    const CompareParams p = compareParamsArguments(frame);
    layer->setMaskParams(p.min, p.max, p.include, p.exclude);
}

// The six area arguments are all it needs. The result slot stays unset when the object is no
// detail layer.
void getDensityParallelogramArea(void* object, Frame* frame) {
    if (const TerrainDetailTransformGroup* const layer = layerOf(object))
        setCount(frame->results[0], layer->getDensityParallelogramArea(parallelogramArgument(frame)));
}

void getDensityParallelogram(void* object, Frame* frame) {
    const TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    Counters counters;
    // The sum is the return value, while the counts come back through the counters passed by
    // reference, so they may be read only after the call.
    const u32 sum = layer->getDensityParallelogram(parallelogramArgument(frame),
                                                   uintArgument(frame->args[6]),
                                                   uintArgument(frame->args[7]), counters);
    setSumResults(frame, sum, counters.matched, counters.total);
}

void setDensityParallelogram(void* object, Frame* frame) {
    TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    Counters counters;
    // Arguments 6 and 7 are passed just as in getDensityParallelogram; argument 8 is the extra
    // one, taken as unsigned.
    const u32 sum = layer->setDensityParallelogram(
        parallelogramArgument(frame), uintArgument(frame->args[6]), uintArgument(frame->args[7]),
        uintArgument(frame->args[8]), counters);
    setSumResults(frame, sum, counters.written, counters.total);
}

void getDensityMaskedParallelogram(void* object, Frame* frame) {
    const TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    // Zeros go in before the mask is looked up, so a script that passes an id of no detail layer
    // still gets three numbers instead of unset results.
    setSumResults(frame, 0, 0, 0);
    const TerrainDetailTransformGroup* const mask = maskLayerArgument(frame->args[8]);
    if (mask == nullptr) return;
    Counters counters;
    // The masked calls share one layout: the area in 0 to 5, two values for this layer in 6 and 7,
    // the mask's id in 8, and two values for the mask in 9 and 10. The setting and adding forms
    // put their value in 11.
    const u32 sum = layer->getDensityMaskedParallelogram(
        parallelogramArgument(frame), uintArgument(frame->args[6]), uintArgument(frame->args[7]),
        *mask, uintArgument(frame->args[9]), uintArgument(frame->args[10]), counters);
    setSumResults(frame, sum, counters.matched, counters.total);
}

void setDensityMaskedParallelogram(void* object, Frame* frame) {
    TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    // Written first for the same reason as in getDensityMaskedParallelogram. A bad mask id changes
    // no density, as the layer is not called.
    setSumResults(frame, 0, 0, 0);
    const TerrainDetailTransformGroup* const mask = maskLayerArgument(frame->args[8]);
    if (mask == nullptr) return;
    Counters counters;
    const u32 sum = layer->setDensityMaskedParallelogram(
        parallelogramArgument(frame), uintArgument(frame->args[6]), uintArgument(frame->args[7]),
        *mask, uintArgument(frame->args[9]), uintArgument(frame->args[10]),
        uintArgument(frame->args[11]), counters);
    setSumResults(frame, sum, counters.written, counters.total);
}

void addDensityParallelogram(void* object, Frame* frame) {
    TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    Counters counters;
    // The last argument is an amount to add and stays signed, so a script can pass -1;
    // setDensityParallelogram takes its value as unsigned.
    const u32 sum = layer->addDensityParallelogram(
        parallelogramArgument(frame), uintArgument(frame->args[6]), uintArgument(frame->args[7]),
        intArgument(frame->args[8]), counters);
    setAddResults(frame, sum, counters);
}

void addDensityMaskedParallelogram(void* object, Frame* frame) {
    TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    // Fills all four results from empty counters before the mask test, so the early return below
    // leaves defined values behind.
    setAddResults(frame, 0, Counters());
    const TerrainDetailTransformGroup* const mask = maskLayerArgument(frame->args[8]);
    if (mask == nullptr) return;
    Counters counters;
    const u32 sum = layer->addDensityMaskedParallelogram(
        parallelogramArgument(frame), uintArgument(frame->args[6]), uintArgument(frame->args[7]),
        *mask, uintArgument(frame->args[9]), uintArgument(frame->args[10]),
        intArgument(frame->args[11]), counters);
    setAddResults(frame, sum, counters);
}

void setTypeIndexMaskedParallelogram(void* object, Frame* frame) {
    TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    frame->results[0].setInt(0);
    frame->results[1].setInt(0);
    // The mask id is at index 6 here, not 8, because this operation takes no pair of values for
    // the layer itself. The mask's own two values follow in 7 and 8.
    const TerrainDetailTransformGroup* const mask = maskLayerArgument(frame->args[6]);
    if (mask == nullptr) return;
    Counters counters;
    setCount(frame->results[0], layer->setTypeIndexMaskedParallelogram(
                                    parallelogramArgument(frame), *mask,
                                    uintArgument(frame->args[7]), uintArgument(frame->args[8]),
                                    counters));
}

// The member function is a template argument, so each use yields a plain function with the handler
// signature the method table needs. getDensityRegion and getDensityRegionWorld share this body,
// and both must be const because the layer is.
template <u32 (TerrainDetailTransformGroup::*Region)(f32, f32, f32, f32, u32, u32) const>
void getRegion(void* object, Frame* frame) {
    const TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr) return;
    setCount(frame->results[0],
             (layer->*Region)(floatArgument(frame->args[0]), floatArgument(frame->args[1]),
                              floatArgument(frame->args[2]), floatArgument(frame->args[3]),
                              uintArgument(frame->args[4]), uintArgument(frame->args[5])));
}

// A name a script chose must stay in the program's own folders: an absolute one by its text
// and by the real place of its folder, a relative one (taken from the program's folder by
// the file layer) without climbing above it.
bool isSavePathAllowed(const char* name) {
    // The slashes are unified first, so that the folder split and the checks after it see one form
    // of separator.
    const std::string path = toForwardSlashes(name);
    std::string folder;
    getDirectoryPart(path, folder);
    // An absolute path without a folder part is tested by its own text in place of the folder. A
    // relative one such as "../x" is refused because it leads above the starting folder.
    const bool inside = isAbsolutePath(path.c_str())
                            ? staysInsideOwnedFolders(path, folder.empty() ? path : folder)
                            : !climbsAboveStart(path);
    if (inside) return true;
    // The log shows the name as the script gave it, not the form with unified slashes.
    Log::getInstance()
        .writeText("Error: Refusing to save a density map outside the program's folders: '")
        .writeText(name)
        .writeText("'\n");
    return false;
}

void saveDensityMapToFile(void* object, Frame* frame) {
    const TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr || layer->getDensityMap() == nullptr) return;
    const char* const name = stringArgument(frame->args[0]);
    // A null name has no path to test and goes on to the density map as null. A refused name ends
    // the call after isSavePathAllowed has logged it.
    if (name != nullptr && !isSavePathAllowed(name)) return;
    layer->getDensityMap()->saveToFile(name);
}

void getDensityMapFileName(void* object, Frame* frame) {
    const TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer == nullptr || layer->getDensityMap() == nullptr) return;
    const std::string& name = layer->getDensityMap()->getFileName();
    // Scripts see the bare file name: "maps/a/fruit" gives "fruit", and a name without a slash is
    // returned whole. Only the forward slash counts as a separator.
    const size_t slash = name.rfind('/');
    frame->results[0].setOwnedString(
        newOwnedString(slash == std::string::npos ? name : name.substr(slash + 1)));
}

// A layer without a density map leaves the result unset, which a script can tell apart from a size
// of 0.
void getDensityMapSize(void* object, Frame* frame) {
    const TerrainDetailTransformGroup* const layer = layerOf(object);
    if (layer != nullptr && layer->getDensityMap() != nullptr)
        setCount(frame->results[0], layer->getDensityMap()->getSize());
}

void getTerrainDetailNumChannels(void* object, Frame* frame) {
    if (const TerrainDetailTransformGroup* const layer = layerOf(object))
        setCount(frame->results[0], layer->getNumDensityMapChannels());
}

void getTerrainDetailViewDistance(void* object, Frame* frame) {
    if (const TerrainDetailTransformGroup* const layer = layerOf(object))
        frame->results[0].setFloat(layer->getEffectiveViewDistance());
}

void writeDensityDataToStream(void* object, Frame* frame) {
    const TerrainDetailTransformGroup* const layer = layerOf(object);
    NetworkStream* const stream = streamArgument(frame->args[0]);
    if (layer == nullptr || stream == nullptr || layer->getDensityMap() == nullptr) return;
    std::vector<u8> block;
    // The block is compressed before anything is written, so a failure leaves the stream as it
    // was, without a count that no data follows.
    if (!layer->getDensityMap()->compressToBuffer(block)) return;
    BitStream& out = stream->getWriteStream();
    // The byte count comes first, as readDensityDataFromStream needs it to size its buffer. The
    // two functions define one format and must change together.
    out.writeUInt32(static_cast<u32>(block.size()));
    out.writeAlignedBytes(block.data(), static_cast<u32>(block.size()));
}

void readDensityDataFromStream(void* object, Frame* frame) {
    const TerrainDetailTransformGroup* const layer = layerOf(object);
    const NetworkStream* const stream = streamArgument(frame->args[0]);
    if (layer == nullptr || stream == nullptr || stream->getReadStream() == nullptr ||
        layer->getDensityMap() == nullptr)
        return;
    BitStream& in = *stream->getReadStream();
    u32 byteCount = 0;
    if (!in.readUInt32(byteCount)) return;
    // The block was written on a byte boundary, so the padding bits are skipped here. Doing this
    // before the size test also keeps them out of the unread bits counted there.
    in.alignReadToByteBoundary();
    // The count comes from the stream and is checked before it sizes the buffer; otherwise it
    // could ask for up to 4 GB. With 80 unread bits, 10 bytes pass and 11 are refused. The
    // division avoids the overflow that multiplying the count by 8 could cause.
    if (byteCount > in.getNumberOfUnreadBits() / 8) return;
    std::vector<u8> block(byteCount);
    if (!in.readAlignedBytes(block.data(), byteCount)) return;
    // The map is replaced through the layer's pointer, which is why the layer itself can be const.
    // It is reached only once the whole block has been read.
    layer->getDensityMap()->decompressFromBuffer(block.data(), byteCount);
}

void* createTerrainDetailUpdater(Frame* frame) {
    // The layer is argument 1, after the name. It is resolved first, so that a bad id is logged
    // and no updater is created.
    TerrainDetailTransformGroup* const layer = asLayer(entityArgument(frame->args[1]));
    if (layer == nullptr) {
        Log::getInstance()
            .writeText("Error: invalid terrain detail with id ")
            .writeText(idText(frame->args[1]).c_str())
            .writeText("\n");
        return nullptr;
    }
    // The constructor table lists no argument types, so arguments 2 to 9 may be missing or of
    // another type; numberArgument turns those into 0.
    auto number = [frame](u32 i) { return numberArgument(frame->args[i]); };
    const ScriptValue& cycle = frame->args[10];
    // An integer is accepted as well and converted, so 5 and 5.0 mean the same time. Any other
    // type gives 0.
    const f32 cycleTime = cycle.type == ScriptTypeFloat     ? cycle.floatValue
                          : cycle.type == ScriptTypeInteger ? static_cast<f32>(cycle.intValue)
                                                            : 0.0f;
    // The cast to Entity comes before the conversion to void, because updaterOf and layerOf cast
    // the pointer back to Entity. Returning the updater's own pointer could give a different
    // address. The new object is handed to the caller.
    return static_cast<Entity*>(new TerrainDetailUpdater(
        stringArgument(frame->args[0]), layer, static_cast<u32>(number(2)),
        static_cast<u32>(number(3)), number(4), number(5), number(6), static_cast<u32>(number(7)),
        static_cast<u32>(number(8)), static_cast<u32>(number(9)), cycleTime));
}

void setUpdateCycleTime(void* object, Frame* frame) {
    if (TerrainDetailUpdater* const updater = updaterOf(object))
        updater->setUpdateCycleTime(floatArgument(frame->args[0]));
}

void setUpdateDeltaValue(void* object, Frame* frame) {
    if (TerrainDetailUpdater* const updater = updaterOf(object))
        updater->setDeltaValue(intArgument(frame->args[0]));
}

void setUpdateMinMaxValue(void* object, Frame* frame) {
    // The first argument is unsigned, the two after it signed, so negative limits reach the
    // updater unchanged.
    if (TerrainDetailUpdater* const updater = updaterOf(object))
        updater->setMinMaxValue(uintArgument(frame->args[0]), intArgument(frame->args[1]),
                                intArgument(frame->args[2]));
}

// The terrain keeps no info layers: a terrain id finds none.
void setUpdateMaskFromInfoLayer(void* object, Frame* frame) {
    TerrainDetailUpdater* const updater = updaterOf(object);
    if (updater == nullptr) return;
    // An id of 0 resets the mask to a default one. A value that holds no id does not equal 0 and
    // falls through to the terrain check, where it is reported.
    if (frame->args[0].getId() == 0u) {
        updater->setMask(TerrainDetailUpdater::Mask());
        return;
    }
    const Entity* const terrain = entityArgument(frame->args[0]);
    Log& log = Log::getInstance();
    // Null is tested before the class bits are read. Either failure logs the id and leaves the
    // updater's mask as it was.
    if (terrain == nullptr || (terrain->getClassBits() & EntityClassTerrainTransformGroup) == 0) {
        log.writeText("Error: invalid terrain id ").writeText(idText(frame->args[0]).c_str()).writeText("\n");
        return;
    }
    const char* const name = stringArgument(frame->args[1]);
    log.writeText("Error: failed to find update mask info layer '")
        .writeText(name != nullptr ? name : "")
        .writeText("'\n");
}

constexpr u32 I = ScriptTypeInteger;
constexpr u32 F = ScriptTypeFloat;
constexpr u32 S = ScriptTypeString;
// Marks an argument that may have any type or be left out; the handler must then look at the type
// itself, as compareParamsArguments does.
constexpr u32 Any = ScriptTypeNone;
constexpr const char* Layer = "TerrainDetailTransformGroup";
constexpr const char* Updater = "TerrainDetailUpdater";

// Each entry lists the argument types and then the result types. A handler reads its arguments by
// index, so an entry must list at least as many as the highest index used:
// setDensityMaskedParallelogram reads index 11 and lists twelve.
const ScriptApiMethod methods[] = {
    {Layer, Method("setDensityNewTypeIndexMode", setDensityNewTypeIndexMode, {I})},
    {Layer, Method("setDensityTypeIndexCompareMode", setDensityTypeIndexCompareMode, {I})},
    {Layer, Method("setDensityReturnValueShift", setDensityReturnValueShift, {I})},
    {Layer, Method("setDensityCompareParams", setDensityCompareParams, {S, I, Any, Any, Any})},
    {Layer, Method("setDensityMaskParams", setDensityMaskParams, {S, I, Any, Any, Any})},
    {Layer, Method("getDensityParallelogramArea", getDensityParallelogramArea, {F, F, F, F, F, F}, {I})},
    {Layer, Method("getDensityParallelogram", getDensityParallelogram, {F, F, F, F, F, F, I, I}, {I, I, I})},
    {Layer, Method("setDensityParallelogram", setDensityParallelogram, {F, F, F, F, F, F, I, I, I}, {I, I, I})},
    {Layer, Method("getDensityMaskedParallelogram", getDensityMaskedParallelogram,
                   {F, F, F, F, F, F, I, I, I, I, I}, {I, I, I})},
    {Layer, Method("setDensityMaskedParallelogram", setDensityMaskedParallelogram,
                   {F, F, F, F, F, F, I, I, I, I, I, I}, {I, I, I})},
    {Layer, Method("addDensityParallelogram", addDensityParallelogram, {F, F, F, F, F, F, I, I, I},
                   {I, I, I, I})},
    {Layer, Method("addDensityMaskedParallelogram", addDensityMaskedParallelogram,
                   {F, F, F, F, F, F, I, I, I, I, I, I}, {I, I, I, I})},
    {Layer, Method("setTypeIndexMaskedParallelogram", setTypeIndexMaskedParallelogram,
                   {F, F, F, F, F, F, I, I, I}, {I, I})},
    {Layer, Method("getDensityRegion", getRegion<&TerrainDetailTransformGroup::getDensityRegion>,
                   {F, F, F, F, I, I}, {I})},
    {Layer, Method("getDensityRegionWorld",
                   getRegion<&TerrainDetailTransformGroup::getDensityRegionWorld>, {F, F, F, F, I, I},
                   {I})},
    {Layer, Method("saveDensityMapToFile", saveDensityMapToFile, {S})},
    {Layer, Method("getDensityMapFileName", getDensityMapFileName, {}, {S})},
    {Layer, Method("getDensityMapSize", getDensityMapSize, {}, {I})},
    {Layer, Method("getTerrainDetailNumChannels", getTerrainDetailNumChannels, {}, {I})},
    {Layer, Method("getTerrainDetailViewDistance", getTerrainDetailViewDistance, {}, {F})},
    {Layer, Method("writeDensityDataToStream", writeDensityDataToStream, {I})},
    {Layer, Method("readDensityDataFromStream", readDensityDataFromStream, {I})},
    {Updater, Method("setUpdateCycleTime", setUpdateCycleTime, {F})},
    {Updater, Method("setUpdateDeltaValue", setUpdateDeltaValue, {I})},
    {Updater, Method("setUpdateMaskFromInfoLayer", setUpdateMaskFromInfoLayer, {I, S, I, I})},
    {Updater, Method("setUpdateMinMaxValue", setUpdateMinMaxValue, {I, I, I})},
};

const ScriptApiConstructor constructors[] = {{Updater, createTerrainDetailUpdater}};

} // namespace

// The first member is empty because this area has no global functions, and the null means it needs
// no call with the script host.
ScriptApiArea getTerrainDetailScriptApi() {
    return {{}, methods, nullptr, constructors};
}
