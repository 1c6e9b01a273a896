/*
 * Puts small scene documents into an in-memory file table, runs the loader over them and compares
 * the node tree, physics settings, user attributes and log text with values worked out by hand.
 * Most tests go through the fixture, which owns the latest tree and records the log; a test that
 * loads several documents clears the log between them because it compares the whole text. The file
 * table belongs to the process, so the fixture's destructor empties it. The loader's clock is
 * shared state too, and whoever replaces it must set it back to null. The attribute readers are
 * tested apart from the loader, on plain arrays of names and values that end in null.
 */
#include "base/core/EntityManager.h"
#include "base/io/FileSystem.h"
#include "base/io/MemoryBufferedFile.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/scene/LODTransformGroup.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/util/PerformanceCounter.h"
#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using Root = std::unique_ptr<TransformGroup>;

// The version goes into the attribute as given. Two things rely on this exact wrapping: the tests
// that expect "farm" as the name of the root, and the padding in TheLoadLogLineGivesSizeAndTime,
// which is inserted before the six characters of the closing tag.
std::string document(const std::string& body, const char* version = "1.6") {
    return std::string("<y3D name=\"farm\" version=\"") + version + "\">" + body + "</y3D>";
}

std::string scene(const std::string& nodes) {
    return document("<Scene>" + nodes + "</Scene>");
}

// Counts the entities of the whole process, not those of one scene. Tests therefore take the count
// before a load and compare with it, so that entities left from elsewhere do not matter.
u32 countEntities() {
    std::vector<Entity*> all;
    EntityManager::getInstance().getEntityList(all);
    return static_cast<u32>(all.size());
}

// Holds one tree at a time. Raw node pointers that the helpers return point into root and are
// valid until root is assigned again or the test ends.
class Y3DLoaderTest : public testing::Test {
protected:
    ~Y3DLoaderTest() override { MemoryFileLoader::global().files.clear(); }

    // Overwrites earlier text under the same name. The result owns the whole tree and is null when
    // nothing was built. The last false turns off the log line with size and time, so tests can
    // expect an empty log after a good load.
    Root load(const std::string& text, const char* name = "memory/maps/scene.y3d") {
        MemoryFileLoader::global().files[name] = text;
        return Root(loadY3DScene(name, false, false, false));
    }

    // Loads a scene of one node element and hands back that node (the root's only child).
    TransformGroup* loadNode(const std::string& element) {
        // The new tree is complete before the assignment deletes the old one. A node from an
        // earlier call is gone after this line, so a test must finish with it before it loads the
        // next.
        root = load(scene(element));
        // An element that was skipped, or that produced more than one node, gives null here, which
        // the callers catch with ASSERT_NE.
        if (!root || root->getNumChildren() != 1) return nullptr;
        // The cast is not verified, so element must describe a TransformGroup or a kind derived
        // from it.
        return static_cast<TransformGroup*>(root->getChildAt(0));
    }

    // Neither the index nor the node's type is examined here; the tests assert the number of
    // children first.
    TransformGroup* child(Node* parent, u32 index) {
        return static_cast<TransformGroup*>(parent->getChildAt(index));
    }

    // Keeps the last tree alive while a test reads nodes out of it.
    Root root;
    RecordingLogSink log;
};

TEST_F(Y3DLoaderTest, ElementTableRowsAreIndexedByTheirIds) {
    // The id serves as the index into the table, so a row inserted or moved without renumbering
    // would make a lookup by id fetch another element's row.
    for (u32 id = 0; id < Y3DLoader::NumElements; ++id) {
        const Y3DLoader::Element& row = Y3DLoader::elements[id];
        EXPECT_EQ(row.id, id);
        bool ended = false;
        for (const u8 child : row.children) {
            // Set before the comparison below, so the end marker itself is not measured against
            // NumElements. Once true it stays true: in a row such as 2, 5, end, 0 the ids 2 and 5
            // are compared and the trailing 0 is ignored as filling.
            ended = ended || child == Y3DLoader::EndOfChildren;
            if (!ended) {
                EXPECT_LT(child, Y3DLoader::NumElements) << row.name;
            }
        }
        // A row filled with ids up to its last slot fails here, because a walk that stops at the
        // marker would run past the array.
        EXPECT_TRUE(ended) << row.name;
    }
}

TEST_F(Y3DLoaderTest, ADocumentWithAnotherRootLoadsNothing) {
    MemoryFileLoader::global().files["memory/other.y3d"] =
        "<scene version=\"1.6\"><Scene><TransformGroup name=\"a\"/></Scene></scene>";
    // A foreign root element is no error: create still returns a loader and logs nothing. The
    // correct version and the Scene inside count for nothing, since they sit under an element
    // other than y3D.
    std::unique_ptr<Y3DLoader> loader(Y3DLoader::create("memory/other.y3d", nullptr, false));
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->getSceneRoot(), nullptr);
    EXPECT_EQ(log.joined(), "");
}

