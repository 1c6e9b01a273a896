/*
 * Tests how script files are found, loaded and run through the resource manager, and the script
 * functions source and getFileMD5. A test writes its scripts into a temporary folder, loads them
 * by name, then reads Lua globals and the recorded log to see what ran and what was reported.
 * Files put into the map behind sealedFiles take the same route but are marked as encrypted. The
 * file system and the sealed loader outlive a single test, so the fixture's constructor empties
 * the map and adds a loader for the new folder before the test body starts.
 */
#include "ScriptTestFixture.h"

#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/core/Streamable.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/script/Script.h"
#include "base/script/ScriptDesc.h"
#include "base/script/api/ScriptApi.h"
#include "support/ExternalTool.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

// A file as it comes out of an encrypted data archive.
class SealedFile : public File {
public:
    explicit SealedFile(std::string content) : content(std::move(content)) {
        // These inherited flags are what the class exists to supply: a compiled chunk from a plain
        // folder is refused, while one served with the encrypted mark is expected to run.
        open = true;
        encrypted = true;
    }
    i32 read(void* buffer, i32 count) override {
        // The count is cut to what is left, so a read near the end is short and one at the end
        // returns 0: with 10 bytes of content and position 8, a request for 5 copies 2.
        const size_t n = std::min<size_t>(static_cast<size_t>(count), content.size() - position);
        std::memcpy(buffer, content.data() + position, n);
        position += n;
        return static_cast<i32>(n);
    }
    i32 write(const void*, i32) override { return -1; }
    i32 seek(i32 to) override { return static_cast<i32>(position = static_cast<size_t>(to)); }
    i32 getSize() override { return static_cast<i32>(content.size()); }
    bool isEof() override { return position >= content.size(); }
    u64 getModificationTime() override { return 0; }
    bool hasError() override { return false; }
    bool close() override { return true; }

private:
    std::string content;
    size_t position = 0;
};

// Serves the files of an encrypted archive below "sealed/".
class SealedFileLoader : public IFileLoader {
public:
    File* openFile(const char* path, FileMode, bool) override {
        const auto found = files.find(path);
        // The new file holds its own copy of the text, and the loader keeps no record of it, so
        // clearing the map does not touch a file already handed out. A path that is not a key, the
        // "sealed/" part included, gives null.
        return found != files.end() ? new SealedFile(found->second) : nullptr;
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char* path, bool) override { return files.contains(path); }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }

    std::map<std::string, std::string> files;
};

// Not the owner: the file system owns the loader once the first test has handed it over. Null
// until then.
SealedFileLoader* sealedFiles = nullptr;

// The process-wide file system gets one folder loader per test (its folder is gone after
// the test, so the loaders of earlier tests find nothing), the sealed-file loader once.
class ScriptResourceTest : public ScriptTest {
protected:
    ScriptResourceTest() {
        if (sealedFiles == nullptr) {
            auto loader = std::make_unique<SealedFileLoader>();
            // The plain pointer has to be taken before the move below, which leaves the unique_ptr
            // empty.
            sealedFiles = loader.get();
            FileSystem::getInstance().addFileLoader(std::move(loader));
        }
        sealedFiles->files.clear();
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(folder + "/"));
        // The manager is a member and new for each test, so it needs its loader each time, unlike
        // the process-wide file system.
        manager.addLoader(
            std::make_unique<GenericResourceDescLoader<Script, ScriptDesc>>(Resource::ScriptType));
        // The host goes in as the third target. Without it a script has nothing to run in, as
        // WithoutScriptHostNothingRuns shows.
        setStreamTargets({nullptr, nullptr, host});
    }
    // This runs before the base destructor deletes the host, so the stream targets never keep a
    // pointer to a deleted host.
    ~ScriptResourceTest() override { setStreamTargets({}); }

    void writeFile(const std::string& name, const std::string& text) {
        TempDir::write(folder + "/" + name, text);
    }

    // A real precompiled chunk of the script text, made by luac5.1.
    std::string compile(const std::string& text) {
        writeFile("compile-me.lua", text);
        const std::string chunk = folder + "/compiled.out";
        // Error output is merged into the normal output so that a complaint from luac shows up in
        // the message of the check below.
        const CommandResult result =
            runCommand("luac5.1 -o '" + chunk + "' '" + folder + "/compile-me.lua' 2>&1");
        EXPECT_EQ(0, result.exitCode) << result.text();
        return TempDir::read(chunk);
    }

    // The environment name is part of what identifies the resource: the same file under another
    // name is loaded and run separately. A resource that comes back has to be released through the
    // manager that gave it.
    Resource* load(const std::string& name, const std::string& environment = "") {
        const ScriptDesc desc(environment);
        return manager.loadResource(nullptr, name, Resource::ScriptType, &desc, true);
    }

    double number(const char* global) {
        lua_getglobal(state(), global);
        // An unset or non-numeric global reads as 0 here, so a check against 0 could not tell
        // "never ran" from "set to 0". The tests use eval and "nil" for that.
        const double value = lua_tonumber(state(), -1);
        lua_pop(state(), 1);
        return value;
    }

    // The order of these members matters: folder is built from temp, and made creates the
    // directory on disk, all before the constructor body passes the folder to the file system.
    TempDir temp;
    const std::string folder = temp.path("scripts");
    const bool made = std::filesystem::create_directory(folder);
    ResourceManager manager;
};

