/*
 * Checks that the script functions getFiles and createFile work inside an owned folder and refuse
 * paths that lead out of it. SetUp builds two temporary folders and joins them with a link, so a
 * path can look as if it were inside and still end outside. Results are read back through Lua,
 * from the log and from the disk.
 */
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/script/ScriptTestFixture.h"
#include "base/script/api/ScriptApi.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Scripts list and write in an owned folder that holds a link to a folder outside.
class FileScriptApiTest : public ScriptTest {
protected:
    FileScriptApiTest() {
        // Class registry and file system are process-wide, so this part runs once, while the
        // functions are bound to each new host.
        static const bool registered = [] {
            registerScriptClasses();
            FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>("./"));
            return true;
        }();
        (void)registered;
        registerScriptFunctions(*host);
    }
    void SetUp() override {
        // The folders are checked here and not in the constructor, because a fatal gtest assertion
        // cannot be used there.
        ASSERT_TRUE(owned.ok() && outside.ok());
        addOwnedFolder(owned.path(""));
        fs::create_directory(owned.path("sub"));
        fs::create_directory(owned.path("empty"));
        TempDir::write(owned.path("b.txt"), "b");
        TempDir::write(owned.path("a"), "a");
        TempDir::write(owned.path(".hidden"), "h");
        fs::create_directory_symlink(outside.path(""), owned.path("out"));
        TempDir::write(outside.path("secret.txt"), "s");
    }

    // The path is quoted but not escaped, so it must hold no quote or backslash.
    std::string lua(const std::string& path) const { return "'" + path + "'"; }

    TempDir owned;
    TempDir outside;
};

TEST_F(FileScriptApiTest, GetFilesCallsTheFunctionOnItsTargetForEachEntry) {
    ASSERT_TRUE(run("seen = {} target = {} "
                    "function target.collect(self, name, isFolder) "
                    "  assert(self == target) seen[#seen + 1] = name .. '=' .. tostring(isFolder) "
                    "end "
                    "count = getFiles(" +
                    lua(owned.path("")) + ", 'collect', target)"));
    // Counts a, b.txt, empty, out and sub. The link is reported as a folder, although getFiles
    // refuses to list it when asked directly.
    EXPECT_EQ("5", eval("count"));
    EXPECT_EQ("a=false,b.txt=false,empty=true,out=true,sub=true", eval("table.concat(seen, ',')"))
        << "sorted by name, hidden entries left out";
}

TEST_F(FileScriptApiTest, GetFilesStaysInsideTheProgramsFolders) {
    ASSERT_TRUE(run("calls = 0 function count() calls = calls + 1 end"));
    const struct {
        std::string folder;
        const char* count;
        bool refused;
    } cases[] = {
        {owned.path("empty"), "0", false},    {owned.path("sub/../empty/"), "0", false},
        {owned.path("out"), "0", true},       // a link that leads outside
        {owned.path("sub/../.."), "0", true}, // ".." that leads outside
        {owned.path("missing"), "0", false},  // nothing to list
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.count, eval("getFiles(" + lua(c.folder) + ", 'count')")) << c.folder;
        // The count is 0 for a refused folder as well as for an empty or missing one, so the log
        // line is what tells them apart.
        const std::string log = takeLog();
        EXPECT_EQ(c.refused, log.find("Error: Refusing to list a folder") != std::string::npos)
            << c.folder << ": " << log;
    }
    EXPECT_EQ("0", eval("calls"));
}

TEST_F(FileScriptApiTest, CreateFileWritesOnlyInsideTheProgramsFolders) {
    // The delete at the end closes the file, so both writes can be read from disk in order.
    ASSERT_TRUE(run("f = createFile(" + lua(owned.path("sub/new.txt")) +
                    ") "
                    "fileWrite(f, 'one') fileWrite(f, 'two') delete(f)"));
    EXPECT_EQ("onetwo", TempDir::read(owned.path("sub/new.txt")));
    EXPECT_EQ("", takeLog());

    // A new file through the link, an existing one through the link, and a path that climbs above
    // the owned folder. The existing file must also keep its content, as checked below.
    const std::string refused[] = {owned.path("out/new.txt"), owned.path("out/secret.txt"),
                                   owned.path("sub/../../new.txt")};
    for (const std::string& path : refused) {
        EXPECT_EQ("0", eval("createFile(" + lua(path) + ")")) << path;
        EXPECT_NE(std::string::npos, takeLog().find("Error: Refusing to write")) << path;
    }
    EXPECT_EQ("s", TempDir::read(outside.path("secret.txt")));
    EXPECT_FALSE(fs::exists(outside.path("new.txt")));
}

} // namespace
