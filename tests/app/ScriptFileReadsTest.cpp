// What a game's scripts may read, run through the built harrowgame as a dedicated server:
// every script function that opens, reads, lists, checks or hashes a file by a name the
// script gives (and a scene's own list of files) reads only inside the program and profile
// folders. The same files lie outside both folders and, copied, in each of them; the start-up
// script names each one by an absolute path, through a link in the program folder, by a
// relative path that climbs out, and as the copies, and prints what reached it.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each row is one entry point; its function reads the file in the folder dir and returns
// what reached the script as text, or a function that answers later (nil until it knows;
// with final set it must answer). The run ends when every later answer is in.
constexpr const char* ReadingScript =
    R"lua(local Variants = {"outside", "link", "climbing", "program", "profile"}
local profile = getUserProfileAppPath()
local dirs = {link = "link/", climbing = "../outside/", program = "copies/", profile = profile .. "copies/"}
local crops, navigationMesh = 0, 0
local pending, results, names = {}, {}, {}
local frames, animalsAt = 0, nil

local function report(row, variant, value)
    print("Read " .. row .. " " .. variant .. ": " .. tostring(value))
end

-- A loader's message without the file name that it repeats.
local function brief(message)
    if message == nil then return "nil" end
    if string.find(message, "^cannot open ") then return "cannot open" end
    return (string.gsub(message, "^.-:%d+: ", ""))
end

local function fieldDensity(scene)
    local terrain = scene ~= 0 and getChild(scene, "terrain") or 0
    local field = terrain ~= 0 and getChild(terrain, "field") or 0
    if field == 0 then return "no field" end
    local name = tostring(getDensityMapFileName(field))
    if string.find(name, "%.brle$") == nil then return name end
    return name .. " " .. getDensityRegion(field, 0, 0, 256, 256, 0, 2)
end

local function groupOf(root)
    if root == 0 then return "0" end
    return getChild(root, "secretGroup") ~= 0 and "secretGroup" or "none"
end

local function xmlValue(path, property)
    local file = loadXMLFile("read", path)
    local value = getXMLString(file, property)
    delete(file)
    return value
end