// The version is compared as text, not as a number: "1.60" has the same value as "1.6" and is
// refused, and so is a blank before or after it. A missing attribute gives the same message as a
// wrong one.
TEST_F(Y3DLoaderTest, OnlyVersionOneSixExactlyIsAccepted) {
    const struct {
        const char* attribute;
        bool accepted;
    } cases[] = {
        {"version=\"1.6\"", true},   {"version=\"1.60\"", false}, {"version=\" 1.6\"", false},
        {"version=\"1.6 \"", false}, {"", false},
    };
    for (const auto& c : cases) {
        log.pieces.clear();
        // The empty Scene is needed to tell the cases apart. A document without one loads without
        // a root even when its version is accepted.
        const std::string text = std::string("<y3D ") + c.attribute + "><Scene/></y3D>";
        root = load(text, "memory/v.y3d");
        EXPECT_EQ(root != nullptr, c.accepted) << c.attribute;
        EXPECT_EQ(log.joined(), c.accepted ? ""
                                           : "Error: Incorrect y3d version. Version 1.6 required. "
                                             "File memory/v.y3d\n")
            << c.attribute;
    }
}

TEST_F(Y3DLoaderTest, AfterAVersionErrorNoFurtherChunkIsRead) {
    // The second chunk holds a syntax error that expat would report if it were parsed; the
    // first chunk's elements still pass expat but reach no handler.
    std::string text = "<y3D version=\"1.0\"><Scene><TransformGroup name=\"a\"/></Scene><!--";
    // Pads the open XML comment with blanks up to offset 10000. The comment then closes at 10000
    // to 10002 and the stray "<<" starts at 10003, which has to lie beyond the first chunk read
    // for the test to mean anything.
    text.append(10000 - text.size(), ' ');
    text += "--><<</y3D>";
    MemoryFileLoader::global().files["memory/old.y3d"] = text;
    Y3DLoader loader;
    EXPECT_FALSE(loader.loadFile(nullptr, "memory/old.y3d", false));
    // Stopping for the version and failing on syntax are separate states: a version error sets the
    // first and leaves the second false.
    EXPECT_TRUE(loader.isAborted());
    EXPECT_FALSE(loader.hasFailed());
    EXPECT_EQ(loader.getSceneRoot(), nullptr);
    EXPECT_EQ(loader.getDepth(), 1u); // y3D is still open where the chunk ends
    EXPECT_EQ(log.joined().find("Parse error"), std::string::npos) << log.joined();
}

TEST_F(Y3DLoaderTest, UnknownAndMisplacedElementsAreSkippedWithTheirSubtrees) {
    root = load(document("<Material name=\"m\"><Texture fileId=\"1\"/></Material>"
                         "<Scene><TransformGroup name=\"a\"/>"
                         "<Fence><TransformGroup name=\"hidden\"/></Fence>"
                         "<TransformGroup name=\"b\"><Scene/></TransformGroup></Scene>"
                         "<Extra><Scene/></Extra>"));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->getName(), "farm");
    // Besides the nodes left out, this count covers the misplaced Scene elements. A Scene that was
    // honoured would start a new root, as ALaterSceneReplacesAnEarlierOne shows, and "a" and "b"
    // would be lost.
    ASSERT_EQ(root->getNumChildren(), 2u);
    EXPECT_STREQ(child(root.get(), 0)->getName(), "a");
    EXPECT_STREQ(child(root.get(), 1)->getName(), "b");
    EXPECT_EQ(child(root.get(), 1)->getNumChildren(), 0u);
}

TEST_F(Y3DLoaderTest, AFileWithoutASceneLoadsWithoutARoot) {
    MemoryFileLoader::global().files["memory/empty.y3d"] = document("<Files/>");
    std::unique_ptr<Y3DLoader> loader(Y3DLoader::create("memory/empty.y3d", nullptr, false));
    ASSERT_NE(loader, nullptr);
    // release gives the loader up before finish takes it, so the unique_ptr does not delete it as
    // well. A null root is a proper outcome here, which is why a caller can't tell failure from an
    // empty file by the root alone.
    EXPECT_EQ(Y3DLoader::finish(loader.release(), false, false), nullptr);
}

TEST_F(Y3DLoaderTest, FileNameAndBaseDirectoryAreNormalised) {
    // The name mixes both separators, and the file is asked for below in the same spelling. The
    // getters then return it with forward slashes throughout.
    MemoryFileLoader::global().files["memory/maps\\s.y3d"] = document("");
    Y3DLoader loader;
    ASSERT_TRUE(loader.loadFile(nullptr, "memory/maps\\s.y3d", false));
    EXPECT_EQ(loader.getFileName(), "memory/maps/s.y3d");
    // The closing slash stays, so a relative file name can be appended directly.
    EXPECT_EQ(loader.getBaseDirectory(), "memory/maps/");
    EXPECT_EQ(loader.getSceneName(), "farm");
    Y3DLoader bare;
    EXPECT_FALSE(bare.loadFile(nullptr, "s.y3d", false)); // no such file, no message
    // The directory is set although the load failed, and for a name without a slash it is empty
    // rather than "/" or "./".
    EXPECT_EQ(bare.getBaseDirectory(), "");
    EXPECT_EQ(log.joined(), "");
}

