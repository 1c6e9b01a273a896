#pragma once

// A copy of the built game folder with herd files of a test's own (the sample's sheep with the
// given files) and a start-up script that builds the herd from them on the yard's navigation
// mesh, lets the sheep live a while, prints what it sees and ends the run.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <filesystem>
#include <fstream>
#include <string>

// Waits for the eight sheep (a skeleton and a mesh each under the herd's node), lets them
// walk 120 frames more, then prints what it sees and ends the run. A camera at the origin
// views the scene and hears its sounds where the game has a window and sound.
inline constexpr const char* HerdScript = R"(local herd = 0
local frames, readyAt = 0, nil
local Sheep = 8
function init(commandLine)
    local scene = loadY3DFile("maps/farm/navigation.y3d", false, false, false)
    local mesh = scene ~= 0 and getChild(scene, "yardNavigation") or 0
    herd = createAnimalHusbandry("testHerd", mesh, "data/animals/test/husbandry.xml", 3.0, false)
    setAnimalDaytime(herd, 8 * 3600000)
    addAnimalEntities(herd, Sheep, 0)
    local camera = createCamera("herdCamera", 60, 0.1, 1000)
    link(getRootNode(), camera)
    setCamera(camera, 0)
    print("Herd test: herd " .. herd)
end
local function count(root, name)
    local found = 0
    for i = 0, getNumOfChildren(root) - 1 do
        if getChild(getChildAt(root, i), name) ~= 0 then found = found + 1 end
    end
    return found
end
function update(dt)
    frames = frames + 1
    local root = getChild(getRootNode(), "testHerd")
    if readyAt == nil and root ~= 0 and getNumOfChildren(root) >= 2 * Sheep then
        readyAt = frames
    end
    if (readyAt ~= nil and frames >= readyAt + 120) or frames >= 20000 then
        print(string.format("Herd test: %d sheep, %d walk sounds after %d frames",
                            count(root, "body"), count(root, "AnimalWalkAudio"), frames))
        requestExit()
    end
end
function draw() end
)";

struct HerdFiles {
    std::string texture; // the "texture" element inside "assets", if any
    // The children of "locomotion.steering": the sample sheep's.
    std::string steering =
        "<radius>1.15</radius><maxForce>0.004</maxForce><maxSpeed>0.035</maxSpeed>";
    bool walkSound = false; // the sample's cow bell as the sheep's walk sound
    std::string walkRange = R"(range="20" innerRange="2")"; // of the walk sound
};

// The program's path in the copy at folder.
inline std::string makeHerdGame(const std::string& folder, const HerdFiles& files) {
    namespace fs = std::filesystem;
    const std::string program = copyGameFolder(folder);
    const std::string game = folder + "/";
    const std::string herd = game + "data/animals/test/";
    fs::create_directories(herd);
    for (const char* name : {"sheep.y3d", "animation.xml"})
        fs::copy_file(game + "data/animals/sheep/" + name, herd + name);
    fs::copy_file(game + "data/sounds/cowbell.wav", herd + "walk.wav");
    std::ofstream(herd + "husbandry.xml")
        << "<animalHusbandry><animals><animal radius=\"0.6\" slowingDistance=\"1.0\" "
           "eatTimeMin=\"2000\" eatTimeMax=\"3000\" chewTimeMin=\"1000\" chewTimeMax=\"2000\">"
           "<assets filename=\"sheep.y3d\" skeletonIndex=\"0\" meshIndex=\"1\">"
        << files.texture << "</assets><locomotion filename=\"locomotion.xml\"/>"
        << (files.walkSound ? "<audio><walk filename=\"walk.wav\" volume=\"1\" " + files.walkRange +
                                  "/></audio>"
                            : "")
        << "</animal></animals></animalHusbandry>\n";
    std::ofstream(herd + "locomotion.xml")
        << "<locomotion><steering>" << files.steering
        << "</steering><animation filename=\"animation.xml\"/></locomotion>\n";
    std::ofstream(game + "scripts/startup.lua") << HerdScript;
    std::ofstream(game + "crc_files.xml") << "<files/>\n";
    return program;
}