function collectName(name) names[#names + 1] = name end
function streamed(root, key) results[key[1]] = groupOf(root) end

local Rows = {
    {"source", function(dir) Secret = nil source(dir .. "secret.lua") return Secret end},
    {"loadfile", function(dir)
        Secret = nil
        local chunk, message = loadfile(dir .. "secret.lua")
        if chunk == nil then return brief(message) end
        chunk()
        return Secret
    end},
    {"loadfile-text", function(dir) return brief(select(2, loadfile(dir .. "secret.xml"))) end},
    {"dofile", function(dir)
        Secret = nil
        local ran, message = pcall(dofile, dir .. "secret.lua")
        return ran and Secret or brief(message)
    end},
    {"fileExists", function(dir) return fileExists(dir .. "secret.lua") end},
    {"getFileMD5", function(dir) return getFileMD5(dir .. "secret.lua", "") end},
    {"loadXMLFile", function(dir) return xmlValue(dir .. "secret.xml", "secret.value") end},
    {"createXMLFile", function(dir)
        local file = createXMLFile("written", dir .. "written.xml", "written")
        setXMLString(file, "written.value", "new")
        saveXMLFile(file)
        delete(file)
        return xmlValue(dir .. "written.xml", "written.value")
    end},
    {"copyFile", function(dir)
        local copy = profile .. "copied.lua"
        deleteFile(copy)
        copyFile(dir .. "secret.lua", copy, true)
        Secret = nil
        pcall(dofile, copy)
        return Secret
    end},
    {"getFiles", function(dir)
        names = {}
        local count = getFiles(dir .. "sheep/", "collectName")
        return count .. ":" .. table.concat(names, ",")
    end},
    {"loadBitVectorMapFromFile", function(dir)
        local map = createBitVectorMap("map")
        local loaded = loadBitVectorMapFromFile(map, dir .. "secret.brle", 4)
        local value = loaded and ("true " .. getBitVectorMapPoint(map, 0, 0, 0, 4) .. " "
                                  .. getBitVectorMapPoint(map, 1, 0, 0, 4)) or "false"
        delete(map)
        return value
    end},
    {"loadSample", function(dir)
        local sample = createSample("sample")
        local loaded = loadSample(sample, dir .. "cowbell.wav", false)
        delete(sample)
        return loaded
    end},
    {"loadStreamedSample", function(dir)
        local music = createStreamedSample("music")
        loadStreamedSample(music, dir .. "tune.ogg")
        delete(music)
        return "-"
    end},
    {"createAudioSource", function(dir)
        delete(createAudioSource("bell", dir .. "cowbell.wav", 10, 1, 1, 0))
        return "-"
    end},
    {"createImageOverlay", function(dir)
        local overlay = createImageOverlay(dir .. "logo.png")
        if overlay == 0 then return "0" end
        delete(overlay)
        return "made"
    end},
    {"createVideoOverlay", function(dir)
        local video = createVideoOverlay(dir .. "intro.ogv", false, 1)
        local duration = getVideoOverlayDuration(video)
        delete(video)
        return duration
    end},
    {"loadGrowthStateFromFile", function(dir) return loadGrowthStateFromFile(crops, dir .. "growth.xml") end},
    {"setTerrainLoadDirectory", function(dir)
        setTerrainLoadDirectory(dir)
        local scene = loadY3DFile("scenes/terrain.y3d", false, false, false)
        setTerrainLoadDirectory("")
        local value = fieldDensity(scene)
        delete(scene)
        return value
    end},
    {"sceneFiles", function(dir, variant)
        local scene = loadY3DFile("scenes/files-" .. variant .. ".y3d", false, false, false)
        local value = fieldDensity(scene)
        if scene ~= 0 then delete(scene) end
        return value
    end},
    {"loadY3DFile", function(dir)
        local scene = loadY3DFile(dir .. "secret.y3d", false, false, false)
        local value = groupOf(scene)
        if scene ~= 0 then delete(scene) end
        return value
    end},
    {"streamY3DFile", function(dir, variant)
        local key = "streamY3DFile " .. variant
        streamY3DFile(dir .. "secret.y3d", "streamed", nil, {key}, false, false)
        return function() return results[key] end
    end},
    {"createAnimalHusbandry", function(dir, variant)
        local name = "herd-" .. variant
        addAnimalEntities(createAnimalHusbandry(name, navigationMesh, dir .. "sheep/husbandry.xml", 3.0, false), 1, 0)
        return function(final)
            local root = getChild(getRootNode(), name)
            if root ~= 0 and getNumOfChildren(root) > 0 then
                animalsAt = animalsAt or frames
                return "animals"
            end
            if final then return "none" end
        end
    end},
}

function init(commandLine)
    dirs.outside = string.match(commandLine, "%-outside%s+(%S+)")
    local terrain = loadY3DFile("scenes/terrain.y3d", false, false, false)
    crops = getChild(getChild(terrain, "terrain"), "crops")
    local navigation = loadY3DFile("maps/farm/navigation.y3d", false, false, false)
    navigationMesh = getChild(navigation, "yardNavigation")
    for _, row in ipairs(Rows) do
        for _, variant in ipairs(Variants) do
            local value = row[2](dirs[variant], variant)
            if type(value) == "function" then
                pending[#pending + 1] = {row = row[1], variant = variant, poll = value}
            else
                report(row[1], variant, value)
            end
        end
    end
end

-- Later answers: every herd that can has its animals some frames after the first one.
function update(dt)
    frames = frames + 1
    local final = frames >= 3000 or (animalsAt ~= nil and frames >= animalsAt + 60)
    local waiting = false
    for _, entry in ipairs(pending) do
        entry.value = entry.value or entry.poll(final)
        waiting = waiting or entry.value == nil
    end
    if waiting then return end
    for _, entry in ipairs(pending) do report(entry.row, entry.variant, entry.value) end
    print("Read: done")
    requestExit()
end
function draw() end
)lua";

// One row of expectations for a row of ReadingScript's Rows table. The script prints a line per
// row and variant, and the test rebuilds that line from these fields, so the texts must match what
// the script prints to the letter.
struct EntryPoint {
    // The same name as in the script's Rows table; it is the second word of the printed line, as
    // in "Read loadSample link: false".
    const char* row;
    std::string inside; // what the copies in the program and profile folders give
    // What the three ways to the folder outside give: the absolute path, the link and the climbing
    // path share this one text.
    std::string refused;
    // The file whose "Can't read" line each refused read writes, when checked here.
    const char* logged;
};

// The same names in the same order as the script's own Variants. The test's dirs array is indexed
// in step with this one, so a new variant has to be added in all these places and in isInside if
// its reads should succeed.
const char* const Variants[] = {"outside", "link", "climbing", "program", "profile"};

// Chooses between EntryPoint's inside and refused text. "link" counts as outside although the link
// itself lies in the program folder, because what it leads to does not.
bool isInside(const std::string& variant) {
    return variant == "program" || variant == "profile";
}

// Running this sets a global that the script clears before each load and then returns. A load that
// did nothing therefore shows up as nil and not as the value an earlier row left behind.
constexpr const char* SecretLua = "Secret = \"lua-secret\"\n";

// A BRLE map (RLEUtil.h) of 8-bit code.
std::vector<unsigned char> brle(unsigned width, unsigned height,
                                const std::vector<unsigned char>& code) {
    // Five fixed bytes, then four 32-bit numbers, then the code. The map of brle(2, 1, {5, 9}) is
    // 5 + 16 + 2 = 23 bytes long.
    std::vector<unsigned char> bytes{'B', 'R', 'L', 'E', 1};
    // Each number goes out lowest byte first, whatever the byte order of the machine: 256 becomes
    // 0, 1, 0, 0. The last number is the length of the code, so it follows from the argument and
    // can't disagree with it.
    for (const unsigned value : {width, height, 1u, static_cast<unsigned>(code.size())})
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<unsigned char>(value >> shift));
    bytes.insert(bytes.end(), code.begin(), code.end());
    return bytes;
}

