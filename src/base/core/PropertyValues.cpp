/*
 * Reads settings so that a missing document and a missing value look alike: null as text, false as
 * a flag.
 */
#include "base/core/PropertyValues.h"

#include "base/core/Properties.h"

#include <strings.h>

const char* getPropertyValue(Properties* properties, const char* path) {
    return properties != nullptr ? properties->getValue(path) : nullptr;
}

bool isPropertyTrue(Properties* properties, const char* path) {
    const char* const value = getPropertyValue(properties, path);
    return value != nullptr && strcasecmp(value, "true") == 0;
}
