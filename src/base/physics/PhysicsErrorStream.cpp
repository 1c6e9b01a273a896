/*
 * Formats physics messages and writes them to the shared Log. The error code picks the heading,
 * and the two report switches can silence info and warnings, while errors and assert violations
 * are written regardless.
 */
#include "base/physics/PhysicsErrorStream.h"

#include "base/core/Log.h"

#include <string>

void PhysicsErrorStream::reportError(u32 code, const char* message, const char* file, i32 line) {
    const char* head = "PhysX unknown error";
    bool named = false;
    switch (code) {
    case PhysicsErrorInvalidParameter:
        head = "PhysX invalid parameter";
        break;
    case PhysicsErrorInvalidOperation:
        head = "PhysX invalid operation";
        break;
    case PhysicsErrorOutOfMemory:
        head = "PhysX out of memory";
        break;
    case PhysicsErrorDebugInfo:
        // Returns before anything reaches the log, so a silenced message leaves no partial line.
        if (!reportInfo) return;
        head = "PhysX info";
        named = true;
        break;
    case PhysicsErrorDebugWarning:
        if (!reportWarnings) return;
        head = "PhysX warning";
        named = true;
        break;
    default:
        // Codes not listed keep the "unknown error" heading and are still logged.
        break;
    }
    Log& log = Log::getInstance();
    log.writeText(head);
    // With objectName "crate" a warning starts "PhysX warning for object crate: "; without a name
    // that part is left out.
    if (named && objectName != nullptr) log.writeText(" for object ").writeText(objectName);
    // The parenthesis stays open: that is the line's established form.
    log.writeText(": ")
        .writeText(message)
        .writeText("\n(")
        .writeText(file)
        .writeText(":")
        .writeText(std::to_string(line).c_str())
        .writeText("\n");
}

u32 PhysicsErrorStream::reportAssertViolation(const char* message, const char* file, i32 line) {
    Log::getInstance()
        .writeText("PhysX assert violation: ")
        .writeText(message)
        .writeText("(")
        .writeText(file)
        .writeText(":")
        .writeText(std::to_string(line).c_str())
        .writeText("\n");
    return 0; // continue
}

void PhysicsErrorStream::print(const char* message) {
    Log::getInstance().writeText(message).writeText("\n");
}