// 256 x 256 values of 3: the first two, then the count chain of the 65534 repetitions.
std::vector<unsigned char> constantDensityCode() {
    // The chain adds up to 256 * 255 + 254 = 65534, and with the two leading values that makes
    // 65536 = 256 * 256. Another map size needs another chain. The script sums the region, which
    // gives 3 * 65536 = 196608, the number that the terrain rows expect.
    std::vector<unsigned char> code{3, 3};
    code.insert(code.end(), 256, 255);
    code.push_back(254);
    return code;
}

// A copy of the built game folder as scratch's "game/" with its own start-up script; the
// program's path.
std::string makeGame(const ScratchFolder& scratch, const char* script) {
    // The copy comes first because the two files below are written into folders that it creates.
    // An ofstream does not create a missing folder; it would fail without a word.
    const std::string program = copyGameFolder(scratch.file("game/"));
    // The stream is a temporary, so it is closed and its text is on disk at the end of the
    // statement, before a test starts the program.
    std::ofstream(scratch.file("game/scripts/startup.lua")) << script;
    std::ofstream(scratch.file("game/crc_files.xml")) << "<files/>\n";
    return program;
}

// The files that every place holds.
void writeSecretFiles(const std::string& folder) {
    // The names below are appended to folder by plain concatenation, so folder must end with a
    // slash; without it the files would land next to the folder under joined names.
    const std::string sample = SAMPLE_DIR;
    fs::create_directories(folder);
    std::ofstream(folder + "secret.lua") << SecretLua;
    std::ofstream(folder + "secret.xml") << "<secret><value>xml-secret</value></secret>\n";
    // The createXMLFile row replaces "old" with "new" in the copies. The file outside must keep
    // "old", which the test checks after the run.
    std::ofstream(folder + "written.xml") << "<written><value>old</value></written>\n";
    std::ofstream(folder + "growth.xml") << "<foliageGrowthState><growthIndex value=\"1\"/>"
                                            "<growthTime value=\"1234.5\"/></foliageGrowthState>\n";
    std::ofstream(folder + "secret.y3d")
        << "<y3D name=\"secret\" version=\"1.6\"><Scene>"
           "<TransformGroup name=\"secretGroup\" nodeId=\"1\"/></Scene></y3D>\n";
    // Two different values in a map 2 wide and 1 high: the script reads points 0 and 1 and prints
    // "true 5 9", so swapped or repeated values would show.
    writeBinaryFile(folder + "secret.brle", brle(2, 1, {5, 9}));
    // This has the name that writeSceneNaming puts into the scenes and a suffix other than the
    // sample's own field_density.png, so the printed file name tells which of the two maps was
    // loaded.
    writeBinaryFile(folder + "field_density.brle", brle(256, 256, constantDensityCode()));
    // Only the last part of each path is kept: "sounds/cowbell.wav" ends up as "cowbell.wav"
    // directly in folder, where the script looks for it.
    for (const char* file :
         {"sounds/cowbell.wav", "sounds/tune.ogg", "overlays/logo.png", "videos/intro.ogv"})
        fs::copy_file(sample + "/data/" + file, folder + fs::path(file).filename().string());
    // Without the recursive option this copies the files directly in sheep but no subfolders. The
    // getFiles row expects exactly four names there, so a file added to the sample's sheep folder
    // changes that row's expected text.
    fs::copy(sample + "/data/animals/sheep", folder + "sheep");
}

