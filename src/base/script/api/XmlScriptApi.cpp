// Script access to XML property files: values by property path, new documents, loading
// from a file or from text, and saving.

#include "base/core/DomXMLFile.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/ScriptOwnedEntities.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// The type is tested before the string field is read, so a number or a missing argument becomes
// null, which readValue and writeValue treat as nothing to do.
const char* stringOrNull(const ScriptValue& value) {
    return value.type == ScriptTypeString ? value.string : nullptr;
}

// Every Properties method is bound to classes whose objects are Properties; the check
// keeps a wrongly classed entity from being misread.
Properties* asProperties(void* object) {
    // The pointer must have been stored as an Entity*. The static cast restores that type first,
    // since dynamic_cast cannot start from void*.
    return dynamic_cast<Properties*>(static_cast<Entity*>(object));
}

// The text at the path of the call's first argument, or null.
const char* readValue(void* object, const ScriptCallFrame* frame) {
    Properties* const properties = asProperties(object);
    const char* const path = stringOrNull(frame->args[0]);
    // Null covers an object of the wrong class, a path that is not a string and a null from
    // getValue; the getters do not tell these apart.
    return properties != nullptr && path != nullptr ? properties->getValue(path) : nullptr;
}

// Null text writes nothing. setXMLString relies on this when its second argument is not a string.
void writeValue(void* object, const ScriptCallFrame* frame, const char* text) {
    Properties* const properties = asProperties(object);
    const char* const path = stringOrNull(frame->args[0]);
    if (properties != nullptr && path != nullptr && text != nullptr)
        properties->setValue(path, text);
}

bool equalsTrueIgnoringCase(const char* text) {
    constexpr char word[] = "true";
    // The loop includes the terminating zero of the word, so the whole text must match: "TRUE"
    // passes, "trues" fails at the s, and "tr" fails at its own end before anything beyond it is
    // read.
    for (std::size_t i = 0; i < sizeof word; ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
        if (c != word[i]) return false;
    }
    return true;
}

