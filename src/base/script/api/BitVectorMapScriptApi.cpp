// The script class "BitVectorMap": scripts' own maps of small values, filled, queried over
// points and parallelograms, kept in BRLE files and sent through streams.

#include "base/network/NetworkStream.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/terrain/BitVectorMap.h"

namespace {

using Frame = ScriptCallFrame;

// Casts through Entity*, matching createBitVectorMap, which converts to Entity* before returning
// the object as void*. It yields a reference without any check, so the functions here must be
// reached only for real maps.
BitVectorMap& mapOf(void* object) {
    return *static_cast<BitVectorMap*>(static_cast<Entity*>(object));
}

u32 uintArgument(const ScriptValue& value) {
    // Negative script numbers wrap rather than clamp: -1 becomes 4294967295, and it is left to the
    // map to deal with such a value.
    return static_cast<u32>(intArgument(value));
}

// The six floats of a parallelogram from args[0].
DensityParallelogram parallelogramArgument(const Frame* frame) {
    // These take args[0] to args[5], so the callers' own arguments start at args[6].
    return {floatArgument(frame->args[0]), floatArgument(frame->args[1]),
            floatArgument(frame->args[2]), floatArgument(frame->args[3]),
            floatArgument(frame->args[4]), floatArgument(frame->args[5])};
}

void* createBitVectorMap(Frame* frame) {
    return static_cast<Entity*>(new BitVectorMap(stringArgument(frame->args[0])));
}

void loadNew(void* object, Frame* frame) {
    // Three unsigned numbers and a flag, passed in script order with no range check on this side.
    mapOf(object).create(uintArgument(frame->args[0]), uintArgument(frame->args[1]),
                         uintArgument(frame->args[2]), boolArgument(frame->args[3]));
}

void loadFromFile(void* object, Frame* frame) {
    // The script learns from the boolean whether loading worked.
    frame->results[0].setBool(
        mapOf(object).loadFromFile(stringArgument(frame->args[0]), uintArgument(frame->args[1])));
}

void saveToFile(void* object, Frame* frame) {
    // No result is handed back, in line with the empty result list in the method's row.
    mapOf(object).saveToFile(stringArgument(frame->args[0]));
}

void readFromStream(void* object, Frame* frame) {
    const NetworkStream* const stream = streamArgument(frame->args[0]);
    // Two things can be absent: a stream for this id, and received data on that stream. In either
    // case the map keeps its contents.
    if (stream != nullptr && stream->getReadStream() != nullptr)
        mapOf(object).readFromStream(*stream->getReadStream());
}

void writeToStream(void* object, Frame* frame) {
    // Only the stream itself is tested here. The write side is passed on directly, unlike the read
    // side above.
    if (const NetworkStream* const stream = streamArgument(frame->args[0]))
        mapOf(object).writeToStream(stream->getWriteStream());
}

void getPoint(void* object, Frame* frame) {
    // The first two arguments stay signed, so negative coordinates reach the map as negative
    // numbers. The last two are converted to unsigned.
    const u32 value =
        mapOf(object).getPoint(intArgument(frame->args[0]), intArgument(frame->args[1]),
                               uintArgument(frame->args[2]), uintArgument(frame->args[3]));
    // Script integers are signed, so a value above 2147483647 would show up as negative.
    frame->results[0].setInt(static_cast<i32>(value));
}

void getParallelogram(void* object, Frame* frame) {
    // The six floats come first, then two unsigned arguments. The sum returns as a signed integer,
    // with the same limit as in getPoint.
    const u32 sum = mapOf(object).getParallelogram(
        parallelogramArgument(frame), uintArgument(frame->args[6]), uintArgument(frame->args[7]));
    frame->results[0].setInt(static_cast<i32>(sum));
}

void setParallelogram(void* object, Frame* frame) {
    // Takes one argument more than getParallelogram, args[8], and also hands a sum back to the
    // script.
    const u32 sum =
        mapOf(object).setParallelogram(parallelogramArgument(frame), uintArgument(frame->args[6]),
                                       uintArgument(frame->args[7]), uintArgument(frame->args[8]));
    frame->results[0].setInt(static_cast<i32>(sum));
}

void getSize(void* object, Frame* frame) {
    // Width first, then height: scripts receive them as two results in this order.
    frame->results[0].setInt(static_cast<i32>(mapOf(object).getWidth()));
    frame->results[1].setInt(static_cast<i32>(mapOf(object).getHeight()));
}

void getNumChannels(void* object, Frame* frame) {
    frame->results[0].setInt(static_cast<i32>(mapOf(object).getNumChannels()));
}

constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Float = ScriptTypeFloat;
constexpr u32 String = ScriptTypeString;
// One constant serves the method rows and the constructor, so the class name cannot differ between
// them.
constexpr const char* Class = "BitVectorMap";

// The type lists must agree with the indexes read above: setBitVectorMapParallelogram has six
// floats and three integers, args[0] to args[8].
const ScriptApiMethod methods[] = {
    {Class, {"loadBitVectorMapNew", loadNew, {Int, Int, Int, Bool}, {}}},
    {Class, {"loadBitVectorMapFromFile", loadFromFile, {String, Int}, {Bool}}},
    {Class, {"saveBitVectorMapToFile", saveToFile, {String}, {}}},
    {Class, {"readBitVectorMapFromStream", readFromStream, {Int}, {}}},
    {Class, {"writeBitVectorMapToStream", writeToStream, {Int}, {}}},
    {Class, {"getBitVectorMapPoint", getPoint, {Int, Int, Int, Int}, {Int}}},
    {Class,
     {"getBitVectorMapParallelogram",
      getParallelogram,
      {Float, Float, Float, Float, Float, Float, Int, Int},
      {Int}}},
    {Class,
     {"setBitVectorMapParallelogram",
      setParallelogram,
      {Float, Float, Float, Float, Float, Float, Int, Int, Int},
      {Int}}},
    {Class, {"getBitVectorMapSize", getSize, {}, {Int, Int}}},
    {Class, {"getBitVectorMapNumChannels", getNumChannels, {}, {Int}}},
};

const ScriptApiConstructor constructors[] = {{Class, createBitVectorMap}};

} // namespace

ScriptApiArea getBitVectorMapScriptApi() {
    // Only methods and constructors are supplied; there are no free functions and no hook for the
    // host.
    return {{}, methods, nullptr, constructors};
}