TEST_F(Y3DLoaderTest, SceneFilesOutsideTheProgramsFoldersAreRefused) {
    // Three ways out: an absolute path, one that climbs at once, and one that climbs after going
    // down. In the last, "memory" goes one level down, the first ".." returns to the start and the
    // second leaves it.
    for (const char* name : {"/etc/passwd", "../../etc/passwd", "memory/../../x.y3d"}) {
        log.pieces.clear();
        Y3DLoader loader;
        EXPECT_FALSE(loader.loadFile(nullptr, name, false)) << name;
        // A refused path is logged, unlike a missing file, which fails silently in the test above.
        EXPECT_EQ(log.joined(), std::string("Error: Refusing to read outside the program's "
                                            "folders: '") + name + "'\n");
    }
}

// Parse errors name the line that xmlwf, expat's own checker, reports for the same file.
TEST_F(Y3DLoaderTest, ParseErrorsNameTheLineXmlwfReports) {
    // In order: a TransformGroup left open when its parent closes, a file that ends with elements
    // open, an attribute given twice, a second root element, and an entity that is not defined.
    const char* const documents[] = {
        "<y3D version=\"1.6\">\n<Scene>\n<TransformGroup name=\"a\">\n</Scene>\n</y3D>\n",
        "<y3D version=\"1.6\">\n<Scene>\n",
        "<y3D version=\"1.6\">\n\n\n<Scene name=\"a\" name=\"b\"/>\n</y3D>\n",
        "<y3D version=\"1.6\"/>\n<y3D/>\n",
        "<y3D version=\"1.6\">\n<Scene>&unknown;</Scene>\n</y3D>\n",
    };
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    for (const char* text : documents) {
        log.pieces.clear();
        const std::string path = folder.file("broken.y3d");
        // xmlwf reads the disk and the loader reads the memory table, so both must get the same
        // bytes. strlen leaves out the terminating null, which would otherwise be a syntax error
        // of its own.
        writeBinaryFile(path, std::vector<unsigned char>(text, text + std::strlen(text)));
        const std::string checked = runCommand("xmlwf " + path).text();
        std::smatch match;
        // An output such as "broken.y3d:4:2: mismatched tag" gives "4" as the first group and
        // "mismatched tag" as the second; the column is matched but not kept. The groups point
        // into checked, so that string has to be a named variable that outlives match.
        ASSERT_TRUE(std::regex_search(checked, match, std::regex(":([0-9]+):[0-9]+: (.*)")))
            << checked;
        MemoryFileLoader::global().files["memory/broken.y3d"] = text;
        Y3DLoader loader;
        EXPECT_FALSE(loader.loadFile(nullptr, "memory/broken.y3d", false));
        EXPECT_TRUE(loader.hasFailed());
        EXPECT_EQ(log.joined(), "Error: Parse error in memory/broken.y3d at line " +
                                    match[1].str() + ":\n" + match[2].str() + "\n")
            << text;
    }
}

// Time in ticks of the performance counter, shared by both clocks below. It is not reset between
// loads, so tests may rely on differences alone.
u64 fakeNow = 0;
u64 fakeClock() {
    return fakeNow;
}
// Returns the time before moving it on, so two successive readings differ by one fortieth of a
// second whatever the start. The expected "25.00 ms" also shows that the loader reads the clock
// exactly once more after its start reading; a further reading in between would give 50.
u64 advancingClock() {
    const u64 now = fakeNow;
    fakeNow += getPerformanceFrequency() / 40; // 25 ms per reading
    return now;
}

// A scene file that reports 5 GiB, as a native file of that size does: its 32-bit size
// cannot tell, its 64-bit size can.
class FiveGiBFile : public MemoryBufferedFile {
public:
    // The base class receives a zeroed buffer of exactly the text's length, and the text is copied
    // in afterwards through data. There is no terminating null, so a reader has to go by the size.
    explicit FiveGiBFile(const std::string& text)
        : MemoryBufferedFile(std::make_unique<u8[]>(text.size()), static_cast<u32>(text.size())) {
        std::memcpy(data.get(), text.data(), text.size());
    }
    // 5 GiB is beyond 2147483647, the largest i32, so this size can't be given and -1 is returned.
    i32 getSize() override { return -1; }
    // The i64 is needed before the shift, as 5 << 30 overflows an int. The result is 5368709120
    // bytes, which is 5120 times 1048576 and so prints as 5120.00mb.
    i64 getSize64() override { return i64{5} << 30; }
};

// Answers for a single path and gives null or false for others. That matters because it stays
// registered with the file system after its test has ended.
class FiveGiBFileLoader : public IFileLoader {
public:
    // The text from document is a temporary; the file copies it in its constructor, before it
    // disappears.
    File* openFile(const char* path, FileMode, bool) override {
        return std::strcmp(path, "large/scene.y3d") == 0 ? new FiveGiBFile(document("<Scene/>"))
                                                          : nullptr;
    }
    void releaseFile(const char*, bool) override {}
    bool fileExists(const char* path, bool) override { return std::strcmp(path, "large/scene.y3d") == 0; }
    bool getArchiveInfo(const char*, bool, u32&, u32&, u64&) override { return false; }
};

