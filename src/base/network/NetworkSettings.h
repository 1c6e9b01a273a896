#pragma once

#include "base/util/Types.h"

class DomXMLFile;

// What the network reads of the engine: its settings document and the value that names this
// running instance. The engine manager holds them and registers itself when it is made;
// until then both are empty.
struct NetworkSettings {
    // The settings document (not owned).
    DomXMLFile* config = nullptr;
    // A random value of this running instance, set once at start-up (0 until then); the
    // master-server client sends it in its greeting.
    u64 startupValue = 0;

    // The registered settings, or empty ones.
    static const NetworkSettings& getCurrent();
    static void setCurrent(const NetworkSettings* settings);
};
