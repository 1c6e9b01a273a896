#pragma once

#include "base/core/CurrentSettings.h"
#include "base/util/Types.h"

class DomXMLFile;

// What the network reads of the engine through current(): its settings document and the
// value that names this running instance. The engine manager derives from it and registers
// itself; until then both are empty.
class NetworkSettings : public CurrentSettings<NetworkSettings> {
public:
    // The settings document (not owned).
    DomXMLFile* config = nullptr;
    // A random value of this running instance, set once at start-up (0 until then); the
    // master-server client sends it in its greeting.
    u64 startupValue = 0;
};
