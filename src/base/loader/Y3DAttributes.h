#pragma once

#include "base/util/MathTypes.h"
#include "base/util/Types.h"

#include <cstring>
#include <vector>

// Readers of the attributes of Y3D scene-file elements. attributes is expat's array of
// alternating names and values ending with a null; names compare exactly and the first
// match wins.

// Exact comparison of element and attribute names, most of which differ in the first
// character already.
inline bool equalNames(const char* a, const char* b) {
    return a[0] == b[0] && std::strcmp(a, b) == 0;
}

// The value, or null when the attribute is absent.
const char* findAttribute(const char** attributes, const char* name);
// The value, or "" when the attribute is absent.
const char* findAttributeOrEmpty(const char** attributes, const char* name);

// Present: out = the value read as one float. Absent: out is unchanged. Returns presence.
bool readFloatAttribute(const char** attributes, const char* name, f32& out);
// True only when present and equal to "true" without regard to ASCII case.
bool readBoolAttribute(const char** attributes, const char* name);
// Present: out = the value's leading decimal digits (0 without any). Returns presence.
bool readUIntAttribute(const char** attributes, const char* name, u32& out);
// Up to 16 numbers separated by ';' (anything after a number up to the next ';' is
// passed over); 0 when absent or empty.
u32 readFloatListAttribute(const char** attributes, const char* name, f32 out[16]);
// Appends the blank-separated numbers of "skinBindNodeIds" to out (each blank ends a
// number, so two blanks in a row give a 0); returns how many were appended.
u32 readSkinBindNodeIds(const char** attributes, std::vector<u32>& out);

// The value kinds of the node elements. Each leaves out unchanged when the attribute is
// absent and returns presence.
// True only for "true" without regard to case.
bool readTrueFlagAttribute(const char** attributes, const char* name, bool& out);
// False only for "false" without regard to case; any other value is true.
bool readFalseFlagAttribute(const char** attributes, const char* name, bool& out);
// Up to three blank-separated floats; components the value does not reach keep theirs.
bool readVectorAttribute(const char** attributes, const char* name, Vector3& out);
// Decimal, hexadecimal with "0x" or octal with a leading 0.
bool readMaskAttribute(const char** attributes, const char* name, u32& out);
// An optional sign and decimal digits after leading white space.
bool readIntegerAttribute(const char** attributes, const char* name, i32& out);