TEST_F(Y3DLoaderTest, TheLoadLogLineGivesSizeAndTime) {
    std::string text = document("<Scene/>");
    // Both numbers are worked out before the insertion: the blanks go in front of the six
    // characters of "</y3D>", and enough of them to bring the text to 3145728 bytes, which is 3
    // times 1048576 and prints as 3.00mb.
    text.insert(text.size() - 6, 3145728 - text.size(), ' ');
    ASSERT_EQ(text.size(), 3145728u);
    MemoryFileLoader::global().files["memory/big.y3d"] = text;
    Y3DLoader::setClock(advancingClock);
    root = Root(loadY3DScene("memory/big.y3d", false, false, true));
    // Set back before the checks, so the replaced clock does not reach later loads, whatever the
    // checks find.
    Y3DLoader::setClock(nullptr);
    EXPECT_NE(root, nullptr);
    EXPECT_EQ(log.joined(), "memory/big.y3d (3.00mb in 25.00 ms)\n");
    log.pieces.clear();
    Y3DLoader::setClock(fakeClock);
    root = Root(loadY3DScene("memory/big.y3d", false, false, false));
    Y3DLoader::setClock(nullptr);
    EXPECT_EQ(log.joined(), "");

    // A static local runs its initialiser once per process. Repeating the test therefore does not
    // add a second loader to the shared file system.
    static const bool added = [] {
        FileSystem::getInstance().addFileLoader(std::make_unique<FiveGiBFileLoader>());
        return true;
    }();
    ASSERT_TRUE(added);
    Y3DLoader::setClock(advancingClock);
    // The document itself is a few dozen bytes long, so a size of 5120.00mb in the log can only
    // come from getSize64.
    root = Root(loadY3DScene("large/scene.y3d", false, false, true));
    Y3DLoader::setClock(nullptr);
    EXPECT_EQ(log.joined(), "large/scene.y3d (5120.00mb in 25.00 ms)\n");
}

