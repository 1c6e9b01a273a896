#pragma once

// Runs a script-call sequence decoded from bytes (ScriptCallOps.h) over a small scene of its
// own: the sample's physics yard (a breakable wall, a joint, bodies, a trigger) and the
// farm's navigation mesh, with the bystanders beside them. The bytes are read in order: one
// picks the op (modulo the op count), then one per argument place; "frames" takes one more
// for its count. Missing bytes read as 0. For a pool kind a byte below HostileFrom picks the
// pool's entry at that index (modulo the pool's size), a number byte below HostileFrom picks
// from the number table; bytes from HostileFrom on pick a hostile value.
//
// A sequence starts as a game's init function runs: no physics step runs until its first
// frame.
//
// After every call: it raised no script error, every physics body's pose and velocities are
// finite and the bystanders that its arguments do not name stand as they stood; after every
// frame the poses are finite. The scene, what the calls made and what they left behind are
// cleared away at the end, loads still running finished first.

#include "ScriptCallBystanders.h"
#include "ScriptCallOps.h"

#include "base/util/Types.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class ScriptCallHost;

// The yard's nodes in the node pool, after the root (index 0) and the yard (index 1).
inline constexpr const char* ScriptCallYardNodes[] = {
    "wall",     "wallBlock", "wallFoot", "crate",    "dropCrate", "sign",
    "signPost", "signHook",  "gate",     "gatePost", "floor",     "cart",
    "bale",     "car",       "walker",   "ramp",     "stair"};
inline constexpr size_t ScriptCallYardNodeCount = std::size(ScriptCallYardNodes);
// The navigation scene and its mesh follow them; calls add what they make after these.
inline constexpr size_t ScriptCallSceneNodeCount = 2 + ScriptCallYardNodeCount + 2;

// The callbacks of the callback places, by byte: one that stops its query, one that goes on,
// one that runs a query of its own from inside, then each action (Delete, Remove from
// physics) on each target: the node it is handed (Own; a listener's or timer's is in its
// table), the other node of a trigger or contact (Other), its parent, its ancestor just below
// the root (Top), the other children of its parent (Siblings: what the same ray cast or
// overlap may still report) and the node of the last "note" op (Noted). None of them touches
// the root or the bystanders.
inline constexpr const char* ScriptCallCallbacks[] = {
    "seqRay",          "seqGoOn",          "seqNested",          "seqDeleteOwn",
    "seqRemoveOwn",    "seqDeleteOther",   "seqRemoveOther",     "seqDeleteParent",
    "seqRemoveParent", "seqDeleteTop",     "seqRemoveTop",       "seqDeleteSiblings",
    "seqRemoveSiblings", "seqDeleteNoted", "seqRemoveNoted"};

// The plain numbers of the number places, by byte.
inline constexpr f64 ScriptCallNumbers[] = {
    0,    1,   -1,  0.5,    2,       3,    5,     10, -10, 0.01, 45, 100, -100, 200,  -200, 255,
    1000, 1e4, 1e6, 3.4e38, -3.4e38, 1e39, 1e-40, 6,  7,   8,    20, 0.3, 1.5,  -0.5, 64,   1e9};

class ScriptCallSequence {
public:
    static constexpr u8 HostileFrom = 0xC0;
    // Longer inputs are cut here, which bounds a sequence's run time.
    static constexpr size_t MaxOps = 160;

    explicit ScriptCallSequence(ScriptCallHost& host) : host(host) {}

    // Runs the sequence of data; the first check that failed and the steps up to it, ""
    // when all held.
    std::string run(const uint8_t* data, size_t size);

private:
    struct Argument {
        std::string code;
        std::set<u32> names; // the ids that the value names
    };
    struct Reader {
        const uint8_t* data;
        size_t size;
        size_t at = 0;
        u8 next() { return at < size ? data[at++] : 0; }
        bool done() const { return at >= size; }
    };

    std::string setUp();
    std::string tearDown();
    std::string runOp(const ScriptCallOp& op, Reader& reader, size_t index);
    std::string runStep(ScriptCallStep step, Reader& reader, size_t index);
    std::string runCall(const ScriptCallOp& op, Reader& reader, size_t index);
    Argument pick(char kind, u8 byte) const;
    Argument pickFromPool(char kind, u8 byte) const;
    void addToPool(char kind, f64 id);
    std::string checkPoses(const std::string& after) const;
    std::string clearLeftovers();

    ScriptCallHost& host;
    ScriptCallBystanders bystanders;
    std::map<char, std::vector<u32>> pools;
    u32 watermark = 0;              // the newest entity before the scene
    std::vector<std::string> trace; // the steps run, as code
};