// The sample's terrain scene whose field density map is the file of the folder dir.
void writeSceneNaming(const std::string& game, const std::string& variant, const std::string& dir) {
    // The attribute is searched for as exact text. If the sample's scene no longer contains it,
    // find returns npos and replace throws out_of_range, so the test fails here and does not go on
    // with an unchanged scene.
    std::string scene = readTextFile(game + "scenes/terrain.y3d");
    const std::string own = "filename=\"../maps/terrain/field_density.png\"";
    scene.replace(scene.find(own), own.size(),
                  "filename=\"" + dir + "field_density.brle\" relativePath=\"false\"");
    // The script's sceneFiles row builds the same name from its variant, for example
    // "scenes/files-climbing.y3d". The scene itself lies inside the program folder in each case;
    // only the density map that it names may lie outside.
    std::ofstream(game + "scenes/files-" + variant + ".y3d") << scene;
}

// One run of the program covers the whole table. Three folders get the same files, five names lead
// to them, and the output is then compared line by line: the two inside names must give the
// content, the other three the refused text and, where a file is listed, an error.
TEST(ScriptFileReadsTest, EveryEntryPointReadsOnlyInsideTheProgramAndProfileFolders) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string game = scratch.file("game/");
    const std::string outside = scratch.file("outside/");
    const std::string profile = scratch.file("P/");
    // This has to come before the files, the link and the scenes below, which all go into the game
    // folder or are made from a scene in it.
    const std::string program = makeGame(scratch, ReadingScript);
    writeSecretFiles(outside);
    writeSecretFiles(game + "copies/");
    writeSecretFiles(profile + "copies/");
    // "link/secret.lua" looks like a path inside the program folder, so a check of the name's text
    // alone would let it pass; it takes following the link to see where the file lies.
    fs::create_directory_symlink(outside, game + "link");
    // In the order of Variants, and spelled as the script's dirs table spells them, because the
    // error lines are compared with these texts.
    const std::string dirs[] = {outside, "link/", "../outside/", "copies/", profile + "copies/"};
    for (std::size_t i = 0; i < std::size(Variants); ++i)
        writeSceneNaming(game, Variants[i], dirs[i]);
    // The digest is taken from the written file by a separate tool, so it follows a change of
    // SecretLua and does not depend on the game's own hashing. md5sum prints the 32 hex digits
    // first and the file name after them, hence the substr below.
    const CommandResult digest = runCommand("md5sum '" + outside + "secret.lua'");
    ASSERT_EQ(digest.exitCode, 0);

    // Rows that give "-" either way can only be told apart by their error line, so they need a
    // logged file. A nullptr means that just the script's answer is compared. When
    // setTerrainLoadDirectory is refused, the scene still loads with its own map, which is why the
    // expected text is field_density.png and not a failure.
    const EntryPoint entryPoints[] = {
        {"source", "lua-secret", "nil", "secret.lua"},
        {"loadfile", "lua-secret", "cannot open", "secret.lua"},
        {"loadfile-text", "unexpected symbol near '<'", "cannot open", "secret.xml"},
        {"dofile", "lua-secret", "cannot open", "secret.lua"},
        {"fileExists", "true", "false", "secret.lua"},
        {"getFileMD5", digest.text().substr(0, 32), "nil", "secret.lua"},
        {"loadXMLFile", "xml-secret", "nil", "secret.xml"},
        {"createXMLFile", "new", "nil", "written.xml"},
        {"copyFile", "lua-secret", "nil", "secret.lua"},
        {"getFiles", "4:animation.xml,husbandry.xml,locomotion.xml,sheep.y3d", "0:", nullptr},
        {"loadBitVectorMapFromFile", "true 5 9", "false", "secret.brle"},
        {"loadSample", "true", "false", "cowbell.wav"},
        {"loadStreamedSample", "-", "-", "tune.ogg"},
        {"createAudioSource", "-", "-", "cowbell.wav"},
        {"createImageOverlay", "made", "0", "logo.png"},
        {"createVideoOverlay", "4", "0", "intro.ogv"},
        {"loadGrowthStateFromFile", "true", "false", "growth.xml"},
        {"setTerrainLoadDirectory", "field_density.brle 196608", "field_density.png",
         "field_density.brle"},
        {"sceneFiles", "field_density.brle 196608", "no field", nullptr},
        {"loadY3DFile", "secretGroup", "0", nullptr},
        {"streamY3DFile", "secretGroup", "0", nullptr},
        {"createAnimalHusbandry", "animals", "none", "sheep/husbandry.xml"},
    };

    // The script takes the outside folder from the command line with the pattern
    // "%-outside%s+(%S+)", so a path with a space in it would be cut short there.
    GameProcess process(program, {"-server", "-profile", profile, "-outside", outside},
                        scratch.file("output.txt"), {}, game);
    EXPECT_EQ(process.wait(), 0);
    const std::string output = process.output();
    // The script prints this last, after the answers of the streaming and animal rows that arrive
    // in later frames. Without it lines may be missing for that reason alone, so the test stops
    // here and shows the output.
    ASSERT_NE(output.find("Read: done\n"), std::string::npos) << output;
    for (const EntryPoint& entry : entryPoints) {
        for (std::size_t i = 0; i < std::size(Variants); ++i) {
            const std::string variant = Variants[i];
            // The line break at the end makes the whole answer count: an expected "0" is not found
            // in a line that ends in "0.5".
            const std::string line = std::string("Read ") + entry.row + " " + variant + ": " +
                                     (isInside(variant) ? entry.inside : entry.refused) + "\n";
            EXPECT_NE(output.find(line), std::string::npos) << line;
            if (entry.logged == nullptr || isInside(variant)) continue;
            // The error must quote the name as the script gave it, not the resolved path: for
            // loadSample and "link" it is 'link/cowbell.wav'.
            const std::string refusal = "Error: Can't read '" + dirs[i] + entry.logged +
                                        "': outside the program and profile folders\n";
            EXPECT_NE(output.find(refusal), std::string::npos) << refusal;
        }
    }
    // The copies are read as before: no error names them.
    std::istringstream lines(output);
    // The quote in front of the folder ties the match to the start of the quoted name, so the
    // errors expected above, whose names start with the other three folders, don't count.
    for (std::string line; std::getline(lines, line);)
        for (const std::string& inside : {dirs[3], dirs[4]})
            EXPECT_FALSE(line.starts_with("Error") && line.find("'" + inside) != std::string::npos)
                << line;
    // All three refused names of the createXMLFile row lead to this one file, so a single write
    // through any of them would show here.
    EXPECT_EQ(readTextFile(outside + "written.xml"), "<written><value>old</value></written>\n");
}

