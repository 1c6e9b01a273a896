#pragma once

#include "platform/physics/PhysicsTypes.h"

// Turns the physics layer's messages into log lines. Physics objects name themselves in
// objectName around calls that may warn, so info and warning lines say which object.
class PhysicsErrorStream : public IPhysicsOutputStream {
public:
    PhysicsErrorStream(bool reportInfo, bool reportWarnings)
        : reportInfo(reportInfo), reportWarnings(reportWarnings) {}

    void reportError(u32 code, const char* message, const char* file, i32 line) override;
    u32 reportAssertViolation(const char* message, const char* file, i32 line) override;
    void print(const char* message) override;

    bool reportInfo;
    bool reportWarnings;
    const char* objectName = nullptr;
};
