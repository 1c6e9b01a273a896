#pragma once

#include "base/util/Types.h"

#include <string>

enum UserAttributeType : u32 {
    UserAttributeBoolean = 0,
    UserAttributeInteger = 1,
    UserAttributeFloat = 2,
    UserAttributeString = 3,
    UserAttributeScriptCallback = 4, // the text names a script function
};

// A named, typed value that a scene node carries for the game scripts. Copying gives an
// independent value (the text is copied as well).
class UserAttributeValue {
public:
    explicit UserAttributeValue(UserAttributeType type) : type(type) {}

    UserAttributeType getType() const { return type; }
    bool getBool() const { return payload.boolValue; }
    i32 getInt() const { return payload.intValue; }
    f32 getFloat() const { return payload.floatValue; }
    // The text of a String or ScriptCallback value; empty for the other types.
    const std::string& getString() const { return text; }

    void setBool(bool value);
    void setInt(i32 value);
    void setFloat(f32 value);
    void setString(const char* value);
    void setScriptCallback(const char* functionName);

private:
    void setText(const char* value, UserAttributeType newType);

    union {
        bool boolValue;
        i32 intValue;
        f32 floatValue;
    } payload = {};
    UserAttributeType type;
    std::string text;
};