TEST_F(ScriptResourceTest, RunsTextScriptsOnce) {
    // The three leading bytes are the UTF-8 byte order mark. They are no valid Lua, so the script
    // can run only if they are skipped first.
    writeFile("counter.lua", "\xEF\xBB\xBF"
                             "runs = (runs or 0) + 1");
    Resource* const first = load("counter.lua");
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(first->isStreamed());
    EXPECT_FALSE(first->isLoaded());
    // The second request must give the same object without running the text again; a second run
    // would leave runs at 2. Both requests are matched by a release.
    Resource* const second = load("counter.lua");
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, number("runs"));
    EXPECT_EQ("", takeLog());
    manager.releaseResource(second);
    manager.releaseResource(first);
}

TEST_F(ScriptResourceTest, RunsInItsEnvironmentTable) {
    writeFile("mod.lua", "value = 7");
    Resource* const script = load("mod.lua", "Mod");
    ASSERT_NE(nullptr, script);
    EXPECT_EQ(7, std::stod(eval("Mod.value")));
    EXPECT_EQ("nil", eval("value"));
    EXPECT_EQ("Mod", static_cast<Script*>(script)->getEnvironmentName());
    manager.releaseResource(script);
}

TEST_F(ScriptResourceTest, PrecompiledNames) {
    // The part from the last dot on is replaced, wherever that dot is: in "dir.v2/run" it belongs
    // to the folder name, so the result is "dir.luc". With no dot at all the result is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"a.lua", "a.luc"},
        {"dir/a.b.lua", "dir/a.b.luc"},
        {"dir.v2/run", "dir.luc"},
        {"noextension", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(expected, Script::precompiledName(name)) << name;
}

TEST(ScriptDesc, OrdersTextsByUnsignedBytes) {
    // a, b, a < b
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"", "", false},         {"", "a", true},          {"a", "", false},
        {"ab", "abc", true},     {"abc", "ab", false},     {"Env", "Env", false},
        {"a", "\xC3\xA9", true}, {"\xC3\xA9", "a", false}, {"b", "a", false},
    };
    // The byte 0xC3 is 195 unsigned but would be negative as a signed char and sort before "a"
    // (97). A text that is a prefix of another comes first, and equal texts are not less either
    // way.
    for (const auto& [a, b, less] : cases) {
        const ScriptDesc first(a);
        // Comparing with a clone through the base type also checks that cloning keeps the text.
        const std::unique_ptr<ResourceDesc> second = ScriptDesc(b).clone();
        EXPECT_EQ(less, first.lessThan(*second)) << a << " < " << b;
    }
}

TEST_F(ScriptResourceTest, PrefersTheLucFileAndRunsItsText) {
    writeFile("pick.lua", "picked = 1");
    // The file holds plain text in spite of its ending, so the content and not the name decides
    // how it is run.
    writeFile("pick.luc", "picked = 2");
    Resource* const script = load("pick.lua");
    EXPECT_EQ(2, number("picked"));
    manager.releaseResource(script);
}