TEST(Y3DAttributesTest, FloatListsAreSeparatedBySemicolons) {
    // A blank does not separate: in "1 2 3" the reader takes 1, finds no semicolon and stops.
    // Blanks around a number are allowed. The last case offers twenty numbers and gets sixteen,
    // the room in out.
    const struct {
        const char* value;
        std::vector<f32> expected;
    } cases[] = {
        {"1;2;3", {1, 2, 3}},
        {"1 2 3", {1}},
        {"", {}},
        {" 4.5 ; -2", {4.5f, -2}},
        {"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const auto& c : cases) {
        const char* attributes[] = {"list", c.value, nullptr};
        f32 out[16] = {};
        const u32 count = readFloatListAttribute(attributes, "list", out);
        EXPECT_EQ(std::vector<f32>(out, out + count), c.expected) << c.value;
    }
    const char* none[] = {nullptr};
    // Left uninitialised on purpose of the check below: with a count of 0 nothing in it may be
    // read.
    f32 out[16];
    EXPECT_EQ(readFloatListAttribute(none, "list", out), 0u);
}

TEST(Y3DAttributesTest, SkinBindNodeIdsAreSeparatedBySingleBlanks) {
    // Each blank ends a piece, so two in a row enclose an empty one: "4  7" splits into "4", ""
    // and "7" and reads as 4, 0, 7. Text that is no number also gives 0 and keeps its place, so
    // later ids don't shift. An empty value gives no ids at all.
    const struct {
        const char* value;
        std::vector<u32> expected;
    } cases[] = {
        {"4 7 12", {4, 7, 12}}, {"4  7", {4, 0, 7}}, {"", {}}, {"x 3", {0, 3}}, {"9", {9}},
    };
    for (const auto& c : cases) {
        const char* attributes[] = {"skinBindNodeIds", c.value, nullptr};
        // The 1 already in the list shows that the reader appends. The returned count covers the
        // added ids, and the 1 is taken out again before the comparison.
        std::vector<u32> out = {1};
        EXPECT_EQ(readSkinBindNodeIds(attributes, out), c.expected.size()) << c.value;
        out.erase(out.begin());
        EXPECT_EQ(out, c.expected) << c.value;
    }
}

TEST(Y3DAttributesTest, ScalarReadings) {
    // Names and values alternate and a null ends the array. The second "a" at the end is there for
    // the question of which duplicate counts.
    const char* attributes[] = {"a",  "TRUE", "b", "1",   "c",  "false", "d",  "12abc",
                                "e",  "-3",   "f", "0x10", "g", "010",   "a",  "second",
                                nullptr};
    EXPECT_TRUE(readBoolAttribute(attributes, "a")); // the first match wins
    EXPECT_FALSE(readBoolAttribute(attributes, "b"));
    EXPECT_FALSE(readBoolAttribute(attributes, "absent"));
    // An absent attribute leaves the variable alone, so callers can put the default in it
    // beforehand.
    u32 number = 77;
    EXPECT_FALSE(readUIntAttribute(attributes, "absent", number));
    EXPECT_EQ(number, 77u);
    EXPECT_TRUE(readUIntAttribute(attributes, "d", number));
    EXPECT_EQ(number, 12u);
    // The return value tells whether the attribute exists, not whether its text was a usable
    // number: "-3" returns true and stores 0.
    EXPECT_TRUE(readUIntAttribute(attributes, "e", number));
    EXPECT_EQ(number, 0u); // no sign
    // The two flag readers differ in what an odd word means. The first turns the flag off for
    // "false" and on for "1"; the second turns it on for "true" alone among these values, so the
    // same "1" switches it off.
    bool flag = true;
    EXPECT_TRUE(readFalseFlagAttribute(attributes, "c", flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(readFalseFlagAttribute(attributes, "b", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(readTrueFlagAttribute(attributes, "b", flag));
    EXPECT_FALSE(flag);
    for (const char* name : {"f", "g"}) {
        u32 mask = 0;
        EXPECT_TRUE(readMaskAttribute(attributes, name, mask));
        EXPECT_EQ(mask, name[0] == 'f' ? 16u : 8u);
    }
    // Starts with three known numbers, so that a short value shows which parts were written: "1 2"
    // turns 7, 8, 9 into 1, 2, 9.
    Vector3 v = {7, 8, 9};
    const char* partial[] = {"v", "1 2", nullptr};
    EXPECT_TRUE(readVectorAttribute(partial, "v", v));
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 9.0f); // beyond the value: unchanged
}

TEST_F(Y3DLoaderTest, CommonNodeAttributes) {
    TransformGroup* const node = loadNode(
        "<TransformGroup name=\"barn\" translation=\"1 2 3\" rotation=\"90 0 -180\" "
        "scale=\"2 2 2\" visibility=\"False\" clipDistance=\"-5\" minClipDistance=\"3\" "
        "lightMask=\"0xFF\"/>");
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->getName(), "barn");
    EXPECT_EQ(node->getTranslation().y, 2.0f);
    // The file gives degrees and the node keeps radians: 90 becomes half of pi and -180 becomes
    // minus pi.
    EXPECT_EQ(node->getRotation().x, 1.5707964f);
    EXPECT_EQ(node->getRotation().z, -3.1415927f);
    EXPECT_EQ(node->getScale().z, 2.0f);
    EXPECT_FALSE(node->isVisible());
    // A negative distance ends up as 0, not as -5.
    EXPECT_EQ(node->getClipDistance(), 0.0f);
    EXPECT_EQ(node->getMinClipDistance(), 3.0f);
    // A node without an objectMask attribute gets the lower sixteen bits, while the scene root,
    // checked below, has all thirty-two.
    EXPECT_EQ(node->getObjectMask(), 0xFFFFu);
    EXPECT_EQ(node->getLightMask(), 0xFFu);
    EXPECT_EQ(root->getObjectMask(), 0xFFFFFFFFu);
    // A node without physics attributes still has a physics object, with no flag set, so it can be
    // used without a null test.
    EXPECT_EQ(node->getPhysicsObject()->flags, 0u);
}

// The prefix chooses the base, as in C: "0x10" is 16, "16" is 16 and "010" is octal 8. The last
// case is the largest u32 and must arrive whole.
TEST_F(Y3DLoaderTest, ObjectMasksReadAsCNumbers) {
    const struct {
        const char* value;
        u32 mask;
    } cases[] = {{"0x10", 16}, {"16", 16}, {"010", 8}, {"0", 0}, {"4294967295", 0xFFFFFFFF}};
    for (const auto& c : cases) {
        TransformGroup* const node =
            loadNode(std::string("<TransformGroup name=\"n\" objectMask=\"") + c.value + "\"/>");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getObjectMask(), c.mask) << c.value;
    }
}

// The physics settings of the scene elements' tables as the flag word and change mask show them.
TEST_F(Y3DLoaderTest, PhysicsFlagsAndChangeMasks) {
    enum Kind { Plain, Body, Joint };
    const struct {
        // The words are read in two ways. static and compoundChild need "true", so "yes" or "1"
        // there makes no body. dynamic, kinematic and compound are on for anything but "false", so
        // dynamic="0" makes a dynamic body.
        const char* attributes;
        // When several are given, joint comes before the body kinds, and static before dynamic and
        // kinematic. compound or restitution alone makes no body, whereas compoundChild alone
        // does.
        Kind kind;
        // A dynamic body has 0x45, that is 0x1, 0x4 and 0x40, the last being collision, on by
        // default. collision="false" takes 0x40 away and leaves 0x5; trigger adds 0x80 and gives
        // 0xC5. Joints start from 0x400, and breakableJoint="yes" adds no bit to its row, whereas
        // "True" does.
        u32 flags;
        // Records what the file set, even when that cleared a flag: with collision="false" the
        // flags lose 0x40 and this mask gains it, 0x5 becoming 0x45. The two frictions share one
        // bit, as do the two dampings, and density leaves no trace. The joint's own 0x400 does not
        // appear here.
        u32 changedSettings;
    } cases[] = {
        {"static=\"true\" dynamic=\"true\" kinematic=\"true\"", Body, 0x43, 0x3},
        {"dynamic=\"0\"", Body, 0x45, 0x5},
        {"static=\"TRUE\"", Body, 0x43, 0x3},
        {"static=\"yes\"", Plain, 0, 0},
        {"dynamic=\"true\" compound=\"False\"", Body, 0x45, 0x5},
        {"dynamic=\"false\" kinematic=\"1\"", Body, 0x49, 0x9},
        {"kinematic=\"true\" compound=\"yes\"", Body, 0x59, 0x19},
        {"compoundChild=\"true\"", Body, 0x61, 0x21},
        {"compoundChild=\"1\"", Plain, 0, 0},
        {"compound=\"true\"", Plain, 0, 0},
        {"dynamic=\"true\" collision=\"false\"", Body, 0x5, 0x45},
        {"dynamic=\"true\" collision=\"no\"", Body, 0x45, 0x5},
        {"dynamic=\"true\" trigger=\"yes\"", Body, 0xC5, 0x85},
        {"dynamic=\"true\" trigger=\"FALSE\"", Body, 0x45, 0x5},
        {"dynamic=\"true\" collisionMask=\"7\" restitution=\"0.5\"", Body, 0x45, 0x600005},
        {"dynamic=\"true\" staticFriction=\"0.1\" dynamicFriction=\"0.2\"", Body, 0x45, 0x800005},
        {"dynamic=\"true\" linearDamping=\"1\" angularDamping=\"2\"", Body, 0x45, 0x1000005},
        {"dynamic=\"true\" skinWidth=\"0.02\" solverIterationCount=\"8\"", Body, 0x45,
         0x22000005},
        {"dynamic=\"true\" density=\"2\"", Body, 0x45, 0x5},
        {"restitution=\"0.5\"", Plain, 0, 0},
        {"joint=\"true\" dynamic=\"true\"", Joint, 0x400, 0},
        {"joint=\"false\" dynamic=\"true\"", Body, 0x45, 0x5},
        {"joint=\"1\" projection=\"true\" xAxisDrive=\"x\" yAxisDrive=\"false\" drivePos=\"1\" "
         "breakableJoint=\"yes\"",
         Joint, 0x9C00, 0x9800},
        {"joint=\"true\" zAxisDrive=\"true\" breakableJoint=\"True\"", Joint, 0x14400, 0x14000},
        {"joint=\"true\" projDistance=\"1\" projAngle=\"2\" driveForceLimit=\"3\" "
         "driveSpring=\"4\" driveDamping=\"5\"",
         Joint, 0x400, 0x7C0000},
        {"joint=\"true\" rotMinX=\"-1\"", Joint, 0x400, 0x1800000},
        {"joint=\"true\" rotMaxY=\"1\"", Joint, 0x400, 0x2800000},
        {"joint=\"true\" transMinZ=\"-1\"", Joint, 0x400, 0xC000000},
        {"joint=\"true\" transMaxX=\"1\" jointBreakTorque=\"9\"", Joint, 0x400, 0x34000000},
    };
    for (const auto& c : cases) {
        TransformGroup* const node =
            loadNode(std::string("<TransformGroup name=\"n\" ") + c.attributes + "/>");
        ASSERT_NE(node, nullptr) << c.attributes;
        const PhysicsObject* const object = node->getPhysicsObject();
        // An object that is neither a body nor a joint is the plain kind that nodes without
        // physics carry.
        const Kind kind = dynamic_cast<const PhysicsRBObject*>(object)      ? Body
                          : dynamic_cast<const PhysicsJointObject*>(object) ? Joint
                                                                            : Plain;
        EXPECT_EQ(kind, c.kind) << c.attributes;
        EXPECT_EQ(object->flags, c.flags) << c.attributes;
        EXPECT_EQ(object->changedSettings, c.changedSettings) << c.attributes;
    }
}

TEST_F(Y3DLoaderTest, BodySettingsKeepTheirDefaultsUnlessGiven) {
    TransformGroup* const node = loadNode(
        "<TransformGroup name=\"n\" dynamic=\"true\" collisionMask=\"7x\" restitution=\"0.25\" "
        "dynamicFriction=\"0.75\" angularDamping=\"2\" density=\"3\" "
        "solverIterationCount=\"-2\"/>");
    ASSERT_NE(node, nullptr);
    const auto* const body = dynamic_cast<const PhysicsRBObject*>(node->getPhysicsObject());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->getNode(), node);
    EXPECT_EQ(body->collisionMask, 7u);
    EXPECT_EQ(body->restitution, 0.25f);
    // Not in the element, so this is the default, although dynamicFriction beside it was given.
    // linearDamping and skinWidth below are defaults too.
    EXPECT_EQ(body->staticFriction, 0.5f);
    EXPECT_EQ(body->dynamicFriction, 0.75f);
    EXPECT_EQ(body->linearDamping, 0.5f);
    EXPECT_EQ(body->angularDamping, 2.0f);
    EXPECT_EQ(body->skinWidth, 0.01f);
    EXPECT_EQ(body->density, 3.0f);
    // This setting is read with its sign and then stored unsigned, so -2 wraps round to
    // 4294967294. readUIntAttribute would have given 0.
    EXPECT_EQ(body->solverIterationCount, static_cast<u32>(-2));
}

TEST_F(Y3DLoaderTest, JointSettingsAreReadAxisByAxis) {
    TransformGroup* const node = loadNode(
        "<TransformGroup name=\"hinge\" joint=\"true\" rotMinX=\"-0.5\" rotMaxX=\"0.5\" "
        "transMinY=\"-2\" transMaxZ=\"3\" driveSpring=\"7\" jointBreakForce=\"10\"/>");
    ASSERT_NE(node, nullptr);
    const auto* const joint = dynamic_cast<const PhysicsJointObject*>(node->getPhysicsObject());
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->getNode(), node);
    // Either end of a range marks the axis as limited: here both were given, while axis 1 below
    // has a lower translation limit alone. Rotation and translation are marked separately, and the
    // axes run x, y, z from index 0.
    EXPECT_TRUE(joint->axes[0].rotationLimitSet);
    EXPECT_EQ(joint->axes[0].minRotation, -0.5f);
    EXPECT_EQ(joint->axes[0].maxRotation, 0.5f);
    EXPECT_FALSE(joint->axes[0].translationLimitSet);
    EXPECT_TRUE(joint->axes[1].translationLimitSet);
    EXPECT_EQ(joint->axes[1].minTranslation, -2.0f);
    EXPECT_FALSE(joint->axes[1].rotationLimitSet);
    EXPECT_EQ(joint->axes[2].maxTranslation, 3.0f);
    EXPECT_EQ(joint->driveSpring, 7.0f);
    EXPECT_EQ(joint->driveDamping, 0.01f);
    EXPECT_EQ(joint->projectionDistance, 0.01f);
    EXPECT_EQ(joint->breakForce, 10.0f);
    EXPECT_EQ(joint->breakTorque, 100000.0f);
}

