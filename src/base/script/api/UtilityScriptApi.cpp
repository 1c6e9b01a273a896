// Global utility functions of the script API: 32-bit bit operations, the Euler-angle
// conversion, UTF-8 text functions, logging, debug drawing, running further script files
// and printing the script call stack.

#include "base/app/EngineManager.h"
#include "base/render/RenderState.h"
#include "base/core/Log.h"
#include "base/core/ResourceManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallingState.h"
#include "base/script/ScriptDesc.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/util/MatrixMath.h"
#include "base/util/QuaternionMath.h"
#include "base/util/Utf8.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

using Frame = ScriptCallFrame;

u32 uintArgument(const Frame* frame, int index) {
    return static_cast<u32>(intArgument(frame->args[index]));
}

void setUIntResult(Frame* frame, u32 value) {
    frame->results[0].setInt(static_cast<i32>(value));
}

void bitAnd(void*, Frame* frame) {
    setUIntResult(frame, uintArgument(frame, 0) & uintArgument(frame, 1));
}

void bitOr(void*, Frame* frame) {
    setUIntResult(frame, uintArgument(frame, 0) | uintArgument(frame, 1));
}

void bitNot(void*, Frame* frame) {
    setUIntResult(frame, ~uintArgument(frame, 0));
}

void bitXor(void*, Frame* frame) {
    setUIntResult(frame, uintArgument(frame, 0) ^ uintArgument(frame, 1));
}

void bitShiftLeft(void*, Frame* frame) {
    setUIntResult(frame, uintArgument(frame, 0) << (uintArgument(frame, 1) & 31));
}

void bitShiftRight(void*, Frame* frame) {
    setUIntResult(frame, uintArgument(frame, 0) >> (uintArgument(frame, 1) & 31));
}

// The multiply-and-look-up integer base-2 logarithm. The right shifts are arithmetic, so
// every negative value smears to all ones and gives 31.
void bitHighestSet(void*, Frame* frame) {
    static constexpr u8 table[32] = {0, 9,  1,  10, 13, 21, 2,  29, 11, 14, 16, 18, 22, 25, 3, 30,
                                     8, 12, 20, 28, 15, 17, 24, 7,  19, 27, 23, 6,  26, 5,  4, 31};
    i32 a = intArgument(frame->args[0]);
    for (const int shift : {1, 2, 4, 8, 16})
        a |= a >> shift;
    frame->results[0].setInt(table[(static_cast<u32>(a) * 0x07C4ACDDu) >> 27]);
}

// The rotation Rz(z)·Ry(y)·Rx(x) of a node with these Euler angles, as a quaternion.
void mathEulerToQuaternion(void*, Frame* frame) {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    rotateMatrixAboutAxis(m, 2, floatArgument(frame->args[2]));
    rotateMatrixAboutAxis(m, 1, floatArgument(frame->args[1]));
    rotateMatrixAboutAxis(m, 0, floatArgument(frame->args[0]));
    Quaternion q;
    quaternionFromMatrix(m, q);
    frame->results[0].setFloat(q.x);
    frame->results[1].setFloat(q.y);
    frame->results[2].setFloat(q.z);
    frame->results[3].setFloat(q.w);
}

void asciiToUtf8(void*, Frame* frame) {
    const char* const text = stringArgument(frame->args[0]);
    if (text == nullptr) return;
    frame->results[0].setOwnedString(newOwnedString(latin1ToUtf8(text, false)));
}

void unicodeToUtf8(void*, Frame* frame) {
    u8 bytes[4];
    const size_t length = encodeUtf8(uintArgument(frame, 0), bytes);
    frame->results[0].setOwnedString(
        newOwnedString({reinterpret_cast<const char*>(bytes), length}));
}

void utf8Strlen(void*, Frame* frame) {
    const char* const text = stringArgument(frame->args[0]);
    if (text == nullptr) return;
    frame->results[0].setInt(static_cast<i32>(std::min<size_t>(utf8Length(text), 0x7FFFFFFF)));
}

// An integer count, or a float truncated toward zero; anything else means to the end.
i32 substringCount(const ScriptValue& value) {
    if (value.type == ScriptTypeInteger) return value.intValue;
    if (value.type != ScriptTypeFloat || std::isnan(value.number)) return kUtf8ToEnd;
    return static_cast<i32>(std::clamp(std::trunc(value.number), -2147483648.0, 2147483647.0));
}

void utf8Substr(void*, Frame* frame) {
    const char* const text = stringArgument(frame->args[0]);
    if (text == nullptr) return;
    const std::unique_ptr<char[]> part =
        utf8Substring(text, uintArgument(frame, 1), substringCount(frame->args[2]));
    frame->results[0].setOwnedString(newOwnedString(part ? part.get() : ""));
}

void appendValue(std::string& line, const ScriptValue& value) {
    switch (value.type) {
    case ScriptTypeBoolean:
        line += value.boolValue ? "true" : "false";
        break;
    case ScriptTypeFloat: {
        // Room for the longest "%f" of a double: 309 digits, sign, point and 6 decimals.
        char text[330];
        std::snprintf(text, sizeof(text), "%f", value.number);
        line += text;
        break;
    }
    case ScriptTypeString:
        line += value.string;
        break;
    default:
        break;
    }
}

