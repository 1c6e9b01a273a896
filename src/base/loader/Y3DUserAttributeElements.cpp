// The "UserAttributes" section of a Y3D file: user attributes of the nodes that the file
// built, named by their scene-file node ids, and the "onCreate" callbacks among them.

#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/util/StringUtil.h"

#include <cstdlib>
#include <cstring>

namespace {

// Matching is exact and case-sensitive. A type name outside these four, such as "Integer", falls
// back to string, so the value's text is kept as it stands.
UserAttributeType attributeType(const char* type) {
    if (std::strcmp(type, "boolean") == 0) return UserAttributeBoolean;
    if (std::strcmp(type, "integer") == 0) return UserAttributeInteger;
    if (std::strcmp(type, "float") == 0) return UserAttributeFloat;
    if (std::strcmp(type, "scriptCallback") == 0) return UserAttributeScriptCallback;
    return UserAttributeString;
}

void setValue(UserAttributeValue& value, UserAttributeType type, const char* text) {
    f32 number = 0.0f;
    switch (type) {
    case UserAttributeBoolean:
        // Just the exact text "true" gives true; "TRUE" and "1" are stored as false.
        value.setBool(std::strcmp(text, "true") == 0);
        break;
    case UserAttributeInteger:
        // strtol stops at the first character that is no digit, so "12px" becomes 12, and text
        // without a leading number becomes 0.
        value.setInt(static_cast<i32>(std::strtol(text, nullptr, 10)));
        break;
    case UserAttributeFloat:
        parseFloat(text, number);
        value.setFloat(number);
        break;
    case UserAttributeScriptCallback:
        value.setScriptCallback(text);
        break;
    default:
        value.setString(text);
        break;
    }
}

} // namespace

void Y3DLoader::startUserAttribute(Y3DLoader& loader, const char*, const char** attributes) {
    i32 id = 0;
    // A nodeId that cannot be read resets the node to null, so the attributes that follow do not
    // land on the node of an earlier element.
    loader.userAttributeNode = readIntegerAttribute(attributes, "nodeId", id)
                                   ? loader.findNode(static_cast<u32>(id))
                                   : nullptr;
}

void Y3DLoader::startAttribute(Y3DLoader& loader, const char*, const char** attributes) {
    TransformGroup* const node = loader.userAttributeNode;
    const char* const name = findAttribute(attributes, "name");
    const char* const type = findAttribute(attributes, "type");
    const char* const text = findAttribute(attributes, "value");
    // The node comes from the last startUserAttribute call; without it, or without one of the
    // three attributes, the element is skipped silently.
    if (node == nullptr || name == nullptr || type == nullptr || text == nullptr) return;
    const UserAttributeType code = attributeType(type);
    UserAttributeValue& value = *node->getOrCreateUserAttribute(name, code);
    setValue(value, code, text);
    // Name and type must both match: an "onCreate" of type "string" is stored but not queued. Ids
    // are queued in the order the attributes are read.
    if (code == UserAttributeScriptCallback && std::strcmp(name, "onCreate") == 0)
        loader.onCreateNodeIds.push_back(node->getId());
}