TEST_F(Y3DLoaderTest, LodGroupsAreCompoundBodies) {
    TransformGroup* const node = loadNode(
        "<TransformGroup name=\"tree\" lodDistance=\"0 50 100\" dynamic=\"true\">"
        "<TransformGroup name=\"near\"/><TransformGroup name=\"far\"/></TransformGroup>");
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->hasClassBits(EntityClassLODTransformGroup));
    const f32* const distances = static_cast<LODTransformGroup*>(node)->getLodDistances();
    // The attribute names three distances, yet four are compared: the slot it leaves out reads
    // 100, like the last one given.
    EXPECT_EQ(std::vector<f32>(distances, distances + 4), (std::vector<f32>{0, 50, 100, 100}));
    // 0x55 is the 0x45 of a dynamic body plus 0x10 for compound, which the element does not ask
    // for; having lodDistance brings it. The change mask below gains the same bit.
    EXPECT_EQ(node->getPhysicsObject()->flags, 0x55u);
    EXPECT_EQ(node->getPhysicsObject()->changedSettings, 0x15u);
    EXPECT_EQ(node->getNumChildren(), 2u);
    // Deletes the tree that node belongs to, so everything about node has to be tested above.
    TransformGroup* const plain = loadNode("<TransformGroup name=\"box\" dynamic=\"true\"/>");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->hasClassBits(EntityClassLODTransformGroup));
    EXPECT_EQ(plain->getPhysicsObject()->flags, 0x45u);
}

