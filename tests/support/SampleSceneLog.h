#pragma once

// What the sample game logs about its scenes: the loads with their sizes and times, the
// farm's node count, the barn's and the silo's triangles, the tractor track's length and the
// streamed paddock.

#include <regex>
#include <string>

// The patterns of the sample's scene lines that log does not hold, one per line; empty
// when it holds them all.
inline std::string missingSampleSceneLines(const std::string& log) {
    static const char* const patterns[] = {
        R"(scenes/farm\.y3d \(0\.01mb in [0-9]+\.[0-9]{2} ms\)\n)",
        R"(scenes/yard\.y3d \(0\.01mb in [0-9]+\.[0-9]{2} ms\)\n)",
        R"(Sample game: Lua 5\.1, scene "farm" with 61 nodes)",
        // The barn is a box of make-farm-shapes.py, the silo a closed tin of 24 sides.
        R"(Sample game: barn with 12 triangles, silo with 96 triangles\n)",
        // A closed uniform cubic B-spline over the twelve points of make-farm-shapes.py's
        // ellipse: 303.105 long when sampled densely.
        R"(Sample game: tractor track 303\.1[01] long\n)",
        R"(Sample game: streamed scene "yard" with 72 nodes\n)",
    };
    std::string missing;
    for (const char* pattern : patterns) {
        if (!std::regex_search(log, std::regex(pattern))) missing += std::string(pattern) + "\n";
    }
    return missing;
}