// As atol reads it, with values beyond the 32-bit range held at its ends.
i32 readDecimal(const char* text) {
    // Leading blanks are skipped and reading stops at the first character that is no digit:
    // "12abc" gives 12 and text without a number gives 0. "3000000000" is held at 2147483647.
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<i32>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

void getXMLInt(void* object, ScriptCallFrame* frame) {
    // When there is no text the result stays unwritten, so a script can tell a missing property
    // from a stored 0.
    if (const char* const text = readValue(object, frame))
        frame->results[0].setInt(readDecimal(text));
}

void getXMLFloat(void* object, ScriptCallFrame* frame) {
    const char* const text = readValue(object, frame);
    if (text == nullptr) return;
    // Starts at 0 so that a defined value is returned even if parseFloat stores nothing; its
    // return value is not used.
    f32 value = 0.0f;
    parseFloat(text, value);
    frame->results[0].setFloat(value);
}

void getXMLBool(void* object, ScriptCallFrame* frame) {
    if (const char* const text = readValue(object, frame))
        frame->results[0].setBool(equalsTrueIgnoringCase(text));
}

void getXMLString(void* object, ScriptCallFrame* frame) {
    if (const char* const text = readValue(object, frame)) frame->results[0].setString(text);
}

void setXMLInt(void* object, ScriptCallFrame* frame) {
    // A value of another type leaves the property as it was, whereas setXMLBool writes "false" in
    // that case.
    if (frame->args[1].type != ScriptTypeInteger) return;
    // The longest text is "-2147483648", 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", frame->args[1].intValue);
    writeValue(object, frame, text);
}

void setXMLFloat(void* object, ScriptCallFrame* frame) {
    if (frame->args[1].type != ScriptTypeFloat) return;
    char text[64]; // "%f" of the largest float: 39 digits and 7 more characters
    // "%f" keeps six decimals, so 0.0000004 is stored as "0.000000" and reads back as 0.
    std::snprintf(text, sizeof text, "%f", static_cast<f64>(frame->args[1].floatValue));
    writeValue(object, frame, text);
}

void setXMLBool(void* object, ScriptCallFrame* frame) {
    const ScriptValue& value = frame->args[1];
    // Anything but a true boolean, a missing argument included, is written as "false".
    writeValue(object, frame,
               value.type == ScriptTypeBoolean && value.boolValue ? "true" : "false");
}

void setXMLString(void* object, ScriptCallFrame* frame) {
    writeValue(object, frame, stringOrNull(frame->args[1]));
}

void hasXMLProperty(void* object, ScriptCallFrame* frame) {
    Properties* const properties = asProperties(object);
    const char* const path = stringOrNull(frame->args[0]);
    // The result is written in every case: a wrong object or path gives false, not an unset result
    // as in the getters.
    frame->results[0].setBool(properties != nullptr && path != nullptr &&
                              properties->hasProperty(path));
}

void saveXMLFile(void* object, ScriptCallFrame*) {
    if (Properties* const properties = asProperties(object)) properties->save();
}

// The shared last step of the three creating functions. The document goes to adoptScriptEntity,
// whose number is the script's handle, and none of the callers touches the pointer afterwards.
void returnNewFile(ScriptCallFrame* frame, DomXMLFile* file) {
    frame->results[0].setNumber(adoptScriptEntity(file));
}

void createXMLFile(void*, ScriptCallFrame* frame) {
    returnNewFile(frame, new DomXMLFile(stringOrNull(frame->args[0]), stringOrNull(frame->args[1]),
                                        stringOrNull(frame->args[2])));
}

void loadXMLFile(void*, ScriptCallFrame* frame) {
    returnNewFile(frame, new DomXMLFile(stringOrNull(frame->args[0]), stringOrNull(frame->args[1]),
                                        true, true));
}

void loadXMLFileFromMemory(void*, ScriptCallFrame* frame) {
    const char* const name = stringOrNull(frame->args[0]);
    // A missing or non-boolean third argument counts as false.
    const bool textIsUtf8 = frame->args[2].type == ScriptTypeBoolean && frame->args[2].boolValue;
    auto* const file = new DomXMLFile(name, nullptr, "");
    // The text is parsed before the document is handed over, so the script does not receive a
    // number for a document still to be filled. The outcome of parsing does not change what is
    // returned.
    file->parseText(stringOrNull(frame->args[1]), name, textIsUtf8, false);
    returnNewFile(frame, file);
}

constexpr u32 Str = ScriptTypeString;

const Method functions[] = {
    Method("createXMLFile", createXMLFile, {Str, Str, Str}, {ScriptTypeInteger}),
    Method("loadXMLFile", loadXMLFile, {Str, Str}, {ScriptTypeInteger}),
    Method("loadXMLFileFromMemory", loadXMLFileFromMemory, {Str, Str, ScriptTypeBoolean},
           {ScriptTypeInteger}),
};

// Saving is bound to XMLConfigFile, while the value functions are bound to Properties. The object
// is passed separately, so args[0] is the property path.
const ScriptApiMethod methods[] = {
    {"Properties", Method("getXMLInt", getXMLInt, {Str}, {ScriptTypeInteger})},
    {"Properties", Method("getXMLFloat", getXMLFloat, {Str}, {ScriptTypeFloat})},
    {"Properties", Method("getXMLBool", getXMLBool, {Str}, {ScriptTypeBoolean})},
    {"Properties", Method("getXMLString", getXMLString, {Str}, {Str})},
    {"Properties", Method("setXMLInt", setXMLInt, {Str, ScriptTypeInteger})},
    {"Properties", Method("setXMLFloat", setXMLFloat, {Str, ScriptTypeFloat})},
    {"Properties", Method("setXMLBool", setXMLBool, {Str, ScriptTypeBoolean})},
    {"Properties", Method("setXMLString", setXMLString, {Str, Str})},
    {"Properties", Method("hasXMLProperty", hasXMLProperty, {Str}, {ScriptTypeBoolean})},
    {"XMLConfigFile", Method("saveXMLFile", saveXMLFile, {})},
};

} // namespace

ScriptApiArea getXmlScriptApi() {
    return {functions, methods, nullptr};
}