TEST_F(Y3DLoaderTest, NodesNestAndAGroupWithoutANameLinksItsChildrenUpwards) {
    root = load(scene("<TransformGroup name=\"a\">"
                      "  <TransformGroup><TransformGroup name=\"b\"/></TransformGroup>"
                      "  <TransformGroup name=\"c\"><TransformGroup name=\"d\"/></TransformGroup>"
                      "</TransformGroup><TransformGroup name=\"e\"/>"));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumChildren(), 2u);
    TransformGroup* const a = child(root.get(), 0);
    // The nameless group does not become a node. Its child "b" takes its place under "a", ahead of
    // "c", so the order of the file is kept.
    ASSERT_EQ(a->getNumChildren(), 2u);
    EXPECT_STREQ(child(a, 0)->getName(), "b");
    EXPECT_STREQ(child(a, 1)->getName(), "c");
    EXPECT_STREQ(child(child(a, 1), 0)->getName(), "d");
    EXPECT_STREQ(child(root.get(), 1)->getName(), "e");
}

TEST_F(Y3DLoaderTest, NodeIdsKeepTheirFirstNodeAndRefIdsStandIn) {
    MemoryFileLoader::global().files["memory/ids.y3d"] =
        scene("<TransformGroup name=\"first\" nodeId=\"4\"/>"
              "<TransformGroup name=\"second\" nodeId=\"4\"/>"
              "<TransformGroup name=\"ref\" refId=\"9\"/>"
              "<TransformGroup name=\"both\" nodeId=\"11\" refId=\"12\"/>");
    // Asks the loader itself rather than calling loadY3DScene, because the id map belongs to the
    // loader.
    std::unique_ptr<Y3DLoader> loader(Y3DLoader::create("memory/ids.y3d", nullptr, false));
    ASSERT_NE(loader, nullptr);
    ASSERT_NE(loader->findNode(4), nullptr);
    // The second node with id 4 does not displace the first, so references to an id don't depend
    // on what follows later in the file.
    EXPECT_STREQ(loader->findNode(4)->getName(), "first");
    ASSERT_NE(loader->findNode(9), nullptr);
    EXPECT_STREQ(loader->findNode(9)->getName(), "ref");
    EXPECT_NE(loader->findNode(11), nullptr);
    // A refId counts when there is no nodeId, as with "ref" above. An element with both is found
    // under its nodeId, 11, and not under 12.
    EXPECT_EQ(loader->findNode(12), nullptr);
}

