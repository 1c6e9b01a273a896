// The windowed game on a profile folder it cannot write: the log file, a screenshot and the
// shader cache each fail with one "Error: " line that names the path and the system's
// reason, and the run goes on to its end, its log on standard output. The game draws the
// sky alone, which is one shader to build and cache, and saves its second frame.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The game's command made to run on a read-only profile folder: as root (whom access
// rights do not stop) in a mount namespace of its own where the folder is mounted read-only,
// else with the folder's write rights taken away. The reason the system then gives.
std::string runReadOnly(const std::string& profile, std::vector<std::string>& command) {
    if (geteuid() != 0) {
        for (const std::string& folder : {profile, profile + "/shader_cache"})
            if (fs::exists(folder))
                fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write,
                                fs::perm_options::remove);
        return "Permission denied";
    }
    command.insert(command.begin(),
                   {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" \"$1\" && "
                    "shift && exec \"$@\"",
                    "sh", profile});
    return "Read-only file system";
}

// The start-up script of the game folder at folder: the sky, a screenshot of the second
// frame into the profile folder, and the end. The data files are not checked.
void writeSkyScript(const std::string& folder) {
    std::ofstream(folder + "/crc_files.xml") << "<files/>\n";
    std::ofstream(folder + "/scripts/startup.lua") << R"(local frame = 0
function init(commandLine)
    link(getRootNode(), loadY3DFile("scenes/sky.y3d", false))
end
function update(dt)
    frame = frame + 1
end
function draw()
    if frame == 2 then
        saveScreenshot(getUserProfileAppPath() .. "shot.png")
        requestExit()
    end
end
)";
}

// Once with the shader cache folder made beforehand, once without it, where the folder
// cannot be made and the reason is the folder's.
TEST(ReadOnlyProfileTest, EveryFailedWriteIsOneErrorLineAndTheRunGoesOn) {
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    for (const bool cacheFolderMade : {true, false}) {
        SCOPED_TRACE(cacheFolderMade ? "with the cache folder" : "without the cache folder");
        ScratchFolder scratch;
        ASSERT_TRUE(scratch.valid());
        const std::string program = copyGameFolder(scratch.file("game"));
        writeSkyScript(scratch.file("game"));
        const std::string profile = scratch.file("P");
        fs::create_directories(profile);
        if (cacheFolderMade) fs::create_directories(profile + "/shader_cache");
        ASSERT_TRUE(writeProfileSettings(scratch.file("game"), profile, 320, 240));
        std::vector<std::string> command = {program, "-profile", profile};
        const std::string reason = runReadOnly(profile, command);
        const std::string executable = command.front();
        command.erase(command.begin());
        GameProcess game(executable, command, scratch.file("output.txt"),
                         {{"ASAN_OPTIONS", "detect_leaks=0"}});
        ASSERT_EQ(0, game.wait()) << game.output();
        const std::string output = game.output();
        const std::string failures[] = {
            "Error: Can't write the log file '" + profile + "/log.txt': " + reason +
                "; the log goes to standard output\n",
            "Error: Can't write the image file '" + profile + "/shot.png': " + reason + "\n",
            "Error: Can't write the shader cache '" + profile + "/shader_cache/",
        };
        for (const std::string& failure : failures)
            EXPECT_EQ(1u, occurrences(output, failure)) << failure << "\n" << output;
        const std::size_t cache = output.find(failures[2]);
        ASSERT_NE(std::string::npos, cache);
        EXPECT_EQ(": " + reason + "\n",
                  output.substr(output.find("'", cache + failures[2].size()) + 1,
                                reason.size() + 3));
        // The log went to standard output, to its end.
        EXPECT_NE(std::string::npos, output.find("Shaders built: ")) << output;
        EXPECT_FALSE(fs::exists(profile + "/shot.png"));
        EXPECT_FALSE(fs::exists(profile + "/log.txt"));
    }
}

} // namespace