// A name without a dot has an empty precompiled name, so the "plain.luc" beside it is never tried.
TEST_F(ScriptResourceTest, NameWithoutDotOpensOnlyThatName) {
    writeFile("plain", "plain = 1");
    writeFile("plain.luc", "plain = 2");
    Resource* const script = load("plain");
    EXPECT_EQ(1, number("plain"));
    manager.releaseResource(script);
}

TEST_F(ScriptResourceTest, RefusesPrecompiledChunksFromFolders) {
    writeFile("chunk.lua", "fromText = true");
    const std::string chunk = compile("fromChunk = true");
    // Makes sure luac produced a real chunk with the Lua signature; otherwise the refusals below
    // would prove nothing.
    ASSERT_EQ(0, chunk.compare(0, 4, "\x1bLua"));
    writeFile("chunk.luc", chunk);
    // The refused "chunk.luc" ends the load. There is no falling back to the readable "chunk.lua",
    // which is why fromText stays nil too.
    EXPECT_EQ(nullptr, load("chunk.lua"));
    EXPECT_EQ("nil", eval("fromText"));
    EXPECT_EQ("nil", eval("fromChunk"));
    EXPECT_EQ("Script: Load failed 'chunk.lua'.\nError: Can't load resource: chunk.lua\n",
              takeLog());
    // Named directly, the chunk is refused just the same.
    EXPECT_EQ(nullptr, load("chunk.luc"));
    EXPECT_EQ("nil", eval("fromChunk"));
}

TEST_F(ScriptResourceTest, RunsPrecompiledChunksFromEncryptedArchives) {
    // Only the ".luc" path is in the map while the load asks for ".lua", so the script can be
    // reached through its precompiled name alone.
    sealedFiles->files["sealed/game.luc"] = compile("sealedRuns = 42");
    const ScriptDesc desc;
    Resource* const script =
        manager.loadResource(nullptr, "sealed/game.lua", Resource::ScriptType, &desc, true);
    ASSERT_NE(nullptr, script);
    EXPECT_EQ(42, number("sealedRuns"));
    manager.releaseResource(script);
}

TEST_F(ScriptResourceTest, MissingFileLogsOnlyTheManagersLine) {
    EXPECT_EQ(nullptr, load("missing.lua"));
    EXPECT_EQ("Error: Can't load resource: missing.lua\n", takeLog());
}

// The error text is Lua's own, as lua5.1 reports it for the same file; only the location
// is rewritten as "name(line) : ".
TEST_F(ScriptResourceTest, ErrorsAreReportedAndTheScriptCountsAsRun) {
    const std::string text = "attempts = (attempts or 0) + 1\nlocal t = nil\nprint(t.field)\n";
    writeFile("broken.lua", text);
    Resource* const script = load("broken.lua");
    ASSERT_NE(nullptr, script);
    EXPECT_TRUE(script->isStreamed());
    // Changing into the folder first makes lua5.1 name the file "broken.lua" without a path, as
    // the prefix expects.
    const CommandResult reference = runCommand("cd '" + folder + "' && lua5.1 broken.lua 2>&1");
    const std::string prefix = "lua5.1: broken.lua:3: ";
    const std::string output = reference.text();
    ASSERT_EQ(0u, output.find(prefix)) << output;
    // Keeps the text between the 22 characters of the prefix and the first line end, which drops
    // the stack traceback that follows.
    const std::string message = output.substr(prefix.size(), output.find('\n') - prefix.size());
    EXPECT_EQ("broken.lua(3) : " + message + "\n", takeLog());
    // Asked for again while still held, the failed script comes back as already run, so attempts
    // stays at 1.
    manager.releaseResource(load("broken.lua"));
    EXPECT_EQ(1, number("attempts"));
    manager.releaseResource(script);
}

TEST_F(ScriptResourceTest, WithoutScriptHostNothingRuns) {
    writeFile("hostless.lua", "hostless = true");
    // The host itself still exists, so eval can look for the global afterwards; only the way from
    // the loader to the host is cut.
    setStreamTargets({});
    EXPECT_EQ(nullptr, load("hostless.lua"));
    EXPECT_EQ("nil", eval("hostless"));
}

