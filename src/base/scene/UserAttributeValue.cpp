/*
 * Stores one value at a time together with its type. Each setter replaces both, so an attribute
 * may change type, and the numeric setters empty the text so that no old string remains readable.
 */
#include "base/scene/UserAttributeValue.h"

void UserAttributeValue::setBool(bool value) {
    text.clear();
    payload = {};
    payload.boolValue = value;
    type = UserAttributeBoolean;
}

void UserAttributeValue::setInt(i32 value) {
    text.clear();
    payload.intValue = value;
    type = UserAttributeInteger;
}

void UserAttributeValue::setFloat(f32 value) {
    text.clear();
    payload.floatValue = value;
    type = UserAttributeFloat;
}

void UserAttributeValue::setString(const char* value) {
    setText(value, UserAttributeString);
}

void UserAttributeValue::setScriptCallback(const char* functionName) {
    setText(functionName, UserAttributeScriptCallback);
}

void UserAttributeValue::setText(const char* value, UserAttributeType newType) {
    // Null becomes empty text, because a std::string must not be assigned a null pointer.
    text = value != nullptr ? value : "";
    payload = {};
    type = newType;
}
