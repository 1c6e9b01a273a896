// Script-call sequences (ScriptCallSequence.h) under the sanitizers: the kept inputs that
// replay faults once found by hand, written here op by op, and a few hundred random
// sequences from fixed seeds.

#include "fuzz/ScriptCallSequence.h"
#include "fuzz/ScriptCallHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a sequence's bytes op by op.
class SequenceWriter {
public:
    SequenceWriter& op(const char* name, std::vector<u8> arguments = {}) {
        const size_t index = findScriptCallOp(name);
        EXPECT_LT(index, ScriptCallOpCount) << name;
        bytes.push_back(static_cast<u8>(index));
        bytes.insert(bytes.end(), arguments.begin(), arguments.end());
        return *this;
    }

    std::vector<u8> bytes;
};

constexpr u8 Root = 0;
constexpr u8 Yard = 1;

// The byte that picks name from a table of names.
template <size_t Size>
u8 byteOf(const char* const (&names)[Size], const char* name) {
    const auto* const found = std::find_if(std::begin(names), std::end(names),
                                           [name](const char* n) { return std::string(n) == name; });
    EXPECT_NE(found, std::end(names)) << name;
    return static_cast<u8>(found - std::begin(names));
}

// The byte of a name place.
u8 nameByte(const char* name) {
    return byteOf(ScriptCallYardNodes, name);
}

// The node pool's byte of a yard node.
u8 yardNode(const char* name) {
    return static_cast<u8>(2 + nameByte(name));
}

u8 number(f64 value) {
    const auto* const end = std::end(ScriptCallNumbers);
    const auto* const found = std::find(std::begin(ScriptCallNumbers), end, value);
    EXPECT_NE(found, end) << value;
    return static_cast<u8>(found - std::begin(ScriptCallNumbers));
}

constexpr u8 True = 1;
constexpr u8 False = 0;
constexpr u8 Dynamic = 0; // body type byte

// Walls deleted one a frame while the blocks thrown onto them break them: the scene's yard
// and four more beside it. A break in the step after a wall went reaches nothing of it.
std::vector<u8> wallsDeletedWhileBreaking() {
    SequenceWriter writer;
    const f64 places[] = {100, -100, 200, -200};
    std::vector<u8> walls = {yardNode("wall")};
    std::vector<u8> blocks = {yardNode("wallBlock")};
    u8 next = ScriptCallSceneNodeCount;
    for (const f64 x : places) {
        writer.op("loadYard", {True, Root, number(x)});
        writer.op("child", {next, nameByte("wall")});
        writer.op("child", {next, nameByte("wallBlock")});
        walls.push_back(next + 1);
        blocks.push_back(next + 2);
        next += 3;
    }
    writer.op("frames", {1});
    for (const u8 block : blocks)
        writer.op("setBodyType", {block, Dynamic});
    writer.op("frame");
    for (const u8 block : blocks)
        writer.op("setVelocity", {block, number(0), number(-10), number(0)});
    writer.op("frames", {3});
    for (const u8 wall : walls)
        writer.op("deleteNode", {wall}).op("frame");
    writer.op("frames", {7}).op("frames", {7});
    return writer.bytes;
}

// Nodes taken out of physics while the physics debug lines are drawn: a body, a whole yard,
// a yard loaded while the step runs (its bodies still waiting), and the breakable wall.
std::vector<u8> removedWithDebugLines() {
    SequenceWriter writer;
    const u8 loaded = ScriptCallSceneNodeCount;
    writer.op("linesOn").op("frame");
    writer.op("removeFromPhysics", {yardNode("crate")}).op("frame");
    writer.op("loadYard", {True, Root, number(100)}).op("removeFromPhysics", {loaded});
    writer.op("frames", {1});
    writer.op("removeFromPhysics", {Yard}).op("frame");
    writer.op("addToPhysics", {Yard}).op("frame");
    writer.op("removeFromPhysics", {yardNode("wall")}).op("frames", {2});
    writer.op("addToPhysics", {loaded}).op("frame").op("removeFromPhysics", {loaded});
    writer.op("frame").op("linesOff").op("frame");
    return writer.bytes;
}

// The byte of a callback place.
u8 callback(const char* name) {
    return byteOf(ScriptCallCallbacks, name);
}

// A ray cast down through the yard while the scene idles, whose callback deletes the yard
// at the first hit: the hits still to come are of the yard's released bodies.
std::vector<u8> rayDeletingItsYardWhileIdle() {
    return SequenceWriter()
        .op("idle")
        .op("raycastDownCalling", {number(0.5), number(0.5), callback("seqDeleteTop")})
        .bytes;
}

// A group in a group; the inner one's delete listener deletes the outer one while the inner
// one is being deleted.
std::vector<u8> listenerDeletingItsParent() {
    constexpr u8 outer = ScriptCallSceneNodeCount;
    return SequenceWriter()
        .op("createGroup", {Root})
        .op("createGroup", {outer})
        .op("addDeleteListenerCalling", {outer + 1, callback("seqDeleteParent")})
        .op("deleteNode", {outer + 1})
        .bytes;
}

std::vector<u8> readKept(const std::string& name) {
    std::ifstream in(std::string(FUZZ_CORPUS_DIR "/fuzz_script_calls/") + name, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string runSequence(const std::vector<u8>& bytes) {
    ScriptCallSequence sequence(ScriptCallHost::get());
    return sequence.run(bytes.data(), bytes.size());
}

TEST(ScriptCallSequenceTest, KeptSequencesAreTheFaultsReplayedAndPass) {
    const struct {
        const char* file;
        std::vector<u8> bytes;
    } kept[] = {
        {"walls-deleted-while-breaking", wallsDeletedWhileBreaking()},
        {"removed-with-debug-lines", removedWithDebugLines()},
        {"ray-deleting-its-yard-while-idle", rayDeletingItsYardWhileIdle()},
        {"listener-deleting-its-parent", listenerDeletingItsParent()},
    };
    for (const auto& [file, bytes] : kept) {
        EXPECT_EQ(readKept(file), bytes) << file << " is not the sequence written here";
        EXPECT_EQ(runSequence(bytes), "") << file;
    }
}

// A yard linked under the scene's crate falls with it: writing the crate's pose back moves
// the yard's breakable wall, whose pieces go while the moved bodies are being walked.
TEST(ScriptCallSequenceTest, BreakableShapeMovedByTheWriteBackLetsGoOfItsPieces) {
    const std::vector<u8> bytes = SequenceWriter()
                                      .op("loadYard", {True, yardNode("crate"), number(0)})
                                      .op("frames", {7})
                                      .bytes;
    EXPECT_EQ(readKept("yard-under-a-falling-crate"), bytes);
    EXPECT_EQ(runSequence(bytes), "");
}

TEST(ScriptCallSequenceTest, RandomSequencesPassEveryCheck) {
    constexpr int Sequences = 300;
    std::mt19937 random(66);
    std::uniform_int_distribution<size_t> length(1, 120);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < Sequences; ++i) {
        std::vector<u8> bytes(length(random));
        for (u8& b : bytes)
            b = static_cast<u8>(byte(random));
        const std::string failure = runSequence(bytes);
        ASSERT_EQ(failure, "") << "sequence " << i;
    }
}

} // namespace