// The line goes to the log in one piece, so that no other thread's text lands inside it.
void print(void*, Frame* frame) {
    std::string line;
    for (int i = 0; i < 6; ++i)
        appendValue(line, frame->args[i]);
    line += '\n';
    Log::getInstance().writeText(line.c_str());
}

// The engine's debug drawer; none before the engine has its viewports.
DebugDraw* debugDrawer() {
    RenderState* const state = EngineManager::getInstance().getRenderState();
    return state != nullptr ? &state->debugDraw : nullptr;
}

// An opaque colour from three arguments, or a colour with alpha from four.
void colorArguments(const Frame* frame, int first, bool withAlpha, f32* color) {
    for (int i = 0; i < 3; ++i)
        color[i] = floatArgument(frame->args[first + i]);
    color[3] = withAlpha ? floatArgument(frame->args[first + 3]) : 1.0f;
}

void drawDebugPoint(void*, Frame* frame) {
    DebugDraw* const drawer = debugDrawer();
    if (drawer == nullptr) return;
    f32 color[4];
    colorArguments(frame, 3, true, color);
    drawer->addPoint(DebugDrawScript, vectorArguments(frame, 0), color);
}

void drawDebugLine(void*, Frame* frame) {
    DebugDraw* const drawer = debugDrawer();
    if (drawer == nullptr) return;
    f32 startColor[4], endColor[4];
    colorArguments(frame, 3, false, startColor);
    colorArguments(frame, 9, false, endColor);
    drawer->addLine(DebugDrawScript, vectorArguments(frame, 0), startColor,
                    vectorArguments(frame, 6), endColor);
}

// The arrow's length is the length of its direction vector.
void drawDebugArrow(void*, Frame* frame) {
    DebugDraw* const drawer = debugDrawer();
    if (drawer == nullptr) return;
    const Vector3 vector = vectorArguments(frame, 3);
    const f32 length = std::sqrt(dotProduct(vector, vector));
    f32 color[4];
    colorArguments(frame, 9, false, color);
    drawer->addArrow(vectorArguments(frame, 0), vector * (1.0f / length),
                     vectorArguments(frame, 6), length, color, DebugDrawScript);
}

// Runs a script file once: the first load is kept for the rest of the run, later calls
// with the same file and environment find it already run.
void source(void*, Frame* frame) {
    const char* const name = stringArgument(frame->args[0]);
    if (name == nullptr) return;
    const char* const environment = stringArgument(frame->args[1]);
    const ScriptDesc desc(environment != nullptr ? environment : "");
    ResourceManager& manager = ResourceManager::getInstance();
    const std::lock_guard guard(manager.getLock());
    Resource* const script = manager.loadResource(nullptr, name, Resource::ScriptType, &desc, true);
    if (script != nullptr && script->getRefCount() == 1) manager.holdResource(script);
}

LuaScriptSystem* scriptHost = nullptr;

void rememberHost(LuaScriptSystem& host) {
    scriptHost = &host;
}

// The stack of the script that called, a coroutine's own when it runs in one.
void printCallstack(void*, ScriptCallFrame*) {
    scriptHost->printCallStack(nullptr, getCallingScriptState());
}

constexpr u32 Any = ScriptTypeNone;
constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Float = ScriptTypeFloat;
constexpr u32 String = ScriptTypeString;
constexpr u32 OwnedString = ScriptTypeOwnedString;

const Method functions[] = {
    {"bitAND", bitAnd, {Int, Int}, {Int}},
    {"bitOR", bitOr, {Int, Int}, {Int}},
    {"bitNOT", bitNot, {Int}, {Int}},
    {"bitXOR", bitXor, {Int, Int}, {Int}},
    {"bitShiftLeft", bitShiftLeft, {Int, Int}, {Int}},
    {"bitShiftRight", bitShiftRight, {Int, Int}, {Int}},
    {"bitHighestSet", bitHighestSet, {Int}, {Int}},
    {"mathEulerToQuaternion",
     mathEulerToQuaternion,
     {Float, Float, Float},
     {Float, Float, Float, Float}},
    {"asciiToUtf8", asciiToUtf8, {String}, {OwnedString}},
    {"unicodeToUtf8", unicodeToUtf8, {Int}, {String}},
    {"utf8Strlen", utf8Strlen, {String}, {Int}},
    {"utf8Substr", utf8Substr, {String, Int, Any}, {OwnedString}},
    {"print", print, {Any, Any, Any, Any, Any, Any}, {}},
    {"drawDebugPoint", drawDebugPoint, {Float, Float, Float, Float, Float, Float, Float}, {}},
    {"drawDebugLine",
     drawDebugLine,
     {Float, Float, Float, Float, Float, Float, Float, Float, Float, Float, Float, Float},
     {}},
    {"drawDebugArrow",
     drawDebugArrow,
     {Float, Float, Float, Float, Float, Float, Float, Float, Float, Float, Float, Float},
     {}},
    {"source", source, {String, Any}, {}},
    {"printCallstack", printCallstack, {}, {}},
};

} // namespace

ScriptApiArea getUtilityScriptApi() {
    return {functions, {}, rememberHost};
}
