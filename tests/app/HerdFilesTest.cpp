// Herd files that a game (or a mod) may ship with values the engine must survive, run
// through the built harrowgame as a dedicated server: a script of its own builds the herd
// from the file on the yard's navigation mesh, lets the sheep live a while and ends the run.

#include "HerdGame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

namespace {

// Builds four herds whose second type's asset cannot be loaded, then the herd of the game's
// own file: loads finish in the order they were asked for, so once that herd's two sheep
// stand, every failing herd has heard of its failed load. Then it deletes the failing herds,
// lets some frames pass and ends the run.
constexpr const char* FailedAssetScript = R"(local failing = {"missingHerd", "selfHerd", "longNameHerd", "nameListHerd"}
local files = {"missing", "self", "longname", "namelist"}
local herds = {}
local frames, deletedAt = 0, nil
function init(commandLine)
    local scene = loadY3DFile("maps/farm/navigation.y3d", false, false, false)
    local mesh = scene ~= 0 and getChild(scene, "yardNavigation") or 0
    for i, name in ipairs(failing) do
        herds[i] = createAnimalHusbandry(name, mesh, "data/animals/test/" .. files[i] .. ".xml", 3.0, false)
        addAnimalEntities(herds[i], 2, 0)
        addAnimalEntities(herds[i], 2, 1)
    end
    local whole = createAnimalHusbandry("wholeHerd", mesh, "data/animals/test/husbandry.xml", 3.0, false)
    addAnimalEntities(whole, 2, 0)
end
function update(dt)
    frames = frames + 1
    if deletedAt == nil then
        local whole = getChild(getRootNode(), "wholeHerd")
        if (whole ~= 0 and getNumOfChildren(whole) >= 4) or frames >= 20000 then
            for i, name in ipairs(failing) do
                local root = getChild(getRootNode(), name)
                print(string.format("Herd test: %s has %d nodes", name, getNumOfChildren(root)))
                delete(herds[i])
            end
            deletedAt = frames
        end
    elseif frames >= deletedAt + 30 then
        print("Herd test: the failing herds are deleted")
        requestExit()
    end
end
function draw() end
)";

// An "animal" element of the sample's sheep whose asset is the given file.
std::string sheepType(const std::string& assetFile) {
    return "<animal radius=\"0.6\" slowingDistance=\"1.0\"><assets filename=\"" + assetFile +
           "\" skeletonIndex=\"0\" meshIndex=\"1\"/><locomotion filename=\"locomotion.xml\"/></animal>";
}

struct HerdRun {
    int exitCode = -1;
    std::string output;
};

HerdRun runDedicatedServer(const ScratchFolder& scratch, const std::string& program) {
    GameProcess process(program, {"-server", "-profile", scratch.file("P")},
                        scratch.file("output.txt"));
    HerdRun run;
    run.exitCode = process.wait();
    run.output = process.output();
    return run;
}

// The herd game of the files as a dedicated server.
HerdRun runHerd(const HerdFiles& files) {
    ScratchFolder scratch;
    if (!scratch.valid()) return {};
    return runDedicatedServer(scratch, makeHerdGame(scratch.file("game"), files));
}

void expectTheRunEnded(const HerdRun& run, const char* walkSounds) {
    EXPECT_EQ(run.exitCode, 0) << "ended by a signal or timed out:\n" << run.output;
    EXPECT_NE(run.output.find(std::string("Herd test: 8 sheep, ") + walkSounds + " walk sounds"),
              std::string::npos)
        << run.output;
}

TEST(HerdFilesTest, AnAtlasOfTwoToTheThirtyOneCellsIsCutToItsBoundAndTheHerdLives) {
    HerdFiles files;
    files.texture = "<texture multi=\"true\" tileU=\"65536\" tileV=\"32768\" mirrorV=\"true\"/>";
    const HerdRun run = runHerd(files);
    expectTheRunEnded(run, "0");
    for (const char* key : {"tileU 65536", "tileV 32768"})
        EXPECT_NE(run.output.find(std::string("Warning: Animal type 0: texture ") + key +
                                  " is above 256; 256 is used.\n"),
                  std::string::npos)
            << run.output;
}

TEST(HerdFilesTest, ALocomotionWithoutMaximumSpeedKeepsTheWalkSoundsAndTheHerdLives) {
    HerdFiles files;
    files.steering = "<radius>1.15</radius><maxForce>0.004</maxForce>";
    files.walkSound = true;
    const HerdRun run = runHerd(files);
    expectTheRunEnded(run, "8");
    EXPECT_EQ(run.output.find("Error: "), std::string::npos) << run.output;
}

// A herd whose second type's asset is missing, is the herd file itself, has a name of
// 120 KB or is a list of 20,000 names: the load fails, the herd makes no sheep of either type
// and says so, and deleting it later ends cleanly.
TEST(HerdFilesTest, AHerdWhoseSecondAssetFailsMakesNoSheepAndIsDeletedCleanly) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string program = makeHerdGame(scratch.file("game"), HerdFiles());
    std::ofstream(scratch.file("game/scripts/startup.lua")) << FailedAssetScript;
    const std::string herd = scratch.file("game/data/animals/test/");
    std::string nameList;
    for (int i = 0; i < 20000; ++i) nameList += "sheep" + std::to_string(i) + ".y3d ";
    const std::pair<const char*, std::string> failing[] = {
        {"missing", "missing.y3d"},
        {"self", "self.xml"},
        {"longname", std::string(120 * 1024, 'n') + ".y3d"},
        {"namelist", nameList},
    };
    for (const auto& [file, asset] : failing)
        std::ofstream(herd + file + ".xml") << "<animalHusbandry><animals>" << sheepType("sheep.y3d")
                                            << sheepType(asset) << "</animals></animalHusbandry>\n";
    const HerdRun run = runDedicatedServer(scratch, program);
    EXPECT_EQ(run.exitCode, 0) << "ended by a signal or timed out:\n" << run.output.substr(0, 20000);
    for (const char* line :
         {"Error: Animal husbandry 'missingHerd': the asset of animal type 1 did not load "
          "('data/animals/test/missing.y3d'); the herd gets no animals.\n",
          "Error: Animal husbandry 'selfHerd': the asset of animal type 1 did not load "
          "('data/animals/test/self.xml'); the herd gets no animals.\n",
          "Error: Animal husbandry 'longNameHerd': the asset of animal type 1 did not load "
          "('data/animals/test/nnnn",
          "Error: Animal husbandry 'nameListHerd': the asset of animal type 1 did not load "
          "('data/animals/test/sheep0.y3d sheep1.y3d ",
          "Herd test: missingHerd has 0 nodes\n", "Herd test: selfHerd has 0 nodes\n",
          "Herd test: longNameHerd has 0 nodes\n", "Herd test: nameListHerd has 0 nodes\n",
          "Herd test: the failing herds are deleted\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line;
}

} // namespace
