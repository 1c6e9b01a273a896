/*
 * Copies the type codes into the record's fixed arrays; each count doubles as the next free index,
 * so it stays within the array size.
 */
#include "base/script/Method.h"

Method::Method(const char* name, ScriptNativeFunction body, std::initializer_list<u32> argCodes,
               std::initializer_list<u32> resultCodes)
    : name(name), body(body) {
    for (const u32 code : argCodes)
        if (numArgs < ScriptCallFrame::MaxArgs) argTypes[numArgs++] = code;
    for (const u32 code : resultCodes)
        if (numResults < ScriptCallFrame::MaxResults) resultTypes[numResults++] = code;
}