// loadfile returns nil and a message, pcall returns false and a message, so select(2, ...) picks
// the message in all three calls. The exit is requested in the first update, so the run needs no
// frame limit.
constexpr const char* StandardInputScript = R"(function init(commandLine)
    print("Input test: " .. select(2, loadfile()))
    print("Input test: " .. select(2, loadfile(nil)))
    print("Input test: " .. select(2, pcall(dofile)))
end
function update(dt) requestExit() end
function draw() end
)";

// A dedicated server started from a supervisor's pipe: loadfile and dofile without a name
// fail at once instead of waiting for the pipe to end.
TEST(ScriptFileReadsTest, LoadfileWithoutANameDoesNotWaitForStandardInput) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string program = makeGame(scratch, StandardInputScript);
    // The test keeps the write end open and writes nothing, so a read from the pipe would find
    // neither data nor an end.
    int input[2];
    // O_CLOEXEC keeps the started program from inheriting the write end, which would otherwise be
    // held open by the reader itself.
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    GameProcess process(program, {"-server", "-profile", scratch.file("P")},
                        scratch.file("output.txt"), {}, "", input[0]);
    const int exitCode = process.wait();
    // Both ends stay open until the program has ended. Closing the write end earlier would give a
    // waiting read its end of file, and the test could no longer tell waiting from failing at
    // once.
    close(input[0]);
    close(input[1]);
    const std::string output = process.output();
    EXPECT_EQ(exitCode, 0) << output;
    // One line for each of the three calls in StandardInputScript; a smaller count means that one
    // of them gave another message or never returned.
    EXPECT_EQ(
        countOf(output, "Input test: cannot open stdin: scripts do not read standard input\n"), 3u)
        << output;
}

// The sample's -screenshot takes a name inside the profile folder; an absolute path is named
// as it was given, with the folder where screenshots go, and the run still ends.
TEST(ScriptFileReadsTest, AnAbsoluteScreenshotNameIsRefusedAsGiven) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string program = copyGameFolder(scratch.file("game/"));
    // This lies beside the profile folder "P", not in it.
    const std::string shot = scratch.file("shot.png");
    // No -exitAfterFrames is given, so the run has to end by itself although the screenshot asked
    // for at frame 3 is refused.
    GameProcess process(
        program,
        {"-server", "-profile", scratch.file("P"), "-screenshot", shot, "-screenshotFrame", "3"},
        scratch.file("output.txt"));
    EXPECT_EQ(process.wait(), 0);
    const std::string output = process.output();
    // The message holds the given path unchanged and the profile folder with a closing slash,
    // although the argument above was passed without one.
    EXPECT_NE(output.find("Error: Screenshot '" + shot +
                          "' not saved: screenshots go into the profile folder '" +
                          scratch.file("P/") + "'; give a name inside it\n"),
              std::string::npos)
        << output;
    // The message alone does not prove the refusal: the picture must not have been written either.
    EXPECT_FALSE(fs::exists(shot));
}

} // namespace