// The script function source, through the process-wide resource manager.
class SourceTest : public ScriptResourceTest {
protected:
    SourceTest() {
        // The source function loads through the process-wide manager and not the fixture's own, so
        // that one needs a Script loader as well.
        ResourceManager::getInstance().addLoader(
            std::make_unique<GenericResourceDescLoader<Script, ScriptDesc>>(Resource::ScriptType));
        // The static makes the class registration happen once per process, while the functions
        // below are bound anew to every test's host.
        static const bool classes = (registerScriptClasses(), true);
        (void)classes;
        registerScriptFunctions(*host);
    }

    // The arguments are raw Lua text, so strings need their own quotes. True means that the Lua
    // call raised no error, not that a file was found.
    bool source(const std::string& arguments) { return run("source(" + arguments + ")"); }
};

TEST_F(SourceTest, RunsAFileOnceAndKeepsIt) {
    // The process-wide manager goes on holding the script after the test, so another test in the
    // same process needs a different file name to see its script run.
    writeFile("once.lua", "sourced = (sourced or 0) + 1");
    const std::string name = "'once.lua'";
    ASSERT_TRUE(source(name));
    ASSERT_TRUE(source(name));
    EXPECT_EQ(1, number("sourced"));
    ASSERT_TRUE(source(name + ", 'Env'"));
    // Another environment is another resource: it runs again, reading through to _G.
    EXPECT_EQ("2", eval("Env.sourced"));
    EXPECT_EQ(1, number("sourced"));
    EXPECT_EQ("", takeLog());
    // Held, not lost: the next request finds it already run.
    ResourceManager& global = ResourceManager::getInstance();
    const ScriptDesc desc;
    Resource* const found =
        global.loadResource(nullptr, "once.lua", Resource::ScriptType, &desc, false);
    ASSERT_NE(nullptr, found);
    EXPECT_TRUE(found->isStreamed());
    global.releaseResource(found);
}

TEST_F(SourceTest, NestedSourcesAndErrors) {
    writeFile("outer.lua", "source('inner.lua')\nouter = inner + 1\n");
    writeFile("inner.lua", "inner = 1\nerror('inner failed')\n");
    // The error in the inner script is logged and ends only that script. The outer one goes on,
    // finds inner set to 1 and stores 2.
    ASSERT_TRUE(source("'outer.lua'"));
    EXPECT_EQ(2, number("outer"));
    EXPECT_EQ("inner.lua(2) : inner failed\n", takeLog());
}

TEST_F(SourceTest, MissingFilesAndBadArguments) {
    ASSERT_TRUE(source("'absent.lua'"));
    EXPECT_EQ("Error: Can't load resource: absent.lua\n", takeLog());
    // A nil or absent name is passed over without an error or a log line.
    ASSERT_TRUE(source("nil"));
    ASSERT_TRUE(source(""));
    EXPECT_EQ("", takeLog());
}

TEST_F(SourceTest, GetFileMD5MatchesMd5sum) {
    addOwnedFolder(folder); // scripts read files only inside the program's folders
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 4 + 1 + 5 + 1 = 11.
    writeFile("data.bin", std::string("some\0bytes\n", 11));
    writeFile("empty.bin", "");
    const std::string path = folder + "/data.bin";
    std::string suffixed = TempDir::read(path) + "-suffix";
    // The second argument of getFileMD5 counts as if it stood at the end of the file, so a real
    // file with the suffix appended has to give the same sum.
    TempDir::write(folder + "/suffixed.bin", suffixed);
    const auto md5sum = [](const std::string& file) {
        // md5sum prints the 32 hex digits first and the file name after them.
        return runCommand("md5sum '" + file + "'").text().substr(0, 32);
    };
    EXPECT_EQ(md5sum(path), eval("getFileMD5('" + path + "', '')"));
    EXPECT_EQ(md5sum(folder + "/suffixed.bin"), eval("getFileMD5('" + path + "', '-suffix')"));
    EXPECT_EQ(eval("getMD5('')"), eval("getFileMD5('" + folder + "/empty.bin', '')"));
}

} // namespace
