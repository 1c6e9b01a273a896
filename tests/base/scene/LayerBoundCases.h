#pragma once

#include "base/util/Types.h"

#include <string>
#include <vector>

// Hostile view distances and cell sizes of a layer on the tests' terrain of 256 pixels of 1.6
// units a side: the layer sees no farther than 409.6 units and has cells of at most 256
// pixels. One that cannot see is left out (cellPixels 0), one that goes beyond the terrain
// is held to it.
struct LayerBoundCase {
    const char* attributes;
    const char* message; // after "<file>: <element> '<name>' "; empty: none
    f32 viewDistance;    // of the kept layer
    u32 cellPixels;      // of the kept layer (64 by default)
};

inline const std::vector<LayerBoundCase>& layerBoundCases() {
    static const std::vector<LayerBoundCase> cases = {
        {"viewDistance=\"-1000\"", "viewDistance -1000 is not 0 or more; the layer is left out.\n", 0, 0},
        {"viewDistance=\"0e99\"", "viewDistance nan is not 0 or more; the layer is left out.\n", 0, 0},
        {"viewDistance=\"2097152\"", "viewDistance 2097152 reaches beyond its terrain; 409.6 is used.\n", 409.6f, 64},
        {"viewDistance=\"1e39\"", "viewDistance inf reaches beyond its terrain; 409.6 is used.\n", 409.6f, 64},
        {"cellSize=\"2097152\"", "cellSize 2097152 is larger than its terrain; 256 is used.\n", 50.0f, 256},
        {"cellSize=\"65536\" viewDistance=\"0\"", "cellSize 65536 is larger than its terrain; 256 is used.\n", 0.0f, 256},
        {"cellSize=\"256\" viewDistance=\"409.6\"", "", 409.6f, 256},
    };
    return cases;
}

// The whole line the loader writes for a case about the element of the given name.
inline std::string layerBoundMessage(const LayerBoundCase& c, const std::string& file,
                                     const char* element, const char* name) {
    if (*c.message == '\0') return "";
    return std::string(c.cellPixels == 0 ? "Error: " : "Warning: ") + file + ": " + element +
           " '" + name + "' " + c.message;
}
