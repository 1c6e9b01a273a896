#pragma once

#include "base/util/Types.h"

#include <optional>

// Type codes of a ScriptValue, as arguments (script to engine) and results (engine to
// script).
enum ScriptValueType : i16 {
    ScriptTypeNone = 0,        // nil, or no usable value
    ScriptTypeInteger = 1,     // signed 32-bit integer
    ScriptTypeBoolean = 2,     // boolean in boolValue
    ScriptTypeFloat = 3,       // 32-bit float (with the exact number beside it)
    ScriptTypeString = 4,      // NUL-terminated text, not owned
    ScriptTypeOwnedString = 5, // result only: text allocated with new[], freed after the push
    ScriptTypePointer = 6,     // light userdata
    ScriptTypeReference = 7,   // holder (new i32) of a registry reference to a Lua table
    ScriptTypeArray = 8,       // result only: count elements, not owned
    ScriptTypeOwnedArray = 9,  // result only: elements allocated with new[], freed after the push
};

// One argument or result of a script call. Numbers keep their exact value beside the
// 32-bit one, so that masks up to 4294967295 and entity ids above 2^24 pass unchanged;
// the setters keep both in step.
struct ScriptValue {
    union {
        i32 intValue;
        f32 floatValue;
        bool boolValue;
        void* pointer;
        const char* string;
        char* ownedString;
        i32* reference;
        ScriptValue* array;
    };
    f64 number; // types 1 and 3: the exact value
    i16 type;
    i16 count; // types 8 and 9: number of elements

    void setNone() { type = ScriptTypeNone; }
    void setInt(i32 value) {
        intValue = value;
        number = value;
        type = ScriptTypeInteger;
    }
    void setBool(bool value) {
        boolValue = value;
        type = ScriptTypeBoolean;
    }
    void setFloat(f32 value) {
        floatValue = value;
        number = value;
        type = ScriptTypeFloat;
    }
    // A number that must stay exact (a 32-bit mask, an entity id): pushed as the double.
    void setNumber(f64 value) {
        floatValue = static_cast<f32>(value);
        number = value;
        type = ScriptTypeFloat;
    }
    void setString(const char* text) {
        string = text;
        type = ScriptTypeString;
    }
    // text allocated with new char[]; the framework frees it after handing it over.
    void setOwnedString(char* text) {
        ownedString = text;
        type = ScriptTypeOwnedString;
    }
    void setPointer(void* value) {
        pointer = value;
        type = ScriptTypePointer;
    }
    // The holder stays the caller's.
    void setReference(i32* holder) {
        reference = holder;
        type = ScriptTypeReference;
    }
    void setArray(ScriptValue* elements, i16 elementCount, bool freeAfterPush) {
        array = elements;
        count = elementCount;
        type = freeAfterPush ? ScriptTypeOwnedArray : ScriptTypeArray;
    }

    // The exact number of a type 1 or 3 value as an unsigned 32-bit number (masks):
    // wrapped modulo 2^32, 0 for other types and for values out of the 64-bit range.
    u32 getUInt() const { return getId().value_or(0); }

    // The id that an argument names: a number wrapped modulo 2^32 as getUInt does (-1 is
    // 4294967295). Nothing for a value that is not a number (nil, a string, a boolean, a
    // table) and for a number that stands for no integer (NaN, the infinities, beyond
    // +-2^63): such a value names no object, where 0 would name the first timer,
    // controller or wheel.
    std::optional<u32> getId() const;

    // Takes over a table argument's reference holder: the body then owns holder and
    // reference (free them with LuaScriptSystem::releaseReference). A holder that is not
    // taken is released when the call is done. Null when the slot holds no reference.
    i32* takeReference() {
        if (type != ScriptTypeReference) return nullptr;
        i32* const holder = reference;
        reference = nullptr;
        type = ScriptTypeNone;
        return holder;
    }
};