TEST_F(Y3DLoaderTest, ALaterSceneReplacesAnEarlierOne) {
    const u32 before = countEntities();
    root = load(document("<Scene><TransformGroup name=\"old\" nodeId=\"1\"/></Scene>"
                         "<UserAttributes><UserAttribute nodeId=\"1\">"
                         "<Attribute name=\"onCreate\" type=\"scriptCallback\" value=\"f\"/>"
                         "</UserAttribute></UserAttributes>"
                         "<Scene><TransformGroup name=\"new\"/></Scene>"
                         "<UserAttributes><UserAttribute nodeId=\"1\">"
                         "<Attribute name=\"x\" type=\"integer\" value=\"1\"/>"
                         "</UserAttribute></UserAttributes>"));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumChildren(), 1u);
    EXPECT_STREQ(child(root.get(), 0)->getName(), "new");
    // Id 1 belonged to the old node, so the second attribute block finds no owner. An id map that
    // outlived its scene would lead from here to a deleted node.
    EXPECT_EQ(child(root.get(), 0)->getUserAttribute("x"), nullptr);
    // The two are the new root and its child "new".
    EXPECT_EQ(countEntities(), before + 2); // the earlier root and its node are gone
}

TEST_F(Y3DLoaderTest, AFailedLoadDeletesTheNodesItBuilt) {
    const u32 before = countEntities();
    // The error shows at "</Scene>", where "broken" is still open. By then the root and both
    // groups exist, so there is something to clean up.
    root = load("<y3D version=\"1.6\"><Scene><TransformGroup name=\"a\"><TransformGroup "
                "name=\"b\"/></TransformGroup><broken></Scene></y3D>");
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(countEntities(), before);
}

TEST_F(Y3DLoaderTest, UserAttributes) {
    root = load(document(
        "<Scene><TransformGroup name=\"a\" nodeId=\"1\"/></Scene><UserAttributes>"
        "<UserAttribute nodeId=\"1\">"
        "<Attribute name=\"b1\" type=\"boolean\" value=\"true\"/>"
        "<Attribute name=\"b2\" type=\"boolean\" value=\"True\"/>"
        "<Attribute name=\"i\" type=\"integer\" value=\" -12abc\"/>"
        "<Attribute name=\"f\" type=\"float\" value=\"2.5\"/>"
        "<Attribute name=\"s\" type=\"string\" value=\"hay\"/>"
        "<Attribute name=\"t\" type=\"text\" value=\"straw\"/>"
        "<Attribute name=\"c\" type=\"scriptCallback\" value=\"onTouch\"/>"
        "<Attribute name=\"twice\" type=\"integer\" value=\"3\"/>"
        "<Attribute name=\"twice\" type=\"float\" value=\"0.5\"/>"
        "<Attribute name=\"incomplete\" type=\"integer\"/>"
        "</UserAttribute>"
        "<UserAttribute nodeId=\"7\"><Attribute name=\"x\" type=\"integer\" value=\"1\"/>"
        "</UserAttribute></UserAttributes>"));
    ASSERT_NE(root, nullptr);
    const TransformGroup* const a = child(root.get(), 0);
    const auto value = [&](const char* name) { return a->getUserAttribute(name); };
    ASSERT_NE(value("b1"), nullptr);
    EXPECT_TRUE(value("b1")->getBool());
    EXPECT_EQ(value("b2")->getType(), UserAttributeBoolean);
    // The attribute exists and has its type, but only the lower-case word of the case above gave
    // true. This is stricter than readBoolAttribute, which takes "TRUE".
    EXPECT_FALSE(value("b2")->getBool());
    // The leading blank is skipped and reading stops at the first letter.
    EXPECT_EQ(value("i")->getInt(), -12);
    EXPECT_EQ(value("f")->getFloat(), 2.5f);
    EXPECT_EQ(value("s")->getType(), UserAttributeString);
    EXPECT_EQ(value("t")->getString(), "straw");
    // "text" is not a type of its own in the node; it is stored as a string.
    EXPECT_EQ(value("t")->getType(), UserAttributeString);
    EXPECT_EQ(value("c")->getType(), UserAttributeScriptCallback);
    EXPECT_EQ(value("c")->getString(), "onTouch");
    // A repeated name replaces both type and value, the reverse of node ids, where the first
    // stays.
    EXPECT_EQ(value("twice")->getType(), UserAttributeFloat);
    EXPECT_EQ(value("twice")->getFloat(), 0.5f);
    EXPECT_EQ(value("incomplete"), nullptr);
    // b1, b2, i, f, s, t, c and twice. The entry without a value is dropped, and the block for
    // node 7 has no node to go to.
    EXPECT_EQ(a->getUserAttributes().size(), 8u);
}

} // namespace
