#pragma once

class Properties;

// Reading settings from a document that may be absent (the program runs without one in
// tools and tests): no document reads as no value.
const char* getPropertyValue(Properties* properties, const char* path);
// True when the value is "true" without regard to letter case.
bool isPropertyTrue(Properties* properties, const char* path);
