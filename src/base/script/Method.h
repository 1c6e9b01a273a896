#pragma once

#include "base/script/ScriptCallFrame.h"

#include <initializer_list>

// The native body of a script function: the object is null for a global function, the
// entity for an entity class method and the native object of a table-object class method.
using ScriptNativeFunction = void (*)(void* object, ScriptCallFrame* frame);
// Creates the object of a script class from the call's arguments; null on failure.
using ScriptCreateFunction = void* (*)(ScriptCallFrame* frame);

// The record of one script-callable native function: its script name, the type codes of
// its arguments and results, and its body. Copied by value into the tables that hold it.
class Method {
public:
    Method() = default;
    // The counts follow from the codes given (at most 13 and 4; more are ignored).
    Method(const char* name, ScriptNativeFunction body, std::initializer_list<u32> argCodes,
           std::initializer_list<u32> resultCodes = {});
    Method(const Method&) = default;
    Method& operator=(const Method&) = default;
    virtual ~Method() { name = nullptr; }

    u32 argTypes[ScriptCallFrame::MaxArgs] = {};
    // Declaration only: the framework pushes whatever type the body wrote.
    u32 resultTypes[ScriptCallFrame::MaxResults] = {};
    u32 numArgs = 0;
    u32 numResults = 0;
    const char* name = nullptr; // static text, not owned
    ScriptNativeFunction body = nullptr;
};
