#pragma once

// The terrain fixtures: heightmaps and weight maps made by ImageMagick, Pillow and NumPy
// (tests/base/terrain/terrain_reference.py) in a scratch folder that the file system serves
// under plain names for the rest of the process (textures load through the resource
// manager's texture loader), and the script's reference values.

#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/TextureLoader.h"
#include "support/ExternalTool.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

inline const std::string TerrainReferenceScript =
    std::string(TEST_DATA_DIR) + "/../base/terrain/terrain_reference.py";
// Debian's interpreter, which has SciPy.
inline const std::string ReferencePython = "/usr/bin/python3 ";

// The folder of the fixtures, made on the first call; empty when they could not be made.
inline const std::string& terrainFixtureFolder() {
    static ScratchFolder folder;
    static const std::string path = [] {
        if (!folder.valid()) return std::string();
        const std::string base = folder.file("");
        const CommandResult made =
            runCommand(ReferencePython + TerrainReferenceScript + " heightmaps " + base);
        if (made.exitCode != 0) return std::string();
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(base + "/"));
        ResourceManager::getInstance().addLoader(std::make_unique<TextureLoader>());
        return base;
    }();
    return path;
}

// The reference script's lines for a heightmap fixture, each split into numbers.
inline std::vector<std::vector<double>> terrainReference(const std::string& heightmap,
                                                         double heightScale, double unitsPerPixel,
                                                         int count, int seed) {
    const std::string command = ReferencePython + TerrainReferenceScript + " heights " +
                                terrainFixtureFolder() + "/" + heightmap + " " +
                                std::to_string(heightScale) + " " + std::to_string(unitsPerPixel) +
                                " " + std::to_string(count) + " " + std::to_string(seed);
    std::istringstream text(runCommand(command).text());
    std::vector<std::vector<double>> lines;
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        std::vector<double> values;
        for (double v; fields >> v;) values.push_back(v);
        lines.push_back(values);
    }
    return lines;
}
