// Scene files made to hurt the loader, loaded by a start-up script of their own through the
// built harrowgame as a dedicated server: a triangle set whose vertex count comes after its
// triangles and would widen their indices, and one that declares 2^21 triangles on a single
// vertex. The files are the ones the scene loader's fuzz harness keeps. The run ends by
// itself, not by a signal and not by the test's time limit.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* Kept = TEST_DATA_DIR "/../fuzz/corpus/fuzz_y3d_loader/";

constexpr const char* HostileScript = R"(local function say(text)
    print("Hostile scene test: " .. text)
end
function init(commandLine)
    local wide = loadY3DFile("maps/hostile/index-width-after-triangles.y3d", false, false, false)
    if wide ~= 0 then say("the index width scene loaded") end
    local shared = loadY3DFile("maps/hostile/vertex-shared-by-every-triangle.y3d", false, false, false)
    local group = shared ~= 0 and getChild(shared, "sharedVertex") or 0
    if group ~= 0 and getChild(group, "stall") ~= 0 then say("the shared vertex shape loaded") end
end
function update(dt)
    say("done")
    requestExit()
end
function draw() end
)";

TEST(HostileSceneFilesTest, TheServerRefusesOrOrdersTheTriangleSetsAndRunsTheScriptToItsEnd) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string game = scratch.file("game/");
    const std::string program = copyGameFolder(game);
    fs::create_directories(game + "maps/hostile");
    for (const char* name : {"index-width-after-triangles.y3d", "vertex-shared-by-every-triangle.y3d"})
        fs::copy_file(std::string(Kept) + name, game + "maps/hostile/" + name);
    std::ofstream(game + "scripts/startup.lua") << HostileScript;
    std::ofstream(game + "crc_files.xml") << "<files/>\n";

    GameProcess process(program, {"-server", "-profile", scratch.file("P")},
                        scratch.file("output.txt"));
    const int exitCode = process.wait();
    const std::string output = process.output();
    EXPECT_EQ(exitCode, 0) << "ended by a signal or timed out:\n" << output;
    for (const char* line : {"Error: Vertices change the index width in triangle set 'wide' (1).\n",
                             "Hostile scene test: the index width scene loaded\n",
                             "Hostile scene test: the shared vertex shape loaded\n",
                             "Hostile scene test: done\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
}

} // namespace
